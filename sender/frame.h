// SPDX-License-Identifier: GPL-2.0-or-later
// The X1 keyboard's frame, defined once: the transmitter walks its levels,
// the receiver checks what it reads against them, and the estimate sums them.
//
// A frame is a header (a low and a high), then for each bit, most significant
// first, a low pulse and a high gap whose length tells the bit, then a last
// low pulse; the line is left high. The first falling edge starts it, and
// every level ends at an edge: a frame of n bits has 2 + 2n + 1 levels and
// one edge more.
#pragma once

#include "port/port.h"

#include <cstdint>

struct frame_format {
    uint16_t head_low_usec, head_high_usec;
    uint16_t pulse_usec;
    uint16_t gap_usec[2]; // the high gap for a 0 and for a 1
    uint8_t bits;
};

// The key frame: 1000 us low, 700 us high, then for each of the 16 bits of
// ctrl * 256 + ascii a 250 us pulse and a gap of 750 us (0) or 1750 us (1),
// and a last 250 us pulse. 36 edges, over 5,950 us plus the gaps.
extern const struct frame_format X1KEY_FRAME;

// The X1turbo keyboard's game frame (its switch at B): 400 us low, 200 us
// high, then for each of 24 bits a 250 us pulse and a gap of 250 us (0) or
// 750 us (1), and a last 250 us pulse. A bit set is a game key held.
extern const struct frame_format X1KEY_GAME_FRAME;
// The game keys by bit, bit 23 (the first on the line) first: Q W E A D Z X
// C, the ten-key pad's 7 4 1 8 2 9 6 3, ESC, the main 1, the ten-key pad's
// - + *, TAB, SPACE, the main RETURN. The ten-key pad's are named "T7" and
// so on.
extern const char *const X1KEY_GAME_KEYS[24];

// KIN, bit 6 of the attribute: set, no key is down. A key's release frame is
// the frame of (ctrl | KIN) * 256, code 0x00.
constexpr uint8_t X1KEY_KIN = 0x40;
inline uint16_t x1key_release_word(uint8_t ctrl_code)
{
    return (uint16_t)((ctrl_code | X1KEY_KIN) << 8);
}

// A frame's levels are the line's runs (port.h): low (a pulse or the
// header's low) or high, for usec.
constexpr int FRAME_MAX_LEVELS = 2 + 2 * 32 + 1;

// The levels of word's frame in f, in order, into levels (room for
// FRAME_MAX_LEVELS); returns how many.
int frame_levels(const struct frame_format *f, uint32_t word, struct line_run *levels);

// One frame of word, from its first edge to its last, by the nominal lengths.
uint64_t frame_usec(const struct frame_format *f, uint32_t word);
