// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 key files: any bytes, walked as a listing. What the walker accepts
// must be the canonical UTF-8 of code points (no overlong form, surrogate or
// code point past U+10FFFF), what it refuses must not be, and every key must
// be an X1 code that types the character.
#include "keys/encoding.h"

#include <cstdlib>
#include <cstring>

// The canonical UTF-8 bytes of cp.
static size_t encode(uint32_t cp, uint8_t *out)
{
    if (cp < 0x80) {
        out[0] = (uint8_t)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (uint8_t)(0xC0 | cp >> 6);
        out[1] = (uint8_t)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (uint8_t)(0xE0 | cp >> 12);
        out[1] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (uint8_t)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | cp >> 18);
    out[1] = (uint8_t)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
    out[3] = (uint8_t)(0x80 | (cp & 0x3F));
    return 4;
}

// Whether p starts with the canonical encoding of a valid code point, found
// by trying every code point's length the lead byte allows.
static bool canonical_at(const uint8_t *p, size_t n)
{
    size_t len = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > n)
        return false;
    uint32_t cp = len == 1 ? p[0] : (uint32_t)(p[0] & (0x7F >> len));
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    uint8_t again[4];
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && encode(cp, again) == len &&
           memcmp(again, p, len) == 0;
}

static int count_key(uint8_t code, size_t, size_t, void *arg)
{
    if (code >= 0x80 && (code < 0xA1 || code > 0xDF))
        abort(); // no graphic character can come from text
    ++*static_cast<size_t *>(arg);
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    // Each character alone: decoded exactly when it is canonical UTF-8.
    for (size_t i = 0; i < size;) {
        uint32_t cp;
        int len = utf8_decode(data + i, size - i, &cp);
        if ((len != 0) != canonical_at(data + i, size - i))
            abort();
        if (len == 0) {
            i++;
            continue;
        }
        uint8_t back[4];
        if (encode(cp, back) != (size_t)len || memcmp(back, data + i, (size_t)len) != 0)
            abort();
        uint8_t keys[2];
        int n = x1_codes(cp, keys);
        if (n < 0 || n > 2 || (cp < 0x80 && (n != 1 || keys[0] != cp)))
            abort();
        i += (size_t)len;
    }
    // The whole text: a fault lies inside it, on a line no later than the
    // text has.
    size_t keys = 0;
    struct text_fault f;
    if (!text_keys(ENCODING_UTF8, data, size, count_key, &keys, &f)) {
        size_t lines = 1;
        for (size_t i = 0; i < size; i++)
            lines += data[i] == 0x0A;
        if (f.line < 1 || f.line > lines || f.column < 1 || f.column > size)
            abort();
    } else if (keys > size) {
        abort(); // a character of one byte types one key, of two to four bytes at most two
    }
    // The same bytes as Shift_JIS: a character of one byte types one key,
    // of two bytes at most two.
    keys = 0;
    if (text_keys(ENCODING_SJIS, data, size, count_key, &keys, &f) && keys > size)
        abort();
    return 0;
}
