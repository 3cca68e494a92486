// SPDX-License-Identifier: GPL-2.0-or-later
// Who may use the front panel: the person who read its token where pulvane
// printed it (the terminal, the journal). Pure rules over a request's parts,
// so that the server and the tests ask the same.
#pragma once

#include <cstddef>

// The token: 128 random bits as 32 hexadecimal digits.
constexpr size_t WEB_TOKEN_LEN = 32;

// The parts of a request that decide. Any of them may be null (absent).
struct web_request {
    const char *method;      // "GET", "POST", ...
    const char *query_token; // ?token=...
    const char *cookie;      // the Cookie header, whole
    const char *token_header; // X-Pulvane-Token
    const char *origin;      // Origin
    const char *host;        // Host
};

// The cookie a page keeps once it came with the token. Browsers keep
// cookies apart by host, not by port, so each panel's has a name of its own
// (pulvane-PORT), and its value is made from the token by a keyed hash
// (HMAC-SHA-256, its first 128 bits in hexadecimal): a panel's cookie that
// reached another server on the host does not give away the address to
// type, and the same token gives the same cookie after a restart.
struct web_cookie {
    char name[24];
    char value[WEB_TOKEN_LEN + 1];
};
void web_cookie_for(const char *token, unsigned port, struct web_cookie *c);

// What may happen: 0, or the status to answer (403) with no detail. A GET
// needs the token in the query or the cookie; with it in the query, *set_cookie
// says to give the cookie. A POST acts: it needs the token in its header and
// an Origin that is this server as the Host header names it.
int web_admit(const struct web_request *r, const char *token, const struct web_cookie *cookie, int *set_cookie);

// Whether a, of length a_len, is the token, in a time that does not tell
// how much of it matched.
int web_token_is(const char *a, size_t a_len, const char *token);

