// SPDX-License-Identifier: GPL-2.0-or-later
// Key receiver: the X1 keyboard's pulse code read off an input line, the
// mirror of x1key_tx, built on tick_check_io alone: each level is timed from
// the edge that ended the one before it.
#pragma once

#include <cstdint>

// How far a header level or a pulse may stray from its length; a gap may be
// anything from 750 - this to 1750 + this, and tells a 1 from 1250 us on.
constexpr uint32_t X1KEY_RX_TOLERANCE_USEC = 100;

// What a frame gave: the word as far as it came, and where it failed.
struct x1key_rx_result {
    uint16_t word;     // the bits received, in place; those not received are 0
    int segment;       // 0: the whole frame; else the segment out of bounds
    uint32_t measured; // that segment's length in us (at least its bound, if the line never changed)
};

// Receives the frame whose first falling edge has just been seen, with
// tickbase anchored at that moment, on the input bits mask of port (set: line
// high). The edge may have been seen up to head_slack_usec late, so the
// header low may be that much short. Segments are numbered by the edge that
// ends them: 1 header low, 2 header high, 3 start pulse, then for bit 15 - k
// the gap 4 + 2k and the pulse after it 5 + 2k. Returns 1 for a whole frame.
int x1key_rx_frame(int32_t port, uint8_t mask, uint32_t head_slack_usec, struct x1key_rx_result *r);
