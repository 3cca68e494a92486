// SPDX-License-Identifier: GPL-2.0-or-later
// Console output: standard output, and the live status on standard error
// when that is a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// On a terminal every print is shown at once, so the first half of a report
// line is on screen while its frame is on the line; into a file or a pipe,
// output goes line by line. Descriptors 0 to 2 that are closed are opened on
// /dev/null first.
void console_init(void);

// Prints to standard output, keeping the reason of the first print that failed.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The head of a frame's report line, "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):"
// with way "TX" (sent) or "RX" (received); its end follows the frame.
void say_frame_head(const char *way, uint8_t ctrl_code, uint8_t ascii_code);

// The head of a game frame's report line, with the game keys it holds down:
// "X1 GAME RX BITS=0x800001 [Q RETURN]:".
void say_game_head(const char *way, uint32_t bits);

// From now on every print is also handed to copy, as it was printed (null:
// to nothing more). The front panel keeps the report lines so.
void console_copy(void (*copy)(const char *text, size_t len));

// Returns the errno of the first print that failed, or 0.
int console_error(void);

// Returns 1 when standard error is a terminal, where a live status may be
// drawn; 0 when it is a file or a pipe, which get nothing.
int console_err_is_terminal(void);

// The width of the terminal on standard error, in columns, as it is now; 0
// when it cannot be told.
int console_err_columns(void);
