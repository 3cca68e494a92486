// SPDX-License-Identifier: GPL-2.0-or-later
#include "port/mpsse.h"

#include <cstring>

enum mpsse_chip mpsse_chip_of(uint16_t product, uint16_t bcd_device)
{
    if (product == 0x6014)
        return MPSSE_FT232H;
    if (product == 0x6010)
        return bcd_device >= 0x0700 ? MPSSE_FT2232H : MPSSE_FT2232D;
    if (product == 0x6011)
        return MPSSE_FT4232H;
    return MPSSE_NONE;
}

const char *mpsse_chip_name(enum mpsse_chip chip)
{
    return chip == MPSSE_FT232H    ? "FT232H"
           : chip == MPSSE_FT2232H ? "FT2232H"
           : chip == MPSSE_FT4232H ? "FT4232H"
           : chip == MPSSE_FT2232D ? "FT2232D"
                                   : "FTDI chip";
}

size_t mpsse_setup(int drive_zero, uint8_t *out)
{
    size_t n = 0;
    out[n++] = 0x8A; // the 60 MHz clock, no divide-by-5
    out[n++] = 0x97; // no adaptive clocking
    out[n++] = 0x8D; // no three-phase clocking
    out[n++] = 0x85; // no loopback
    out[n++] = 0x86; // the divisor
    out[n++] = MPSSE_DIVISOR & 0xFF;
    out[n++] = MPSSE_DIVISOR >> 8;
    out[n++] = 0x80; // the low pins: ADBUS1 high, ADBUS0 low, both outputs
    out[n++] = 0x02;
    out[n++] = 0x03;
    if (drive_zero) {
        out[n++] = 0x9E; // ADBUS1 drives a 0 only
        out[n++] = 0x02;
        out[n++] = 0x00;
    }
    out[n++] = 0xAA; // a bad command: the answer says the engine is in step
    out[n++] = 0x87;
    return n;
}

int mpsse_in_step(const uint8_t *answer, size_t len, uint8_t *refused)
{
    *refused = 0;
    for (size_t i = 0; i + 1 < len; i++)
        if (answer[i] == 0xFA && answer[i + 1] != 0xAA && !*refused)
            *refused = answer[i + 1];
    return len >= 2 && answer[len - 2] == 0xFA && answer[len - 1] == 0xAA;
}

size_t mpsse_frame(const uint8_t *data, size_t len, uint8_t *out)
{
    if (len == 0 || len > MPSSE_FRAME_DATA_MAX)
        return 0;
    out[0] = 0x11; // bytes out on the falling edge, MSB first
    out[1] = (uint8_t)((len - 1) & 0xFF);
    out[2] = (uint8_t)((len - 1) >> 8);
    memcpy(out + 3, data, len);
    out[3 + len] = 0x81; // the low pins, read once the data is out
    out[4 + len] = 0x87;
    return len + 5;
}

size_t mpsse_strip(uint8_t *buf, size_t len, size_t packet)
{
    size_t kept = 0;
    for (size_t at = 0; at < len; at += packet) {
        size_t n = len - at < packet ? len - at : packet;
        if (n > 2) {
            memmove(buf + kept, buf + at + 2, n - 2);
            kept += n - 2;
        }
    }
    return kept;
}
