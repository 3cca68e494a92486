// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/key_time.h"

uint64_t key_usec(const struct settings *st, uint8_t code)
{
    // 5,950 us of fixed segments, and a gap of 750 us or 1,750 us a bit.
    uint32_t ones = (uint32_t)__builtin_popcount((unsigned)(st->ctrl_code & 0xFF) << 8 | code);
    uint64_t usec = 5950 + 16 * 750 + 1000 * ones;
    return usec + 1000 * (uint64_t)(st->pause_ms + (code == 0x0D ? st->line_pause_ms : 0));
}
