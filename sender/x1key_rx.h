// SPDX-License-Identifier: GPL-2.0-or-later
// Key receiver: the X1 keyboard's pulse code read off an input line, the
// mirror of x1key_tx, in two forms with one set of bounds: polled on the
// counter with tick_check_io, each level timed from the edge that ended the
// one before it; or fed the line's changes with their times, as a recording
// or the kernel's edge events give them.
#pragma once

#include <cstdint>

// How far a header level or a pulse may stray from its length; a gap may be
// anything from 750 - this to 1750 + this, and tells a 1 from 1250 us on.
constexpr uint32_t X1KEY_RX_TOLERANCE_USEC = 100;

// What a frame gave: which frame it was, the word as far as it came, and
// where it failed.
struct x1key_rx_result {
    int game;          // 1: a game frame (its header low told it), else a key frame
    uint32_t word;     // the bits received, in place; those not received are 0
    int segment;       // 0: the whole frame; else the segment out of bounds
    uint32_t measured; // that segment's length in us (at least its bound, if the line never changed)
};

// Receives the frame whose first falling edge has just been seen, with
// tickbase anchored at that moment, on the input bits mask of port (set: line
// high). The edge may have been seen up to head_slack_usec late, so the
// header low may be that much short. Its length tells a key frame (1000 us)
// from a game frame (400 us), read on by its own lengths after it. Segments
// are numbered by the edge that ends them: 1 header low, 2 header high, 3
// start pulse, then for the frame's top bit - k the gap 4 + 2k and the pulse
// after it 5 + 2k. Returns 1 for a whole frame.
int x1key_rx_frame(int32_t port, uint8_t mask, uint32_t head_slack_usec, struct x1key_rx_result *r);

// The edge receiver's state. Times are nanoseconds on the clock the changes
// come stamped by.
struct x1key_rx_edges {
    int state;       // settling (waiting for the line to idle), ready, or in a frame
    int game;        // in a frame past its header low: a game frame
    int high;        // the line's level now
    uint64_t since;  // settling: when the line went high; in a frame: when the segment began
    int segment;     // in a frame: the segment under way, from 0
    uint32_t word;   // the bits so far
    uint32_t slack;  // how short the header low may be, in us
};

// Starts at t_ns on a line at level high. Like the polled receiver, it takes
// a frame only after the line has been high for 2 ms, and after a frame
// that failed waits so again; a whole frame may be followed at once.
void x1key_rx_start(struct x1key_rx_edges *rx, uint64_t t_ns, int high, uint32_t head_slack_usec);

// The time by which the receiver decides something if the line does not
// change before it (a segment too long, the line idle long enough), or
// UINT64_MAX while it waits for a change alone.
uint64_t x1key_rx_deadline(const struct x1key_rx_edges *rx);

// The line changed to high at t_ns, before the deadline. Returns 1 when that
// ended a frame, with it in *r; a change to the level it had is none.
int x1key_rx_change(struct x1key_rx_edges *rx, uint64_t t_ns, int high, struct x1key_rx_result *r);

// The deadline came with no change. Returns 1 when that ended a frame
// (a segment that ran past its bound), with it in *r.
int x1key_rx_expire(struct x1key_rx_edges *rx, struct x1key_rx_result *r);
