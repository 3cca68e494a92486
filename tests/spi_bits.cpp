// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/spi_bits.h"

std::string spi_frame_bits(uint16_t word, uint32_t idle_after_us, bool inverted)
{
    std::string bits;
    // One character per 10 us, so 250 gives 25; low == inverted yields '1' for a low line when
    // inverted and for a high one when not.
    auto put = [&](bool low, uint32_t us) { bits += std::string(us / 10, low == inverted ? '1' : '0'); };
    put(true, 1000);
    put(false, 700);
    for (int bit = 15; bit >= 0; bit--) {
        put(true, 250);
        put(false, (word >> bit) & 1 ? 1750 : 750);
    }
    put(true, 250);
    put(false, idle_after_us);
    // 0xBF41 with no idle makes 2695 samples, so one more fills 337 bytes.
    while (bits.size() % 8)
        put(false, 10);
    return bits;
}

std::string spi_as_bits(const uint8_t *buf, size_t len)
{
    std::string bits;
    for (size_t i = 0; i < len; i++)
        for (int b = 7; b >= 0; b--)
            bits += (buf[i] >> b) & 1 ? '1' : '0';
    return bits;
}
