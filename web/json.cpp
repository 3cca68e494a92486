// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/json.h"

#include <cstring>

// A reader over the body: where it is, and where it ends.
struct reader {
    const char *p, *end;
};

static void blanks(struct reader *r)
{
    while (r->p < r->end && (*r->p == ' ' || *r->p == '\t' || *r->p == '\n' || *r->p == '\r'))
        r->p++;
}

// Leading blanks are consumed even when c is not there, so a caller can test for one character and
// then try another from the same spot.
static int take(struct reader *r, char c)
{
    blanks(r);
    if (r->p < r->end && *r->p == c) {
        r->p++;
        return 1;
    }
    return 0;
}

// A string of printable ASCII without escapes (the names of keys and fields
// need none) into out; 0 for anything else, or one too long.
static int string(struct reader *r, char *out, size_t out_len)
{
    if (!take(r, '"'))
        return 0;
    size_t n = 0;
    while (r->p < r->end && *r->p != '"') {
        unsigned char c = (unsigned char)*r->p++;
        // One byte is kept for the terminator: with the 16-byte name buffer, 15 characters fit and
        // a 16th returns 0. On failure out is left without a terminator.
        if (c < 0x20 || c > 0x7E || c == '\\' || n + 1 >= out_len)
            return 0;
        out[n++] = (char)c;
    }
    if (r->p == r->end)
        return 0;
    r->p++;
    out[n] = '\0';
    return 1;
}

static int word(struct reader *r, const char *w)
{
    size_t len = strlen(w);
    blanks(r);
    // Only a prefix is compared, so "truex" matches "true" here; the caller then finds x where it
    // needs a comma or closing brace, and refuses the body.
    if ((size_t)(r->end - r->p) >= len && memcmp(r->p, w, len) == 0) {
        r->p += len;
        return 1;
    }
    return 0;
}

// Returns 1 with code and down filled in, or 0 with the reason in why. After a 0, code and down
// may be half written, and after a 1, why means nothing. code_len must be at least 1.
int json_key_change(const char *body, size_t len, char *code, size_t code_len, int *down, const char **why)
{
    struct reader r = { body, body + len };
    int have_code = 0, have_down = 0, gone = 0;
    code[0] = '\0';
    *down = 0;
    *why = "not a JSON object";
    if (!take(&r, '{'))
        return 0;
    // An empty object skips the loop and is refused below for lacking code and down.
    if (!take(&r, '}')) {
        // A comma must be followed by another field, so a trailing one fails in string(). A
        // repeated field overwrites the earlier value.
        do {
            char name[16];
            if (!string(&r, name, sizeof name) || !take(&r, ':')) {
                *why = "a field is not \"name\": value";
                return 0;
            }
            if (strcmp(name, "code") == 0) {
                if (!string(&r, code, code_len)) {
                    *why = "code is not the name of a key";
                    return 0;
                }
                have_code = 1;
            } else if (strcmp(name, "down") == 0 || strcmp(name, "gone") == 0) {
                int *v = name[0] == 'd' ? down : &gone;
                if (word(&r, "true"))
                    *v = 1;
                else if (word(&r, "false"))
                    *v = 0;
                else {
                    *why = "down and gone are true or false";
                    return 0;
                }
                have_down |= name[0] == 'd';
            } else {
                *why = "a field that is none of code, down and gone";
                return 0;
            }
        } while (take(&r, ','));
        if (!take(&r, '}')) {
            *why = "the object does not end";
            return 0;
        }
    }
    blanks(&r);
    if (r.p != r.end) {
        *why = "more after the object";
        return 0;
    }
    // A true gone needs no other field and overrides any that came:
    // {"code":"KeyA","down":true,"gone":true} gives an empty code and down 0. A false gone changes
    // nothing.
    if (gone) {
        code[0] = '\0';
        *down = 0;
        return 1;
    }
    if (!have_code || !have_down) {
        *why = "code and down are needed";
        return 0;
    }
    return 1;
}
