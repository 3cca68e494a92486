// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/key_time.h"
#include "sender/x1key.h"

// 5,950 us of fixed segments, and a gap of 750 us or 1,750 us a bit.
uint64_t frame_usec(uint16_t word)
{
    return 5950 + 16 * 750 + 1000 * (uint64_t)__builtin_popcount(word);
}

uint64_t key_usec(const struct settings *st, uint8_t code)
{
    uint8_t ctrl = (uint8_t)st->ctrl_code;
    uint64_t usec = frame_usec((uint16_t)(ctrl << 8 | code));
    if (st->release)
        usec += X1KEY_RELEASE_GAP_USEC + frame_usec((uint16_t)((ctrl | 0x40) << 8));
    return usec + 1000 * (uint64_t)(st->pause_ms + (code == 0x0D ? st->line_pause_ms : 0));
}
