// SPDX-License-Identifier: GPL-2.0-or-later
// Key files in UTF-8: each character as the X1 key or keys that type it.
#pragma once

#include <cstddef>
#include <cstdint>

enum encoding { ENCODING_RAW, ENCODING_UTF8 };

// Decodes the UTF-8 character at p, of which n bytes are left. Returns its
// length with the code point in *cp, or 0 for a sequence that is not UTF-8:
// a stray or missing continuation byte, an overlong form, a surrogate or a
// code point past U+10FFFF.
int utf8_decode(const uint8_t *p, size_t n, uint32_t *cp);

// The X1 codes that type code point cp into keys: ASCII as itself, the yen
// sign and overline as 0x5C and 0x7E, half-width katakana as 0xA1-0xDF, and
// the full-width forms of these, full-width katakana and hiragana folded to
// half-width (a voiced kana as the kana and its mark). Returns how many
// codes (1 or 2), or 0 for a character the X1 has no key for.
int x1_codes(uint32_t cp, uint8_t keys[2]);

// Where a text stops being typeable.
struct text_fault {
    size_t line, column; // from 1; the column counts characters
    uint32_t cp;         // the character, or the first byte of bad UTF-8
    int invalid;         // 1: not UTF-8
};

// Walks the UTF-8 text as DOS text: a byte-order mark at the start is
// skipped, every carriage return dropped, a line feed goes out as a carriage
// return and Ctrl-Z ends the text. Calls key(code, arg) for each X1 key in
// order, and stops early when it returns 0. Returns 1 when the walk reached
// the end or key stopped it, or 0 at the first character that cannot be
// typed, described in *fault (key is not called for anything from it on).
int utf8_keys(const uint8_t *text, size_t n, int (*key)(uint8_t code, void *arg), void *arg,
              struct text_fault *fault);

// Walks the text as utf8_keys does, sending nothing, and calls fault(it, arg)
// for every character that cannot be typed, in order. Returns 1 when there
// was none.
int utf8_faults(const uint8_t *text, size_t n, int (*fault)(const struct text_fault *f, void *arg), void *arg);
