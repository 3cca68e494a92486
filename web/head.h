// SPDX-License-Identifier: GPL-2.0-or-later
// A request's head, read whole before anything else of its request: the
// request line, the headers that decide who is let in, and how its body is
// framed. Pure rules, so that the server and the tests read a head alike.
#pragma once

#include <cstddef>
#include <cstdint>

// The most a head may take, through its blank line.
constexpr size_t WEB_HEAD_MAX = 16384;

enum web_method { WEB_GET, WEB_POST, WEB_OTHER };

struct web_head {
    char text[WEB_HEAD_MAX + 1]; // a copy of the head, its parts ended in place
    size_t len;                  // the head's bytes at the start of the buffer
    enum web_method method;
    const char *method_name;
    const char *path;  // the target up to its query, as it came (not decoded)
    const char *query; // after "?", up to any "#"; null: none
    // The headers read (null: absent), trimmed of spaces and tabs.
    const char *host, *origin, *cookie, *token, *last_event_id, *expect;
    uint64_t content_length; // 0 when none is given
    int chunked;             // a Transfer-Encoding came: its body has no length
    int keep_alive;          // the connection may carry another request
};

constexpr int WEB_HEAD_MORE = 0, WEB_HEAD_OK = 1;

// Reads the head at the start of buf (len bytes, of which any after the head
// are its body's): WEB_HEAD_MORE while it is not whole, WEB_HEAD_OK with it
// in *hd, or the status to refuse it with: 400 (no request, a header of two
// values or none), 431 (no end within WEB_HEAD_MAX), 505 (not HTTP/1.x).
int web_head_parse(const char *buf, size_t len, struct web_head *hd);

// Whether a query is well formed: name=value parts between "&", each with a
// name.
int web_query_ok(const char *query);

// The first value of name in a query (null: none), decoded ("%41" and "+"),
// into out, cut at out_len - 1 bytes: 1, or 0 when it has none.
int web_query_value(const char *query, const char *name, char *out, size_t out_len);
