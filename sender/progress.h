// SPDX-License-Identifier: GPL-2.0-or-later
// The live status of a file feed: one line on standard error, drawn only when
// that is a terminal, below the report lines. Nothing of it reaches standard
// output, a pipe or a log.
#pragma once

#include <cstdint>

// Starts the status for a feed of total_keys keys, from line first_line of a
// listing of total_lines lines, that takes total_usec by the frames' and
// rests' nominal lengths (0 keys: not known, as for a pipe: only the count,
// the line and the time so far are shown).
void progress_begin(uint32_t total_keys, uint32_t first_line, uint32_t total_lines, uint64_t total_usec);

// A line of its own above the status, on standard error when that is a
// terminal, and nowhere else.
void progress_note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The status never wraps: it is cut to the terminal's width, read again at
// every redraw, so that a window made narrower leaves nothing behind.

// Erases the status, so that a report line can be printed in its place.
void progress_erase(void);

// Counts a key sent that took key_duration_usec and ended a line when it was a
// carriage return, and draws the status anew.
void progress_key(uint8_t code, uint64_t key_duration_usec);

// Erases the status for good.
void progress_end(void);

// Where a feed stands, as the status shows it.
struct progress_status {
    uint32_t keys, total_keys; // total 0: not known
    uint32_t line, total_lines;
    uint64_t elapsed_usec, left_usec;
    int running;               // between progress_begin and progress_end
};

// From now on watch is handed the status at the start, after every key and
// at the end, whether or not a terminal shows it (null: no one watches).
void progress_watch(void (*watch)(const struct progress_status *p));

// Whether someone watches.
int progress_watched(void);
