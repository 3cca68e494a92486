// SPDX-License-Identifier: GPL-2.0-or-later
// Listening: the keys that arrive on an input line, printed as they come.
#pragma once

#include "sender/scan.h"

// How often the idle line is looked at between frames, asleep in between,
// and how late its first falling edge may therefore be seen.
constexpr uint32_t LISTEN_POLL_USEC = 100;
constexpr uint32_t LISTEN_SLACK_USEC = 300;

// With --uinput, the keyboard made of the X1's settles this long before its
// first event, so that whatever opens it as it appears misses nothing.
constexpr uint32_t LISTEN_UINPUT_SETTLE_MS = 1000;

// Reads frames from the opened port (the status bit st->listen_bit of
// st->port + 1, or the first GPIO line, or a replay) and prints a report line
// for each, until a stop signal, st->listen_count frames (0: no limit) or the
// end of a replay. With st->uinput each frame read OK is also typed on this
// PC, through a keyboard made for it (input/x1_keyboard.h), which the end
// leaves with every key up and destroys. Counts the frames reported NG in
// *late. Returns 1, or 0 with the one line to print in why when the keyboard
// could not be made or failed.
int listen_session(const struct settings *st, int *late, char *why, size_t why_len);
