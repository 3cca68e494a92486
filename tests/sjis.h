// SPDX-License-Identifier: GPL-2.0-or-later
// Texts converted by the C library's iconv, so that the program's own byte
// strings and tables are checked against an independent encoder.
#pragma once

#include <string>

// Shift_JIS bytes of a UTF-8 text; "<no iconv for SHIFT_JIS>" where the C
// library has no such converter.
std::string sjis(const char *utf8);

// Whether the C library here converts to Shift_JIS at all: a cross build's
// emulator may lack the converter, and the native build checks the bytes.
bool sjis_available(void);

// text converted from one iconv character set to another, or "" with *ok 0
// when it cannot be.
std::string iconv_text(const char *from, const char *to, const std::string &text, int *ok);
