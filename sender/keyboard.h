// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's keyboard as the X1's: every key typed at the terminal goes to the
// X1 as it is typed.
#pragma once

#include "sender/scan.h"

// How many keys may wait for the line (at 100 ms a key, an hour and three
// quarters of them); a paste beyond that waits in the terminal until there is
// room.
constexpr int KEYBOARD_QUEUE = 65536;

// Runs the session until Ctrl-] is typed, standard input ends or a stop
// signal comes, with the terminal in raw mode and given back as it was on
// every way out. The terminal is read during the rests too, so Ctrl-] ends
// the session at once, after the frame on the line: keys still waiting are
// not sent, and one line says how many. Keys typed before the end of input
// still go out.
// Counts the frames reported NG in *late. Returns 1, or 0 with the one line to
// print in why when the terminal cannot be put into raw mode.
int keyboard_session(const struct settings *st, int *late, char *why, size_t why_len);
