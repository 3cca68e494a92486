// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's HTTP server, on a thread of its own: http_libevent.cpp.
#pragma once

#include "sender/scan.h"

#include <cstddef>

// Listens where st says (--serve), prints the page's address with its token,
// and serves until http_stop. Returns 1, or 0 with the reason in why.
int http_start(const struct settings *st, const char *token, char *why, size_t why_len);
void http_stop(void);

// 128 random bits as 32 hexadecimal digits into token (room for 33):
// 1, or 0 when the kernel gives none.
int web_random_token(char *token);
