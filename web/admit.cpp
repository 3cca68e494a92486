// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/admit.h"
#include "web/sha256.h"

#include <cstdio>
#include <cstring>

// Derives the panel's cookie from its token, then judges each request against the two. A GET
// passes with the token in its query or with the cookie; a POST needs the token in its header and
// a matching Origin. Token and cookie value are both 32 characters long, so web_token_is compares
// either one.
void web_cookie_for(const char *token, unsigned port, struct web_cookie *c)
{
    static const char what[] = "pulvane front panel cookie";
    unsigned char mac[SHA256_BYTES];
    hmac_sha256(token, strlen(token), what, sizeof what - 1, mac);
    snprintf(c->name, sizeof c->name, "pulvane-%u", port);
    // 16 of the hash's bytes give 32 digits; each NUL is overwritten by the next pair, and the
    // last lands in value[32].
    for (size_t i = 0; i < WEB_TOKEN_LEN / 2; i++)
        snprintf(c->value + 2 * i, 3, "%02x", mac[i]);
}

int web_token_is(const char *a, size_t a_len, const char *token)
{
    // Every byte is compared whatever the earlier ones were; only the length,
    // which is no secret, ends it early.
    if (!a || a_len != WEB_TOKEN_LEN || strlen(token) != WEB_TOKEN_LEN)
        return 0;
    unsigned diff = 0;
    for (size_t i = 0; i < WEB_TOKEN_LEN; i++)
        diff |= (unsigned)(unsigned char)a[i] ^ (unsigned)(unsigned char)token[i];
    return diff == 0;
}

// Whether the Cookie header holds NAME=VALUE of the panel's cookie among its
// pairs.
static int cookie_has(const char *cookie, const struct web_cookie *want)
{
    const size_t name_len = strlen(want->name);
    for (const char *p = cookie; p && *p;) {
        while (*p == ' ' || *p == '\t')
            p++;
        const char *end = strchr(p, ';');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        // The length test comes first, so memcmp and p[name_len] stay within this pair. The '='
        // test tells pulvane-80 from pulvane-8080, whose character at index 10 is '8'.
        if (len > name_len && memcmp(p, want->name, name_len) == 0 && p[name_len] == '=' &&
            web_token_is(p + name_len + 1, len - name_len - 1, want->value))
            return 1;
        p = end ? end + 1 : nullptr;
    }
    return 0;
}

// Whether origin is http://HOST, as the browser names the page's own server.
static int same_origin(const char *origin, const char *host)
{
    static const char scheme[] = "http://";
    if (!origin || !host || !host[0] || strncmp(origin, scheme, sizeof scheme - 1) != 0)
        return 0;
    return strcmp(origin + sizeof scheme - 1, host) == 0;
}

int web_admit(const struct web_request *r, const char *token, const struct web_cookie *cookie, int *set_cookie)
{
    *set_cookie = 0;
    if (!r->method)
        return 403;
    if (strcmp(r->method, "POST") == 0) {
        // The cookie is not consulted for a POST: browsers attach cookies by themselves, but not
        // this header.
        if (!r->token_header || !web_token_is(r->token_header, strlen(r->token_header), token))
            return 403;
        return same_origin(r->origin, r->host) ? 0 : 403;
    }
    if (strcmp(r->method, "GET") != 0)
        return 403;
    if (r->query_token && web_token_is(r->query_token, strlen(r->query_token), token)) {
        *set_cookie = 1;
        return 0;
    }
    // A wrong query token also ends up here, so an outdated address still works with a valid
    // cookie.
    return cookie_has(r->cookie, cookie) ? 0 : 403;
}
