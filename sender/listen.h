// SPDX-License-Identifier: GPL-2.0-or-later
// Listening: the keys that arrive on an input line, printed as they come.
#pragma once

#include "sender/scan.h"

// How often the idle line is looked at between frames, asleep in between,
// and how late its first falling edge may therefore be seen.
constexpr uint32_t LISTEN_POLL_USEC = 100;
constexpr uint32_t LISTEN_SLACK_USEC = 300;

// Reads frames from the opened port (the status bit st->listen_bit of
// st->port + 1, or the first GPIO line, or a replay) and prints a report line
// for each, until a stop signal, st->listen_count frames (0: no limit) or the
// end of a replay. Counts the frames reported NG in *late. Returns 1.
int listen_session(const struct settings *st, int *late);
