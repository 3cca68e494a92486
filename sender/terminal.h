// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal on standard input, for typing live: raw mode and reads that
// wait no longer than asked.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns 1 when standard input is a terminal.
int terminal_is_tty(void);

// Puts standard input's terminal into raw mode: every key reaches pulvane as
// it is typed, unechoed, Ctrl-C and Ctrl-Z among them; output is still
// translated, so that a report line ends where a line should. Returns 0 when
// the settings could not be changed.
int terminal_raw(void);

// Puts back the settings terminal_raw found. Harmless when there are none.
void terminal_restore(void);

// Reads what has been typed into buf, waiting at most timeout_ms for it (-1:
// as long as it takes), or until stop() returns nonzero after a signal.
// Returns the bytes read, 0 for a time-out or a stop, or -1 once the input
// has ended (the terminal hung up, or standard input was closed).
long terminal_read(uint8_t *buf, size_t len, int timeout_ms, int (*stop)(void));
