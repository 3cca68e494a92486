// SPDX-License-Identifier: GPL-2.0-or-later
// Key file feeding: a text file, or standard input, sent as keys.
#pragma once

#include "sender/scan.h"

#include <cstddef>
#include <cstdint>

// The most that --encoding=utf-8 reads, whole, before the first key.
constexpr size_t FEED_UTF8_MAX = 1 << 20;

// Sends st->file_name ("-": standard input) as keys with st->ctrl_code, read
// as DOS text: every carriage return is dropped, a line feed goes out as a
// carriage return, and Ctrl-Z ends the file. Raw, every other byte is a key;
// in UTF-8 the whole text is read and checked first, and a character with no
// X1 key stops the run before anything is sent. After every key the line
// rests st->pause_ms, and st->line_pause_ms more after a carriage return. A
// stop request ends the feed before the next key, even in a blocked read.
// With st->text, its bytes are the file.
// Counts the frames reported NG in *late. Returns 1 (a stop included), or 0
// with the one line to print (no line feed) in why when the file cannot be
// opened or read or cannot be typed.
int feed_file(const struct settings *st, int *late, char *why, size_t why_len);

// The line a feed that a stop cut resumes from (as its last line says), or 0
// when the last feed was not cut.
uint32_t feed_resume_line(void);

// --check: reads the file (or st->text) as a feed would and sends nothing.
// Prints every character with no X1 key, by line and column, then, when
// there is none, one line with the keys, the lines and the time sending them
// takes. Returns 1, or 0 with the one line to print in why.
int check_file(const struct settings *st, char *why, size_t why_len);
