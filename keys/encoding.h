// SPDX-License-Identifier: GPL-2.0-or-later
// Key files in UTF-8 or Shift_JIS: each character as the X1 key or keys
// that type it.
#pragma once

#include <cstddef>
#include <cstdint>

enum encoding { ENCODING_RAW, ENCODING_UTF8, ENCODING_SJIS };

// Decodes the UTF-8 character at p, of which n bytes are left. Returns its
// length with the code point in *cp, or 0 for a sequence that is not UTF-8:
// a stray or missing continuation byte, an overlong form, a surrogate or a
// code point past U+10FFFF.
int utf8_decode(const uint8_t *p, size_t n, uint32_t *cp);

// What sjis_decode gives for a character of Shift_JIS that the X1 cannot
// type: no code point that x1_codes knows.
constexpr uint32_t SJIS_NO_KEY = 0xFFFFFFFF;

// Decodes the Shift_JIS character at p, of which n bytes are left, as Windows
// (code page 932) writes it. Returns its length, 1 or 2, with in *cp the
// code point of a character that the X1 has (ASCII, half-width kana, and the
// full-width letters, digits, signs, kana and kana punctuation of JIS X 0208)
// or SJIS_NO_KEY for any other; or 0 for bytes that are not Shift_JIS: a lead
// byte without its trail byte, or 0x80, 0xA0 and 0xFD-0xFF alone.
int sjis_decode(const uint8_t *p, size_t n, uint32_t *cp);

// The X1 codes that type code point cp into keys: ASCII as itself, the yen
// sign and overline as 0x5C and 0x7E, half-width katakana as 0xA1-0xDF, and
// the full-width forms of these, full-width katakana and hiragana folded to
// half-width (a voiced kana as the kana and its mark). Returns how many
// codes (1 or 2), or 0 for a character the X1 has no key for.
int x1_codes(uint32_t cp, uint8_t keys[2]);

// Where a text stops being typeable.
struct text_fault {
    size_t line, column; // from 1; the column counts characters
    uint32_t cp;         // UTF-8: the character, or the first byte of bad
                         // UTF-8; Shift_JIS: the character's one or two bytes
                         // as a number (0x889F), or the bad byte
    int invalid;         // 1: not UTF-8 (not Shift_JIS)
};

// Called for each X1 key of a text with the place of the character that
// types it (a line's RETURN: the place of its line feed); 0 stops the walk.
typedef int (*text_key_fn)(uint8_t code, size_t line, size_t column, void *arg);

// Walks the text, in UTF-8 or Shift_JIS, as DOS text: a UTF-8 byte-order
// mark at the start is skipped, every carriage return dropped, a line feed
// goes out as a carriage return and Ctrl-Z ends the text. Calls key for each
// X1 key in order, and stops early when it returns 0. Returns 1 when the walk
// reached the end or key stopped it, or 0 at the first character that cannot
// be typed, described in *fault (key is not called for anything from it on).
int text_keys(enum encoding enc, const uint8_t *text, size_t n, text_key_fn key, void *arg,
              struct text_fault *fault);

// Walks the text as text_keys does, sending nothing, and calls fault(it, arg)
// for every character that cannot be typed, in order. Returns 1 when there
// was none.
int text_faults(enum encoding enc, const uint8_t *text, size_t n,
                int (*fault)(const struct text_fault *f, void *arg), void *arg);

// 1 when the text, up to a Ctrl-Z, is all UTF-8 and holds a character beyond
// ASCII: a listing that was meant to be read as UTF-8.
int looks_utf8(const uint8_t *text, size_t n);
