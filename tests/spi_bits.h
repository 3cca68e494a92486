// SPDX-License-Identifier: GPL-2.0-or-later
// What an SPI line should carry, written out from the keyboard's frame as its
// documentation draws it, independent of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bits of word's frame at 10 us a sample, as '0' and '1': 1000 low,
// 700 high, then a 250 low pulse and a 750 or 1750 high gap a bit, bit 15
// first, a last 250 low pulse, then idle_after_us of idle line, padded with
// idle to whole bytes. Inverted, a 1 is the line low.
std::string spi_frame_bits(uint16_t word, uint32_t idle_after_us, bool inverted);

// The bytes of buf as '0' and '1', most significant bit first.
std::string spi_as_bits(const uint8_t *buf, size_t len);
