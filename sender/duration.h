// SPDX-License-Identifier: GPL-2.0-or-later
// How long a key takes on the line, by the nominal lengths: what the status
// line's estimate is made of.
#pragma once

#include "sender/scan.h"

#include <cstddef>
#include <cstdint>

// A keypress on the line: the key's frame, and with release the gap and the
// release frame after it.
uint64_t press_duration_usec(uint8_t ctrl_code, uint8_t code, int release);

// The rest after a key: --pause, and --line-pause more after a carriage
// return.
uint32_t rest_ms(const struct settings *st, uint8_t code);

// One key's frame with st->ctrl_code, its release frame with --release, and
// its rest after it.
uint64_t key_duration_usec(const struct settings *st, uint8_t code);

// A time of sec seconds as every message gives one: m:ss, or h:mm:ss from an
// hour on.
void duration_text(char *buf, size_t len, uint64_t sec);
