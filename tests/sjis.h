// SPDX-License-Identifier: GPL-2.0-or-later
// Shift_JIS bytes of a UTF-8 text, converted by the C library's iconv, so that
// the program's own byte strings are checked against an independent encoder.
#pragma once

#include <string>

std::string sjis(const char *utf8);
