// SPDX-License-Identifier: GPL-2.0-or-later
// What the sender asks of the file system.
#pragma once

// Returns 1 when both names exist and are the same file (the same device and
// inode, whatever the path), else 0. A key file b named "-" is standard input,
// whatever it was opened from.
int same_file(const char *a, const char *b);

#include <cstdio>

// Returns 1 when f is a regular file, which can be read twice.
int file_is_regular(FILE *f);
