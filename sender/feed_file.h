// SPDX-License-Identifier: GPL-2.0-or-later
// Key file feeding: the bytes of a text file sent as keys.
#pragma once

#include <cstdint>

// Sends the bytes of the file name as keys with ctrl_code, read as DOS text:
// every carriage return is dropped, a line feed goes out as a carriage return,
// and Ctrl-Z ends the file. After every key the line rests (x1key_rest). A
// stop request ends the feed before the next key, even in a blocked read.
// Counts the frames reported NG in *late. Returns 0, or -1 when the file
// cannot be opened or read.
int feed_file(const char *name, uint8_t ctrl_code, int *late);
