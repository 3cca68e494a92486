// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/frame.h"

const struct frame_format X1KEY_FRAME = { 1000, 700, 250, { 750, 1750 }, 16 };
const struct frame_format X1KEY_GAME_FRAME = { 400, 200, 250, { 250, 750 }, 24 };

// The index runs against the bit number: entry i names bit 23 - i, so "RETURN", the last, is bit
// 0.
const char *const X1KEY_GAME_KEYS[24] = {
    "Q",   "W",  "E",  "A",  "D",  "Z",  "X",  "C",  "T7", "T4",  "T1",    "T8",
    "T2",  "T9", "T6", "T3", "ESC", "1", "T-", "T+", "T*", "TAB", "SPACE", "RETURN",
};

int frame_levels(const struct frame_format *f, uint32_t word, struct line_run *levels)
{
    int n = 0;
    levels[n++] = { 1, f->head_low_usec };
    levels[n++] = { 0, f->head_high_usec };
    // Bits of word above f->bits are ignored, and f->bits may be at most 32 or levels overflows.
    for (int bit = f->bits - 1; bit >= 0; bit--) {
        levels[n++] = { 1, f->pulse_usec };
        levels[n++] = { 0, f->gap_usec[(word >> bit) & 1] };
    }
    levels[n++] = { 1, f->pulse_usec };
    return n;
}

// For the key word 0x000D, three bits set: 5950 + 13 * 750 + 3 * 1750 = 20,950 us.
uint64_t frame_usec(const struct frame_format *f, uint32_t word)
{
    struct line_run levels[FRAME_MAX_LEVELS];
    int n = frame_levels(f, word, levels);
    uint64_t usec = 0;
    for (int i = 0; i < n; i++)
        usec += levels[i].usec;
    return usec;
}
