// SPDX-License-Identifier: GPL-2.0-or-later
// a * b / c exactly, for the conversions between counter ticks, time units
// and a dump's timescale, on every target: a 64-bit CPU has a 128-bit
// product, a 32-bit ARM has none, and there the product is made of 32-bit
// halves and divided a bit at a time (slower, and used nowhere inside a
// frame).
#pragma once

#include <cstdint>

// a * b / c rounded down, from the 128-bit product; UINT64_MAX when the
// quotient does not fit in 64 bits (or c is 0).
inline uint64_t mul_div_u64_halves(uint64_t a, uint64_t b, uint64_t c)
{
    const uint64_t m = 0xFFFFFFFFu;
    uint64_t p0 = (a & m) * (b & m), p1 = (a & m) * (b >> 32), p2 = (a >> 32) * (b & m), p3 = (a >> 32) * (b >> 32);
    uint64_t mid = (p0 >> 32) + (p1 & m) + (p2 & m);
    uint64_t lo = (p0 & m) | mid << 32;
    uint64_t hi = p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32);
    if (c == 0 || hi >= c)
        return UINT64_MAX;
    uint64_t q = 0, r = hi;
    for (int i = 63; i >= 0; i--) {
        uint64_t top = r >> 63;
        r = r << 1 | (lo >> i & 1);
        q <<= 1;
        if (top || r >= c) {
            r -= c;
            q |= 1;
        }
    }
    return q;
}

inline uint64_t mul_div_u64(uint64_t a, uint64_t b, uint64_t c)
{
#ifdef __SIZEOF_INT128__
    if (c == 0)
        return UINT64_MAX;
    unsigned __int128 q = (unsigned __int128)a * b / c;
    return q > UINT64_MAX ? UINT64_MAX : (uint64_t)q;
#else
    return mul_div_u64_halves(a, b, c);
#endif
}
