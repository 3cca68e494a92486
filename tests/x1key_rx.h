// SPDX-License-Identifier: GPL-2.0-or-later
// A receiver for the X1 keyboard's pulse code, built on tick_check_io alone:
// each level is timed from the edge that ended the one before it.
#pragma once

#include <cstdint>

// How far a header level or a pulse may stray from its length; a gap may be
// anything from 750 - this to 1750 + this, and tells a 1 from 1250 us on.
constexpr uint32_t X1KEY_RX_TOLERANCE_USEC = 100;

// Anchors tickbase, waits up to wait_usec for a frame to start on the input
// bits mask of port (set: line high), and decodes it. Returns 1 with the codes
// in *ctrl_code and *ascii_code; else 0 with *segment the number of the segment
// that fell outside its bounds (0: no frame started in time). Segments are
// numbered by the edge that ends them: 1 header low, 2 header high, 3 start
// pulse, then for bit 15 - k the gap 4 + 2k and the pulse after it 5 + 2k.
int x1key_rx(int32_t port, uint8_t mask, uint32_t wait_usec, uint8_t *ctrl_code, uint8_t *ascii_code, int *segment);
