// SPDX-License-Identifier: GPL-2.0-or-later
// What a browser (or anyone on the LAN) sends the front panel: a key's
// change as JSON, a request's head, and the headers that decide who is let
// in. Any bytes: a change read must name a key in printable ASCII, a head
// read lies within the bytes and its parts within its copy, and only the
// token itself lets a request in.
#include "web/admit.h"
#include "web/head.h"
#include "web/json.h"

#include <cstdlib>
#include <cstring>

static const char TOKEN[] = "00112233445566778899aabbccddeeff";

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    char code[40];
    int down = -1;
    const char *why = nullptr;
    if (json_key_change((const char *)data, size, code, sizeof code, &down, &why)) {
        for (const char *p = code; *p; p++)
            if (*p < 0x20 || *p > 0x7E)
                abort();
        if (down != 0 && down != 1)
            abort();
    } else if (!why || !why[0]) {
        abort();
    }
    // The same bytes as a request's head.
    static struct web_head hd;
    int r = web_head_parse((const char *)data, size, &hd);
    if (r == WEB_HEAD_OK) {
        if (hd.len == 0 || hd.len > size || hd.len > WEB_HEAD_MAX || hd.path[0] != '/')
            abort();
        const char *parts[] = { hd.method_name, hd.path, hd.query, hd.host, hd.origin, hd.cookie, hd.token,
                                hd.last_event_id, hd.expect };
        for (const char *p : parts)
            if (p && (p < hd.text || p + strlen(p) > hd.text + hd.len))
                abort();
        char v[64];
        if (web_query_ok(hd.query) && web_query_value(hd.query, "token", v, sizeof v) && strlen(v) >= sizeof v)
            abort();
    } else if (r != WEB_HEAD_MORE && r != 400 && r != 431 && r != 505) {
        abort();
    }
    // The same bytes as every header at once.
    char text[512];
    size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, n);
    text[n] = '\0';
    const char *methods[] = { "GET", "POST" };
    static struct web_cookie cookie;
    if (!cookie.name[0])
        web_cookie_for(TOKEN, 8080, &cookie);
    for (const char *m : methods) {
        struct web_request r = { m, text, text, text, text, text };
        int set_cookie;
        int status = web_admit(&r, TOKEN, &cookie, &set_cookie);
        int has_token = strstr(text, TOKEN) != nullptr || strstr(text, cookie.value) != nullptr;
        if (status != 0 && status != 403)
            abort();
        if (status == 0 && !has_token)
            abort(); // let in without the token
    }
    return 0;
}
