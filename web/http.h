// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's HTTP server, on a thread of its own: http_libevent.cpp.
#pragma once

#include "sender/scan.h"
#include "web/panel.h"

#include <cstddef>

// Listens where st says (--serve), prints the page's address with its token,
// and serves until http_stop. Returns 1, or 0 with the reason in why.
int http_start(const struct settings *st, const char *token, char *why, size_t why_len);
void http_stop(void);

// 128 random bits as 32 hexadecimal digits into token (room for 33):
// 1, or 0 when the kernel gives none.
int web_random_token(char *token);

// The token kept in the file path (--serve-token) into token: the file made
// with a new one when it is missing (mode 0600, written beside and renamed
// into place); when present, it must be a regular file (not a link) of this
// user's that no one else may read or write, holding one token. Returns 1, or
// 0 with a one-line reason in why.
int web_kept_token(const char *path, char *token, char *why, size_t why_len);

// What the last listing left, kept beside the token (the token file's name
// with ".job", written beside and renamed into place) when the token is kept:
// the listing, its settings, and how it ended.
struct kept_job {
    struct panel_listing listing;
    uint32_t resume, sent; // the line to resume from (0: none), the keys sent
    char ended[200];       // its closing line
};
// Returns 1 once written.
int web_keep_job(const char *token_path, const struct kept_job *j, const char *body, size_t len);
// Reads it back, with its bytes in body (up to body_max) and their count in
// *len: 1, or 0 when there is none (why empty) or it cannot be used (why says
// why in one line: another user's, open to others, not whole).
int web_kept_job(const char *token_path, struct kept_job *j, char *body, size_t body_max, size_t *len,
                 char *why, size_t why_len);
