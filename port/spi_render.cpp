// SPDX-License-Identifier: GPL-2.0-or-later
// A frame as the bits an SPI controller shifts out: pure arithmetic.
#include "port/backend.h"

#include <cstring>

size_t spi_render(const struct line_run *runs, int n, uint32_t idle_after_usec, uint32_t sample_usec, int inverted,
                  uint8_t *buf, size_t cap, size_t *bits)
{
    size_t nbits = 0;
    for (int i = 0; i <= n; i++) {
        uint32_t usec = i < n ? runs[i].usec : idle_after_usec;
        if (usec % sample_usec != 0)
            return 0;
        nbits += usec / sample_usec;
    }
    size_t bytes = (nbits + 7) / 8;
    if (bytes > cap || bytes == 0)
        return 0;
    // The idle line everywhere, then each low run's samples flipped.
    memset(buf, inverted ? 0x00 : 0xFF, bytes);
    size_t at = 0;
    for (int i = 0; i < n; i++) {
        size_t samples = runs[i].usec / sample_usec;
        if (runs[i].low)
            for (size_t k = at; k < at + samples; k++)
                buf[k / 8] = (uint8_t)(buf[k / 8] ^ (0x80u >> (k % 8)));
        at += samples;
    }
    *bits = nbits;
    return bytes;
}
