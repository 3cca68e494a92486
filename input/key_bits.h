// SPDX-License-Identifier: GPL-2.0-or-later
// A set of Linux key codes as bits, one a key: which keys are down.
#pragma once

#include <cstddef>
#include <linux/input-event-codes.h>

constexpr size_t KEY_BYTES = KEY_CNT / 8 + 1;

inline int key_bit(const unsigned char *bits, int code)
{
    return bits[code / 8] >> (code % 8) & 1;
}

inline void key_bit_put(unsigned char *bits, int code, int on)
{
    if (on)
        bits[code / 8] |= (unsigned char)(1u << (code % 8));
    else
        bits[code / 8] &= (unsigned char)~(1u << (code % 8));
}
