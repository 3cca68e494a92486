// SPDX-License-Identifier: GPL-2.0-or-later
// How long a key takes on the line, by the nominal lengths: what the status
// line's estimate is made of.
#pragma once

#include "sender/scan.h"

#include <cstdint>

// One frame of word on the line, from its first edge to its last.
uint64_t frame_usec(uint16_t word);

// One key's frame with st->ctrl_code, its release frame with --release, and
// its rest after it.
uint64_t key_usec(const struct settings *st, uint8_t code);
