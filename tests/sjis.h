// SPDX-License-Identifier: GPL-2.0-or-later
// Texts converted by the C library's iconv, so that the program's own byte
// strings and tables are checked against an independent encoder.
#pragma once

#include <string>

// Shift_JIS bytes of a UTF-8 text.
std::string sjis(const char *utf8);

// text converted from one iconv character set to another, or "" with *ok 0
// when it cannot be.
std::string iconv_text(const char *from, const char *to, const std::string &text, int *ok);
