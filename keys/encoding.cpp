// SPDX-License-Identifier: GPL-2.0-or-later
#include "keys/encoding.h"

int utf8_decode(const uint8_t *p, size_t n, uint32_t *cp)
{
    uint8_t b = p[0];
    *cp = b;
    if (b < 0x80)
        return 1;
    int len;
    uint8_t lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0; // overlong below U+0800
        if (b == 0xED)
            hi = 0x9F; // surrogates U+D800-U+DFFF
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90; // overlong below U+10000
        if (b == 0xF4)
            hi = 0x8F; // past U+10FFFF
    } else
        return 0; // a continuation byte, an overlong lead (C0, C1) or F5-FF
    if (n < (size_t)len || p[1] < lo || p[1] > hi)
        return 0;
    uint32_t v = b & (0x7F >> len);
    for (int i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        v = v << 6 | (p[i] & 0x3F);
    }
    *cp = v;
    return len;
}

// JIS X 0208's row 1, cells 1-94 (Shift_JIS 0x8140-0x819E), as code page
// 932 reads them: the signs that the X1 has a key for, 0 for the others.
static const uint16_t jis_row1[94] = {
    0x3000, 0x3001, 0x3002, 0xFF0C, 0xFF0E, 0x30FB, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF01, // 　、。，．・：；？！
    0x309B, 0x309C, 0,      0xFF40, 0,      0xFF3E, 0xFFE3, 0xFF3F, 0,      0,      // ゛゜´｀¨＾￣＿ヽヾ
    0,      0,      0,      0,      0,      0,      0,      0x30FC, 0,      0,      // ゝゞ〃仝々〆〇ー―‐
    0xFF0F, 0xFF3C, 0xFF5E, 0,      0xFF5C, 0,      0,      0,      0,      0,      // ／＼～∥｜…‥‘’“
    0,      0xFF08, 0xFF09, 0,      0,      0xFF3B, 0xFF3D, 0xFF5B, 0xFF5D, 0,      // ”（）〔〕［］｛｝〈
    0,      0,      0,      0x300C, 0x300D, 0,      0,      0,      0,      0xFF0B, // 〉《》「」『』【】＋
    0xFF0D, 0,      0,      0,      0xFF1D, 0,      0xFF1C, 0xFF1E, 0,      0,      // －±×÷＝≠＜＞≦≧
    0,      0,      0,      0,      0,      0,      0,      0,      0xFFE5, 0xFF04, // ∞∴♂♀°′″℃￥＄
    0,      0,      0xFF05, 0xFF03, 0xFF06, 0xFF0A, 0xFF20, 0,      0,      0,      // ￠￡％＃＆＊＠§☆★
    0,      0,      0,      0,                                                      // ○●◎◇
};

// The code point of JIS X 0208 row and cell, where the X1 has the character.
static uint32_t jis_char(unsigned row, unsigned cell)
{
    if (row == 1 && jis_row1[cell - 1])
        return jis_row1[cell - 1];
    if (row == 3 && cell >= 16 && cell <= 25) // full-width digits
        return 0xFF10 + (cell - 16);
    if (row == 3 && cell >= 33 && cell <= 58) // full-width capitals
        return 0xFF21 + (cell - 33);
    if (row == 3 && cell >= 65 && cell <= 90) // full-width small letters
        return 0xFF41 + (cell - 65);
    if (row == 4 && cell <= 83) // hiragana
        return 0x3041 + (cell - 1);
    if (row == 5 && cell <= 86) // katakana
        return 0x30A1 + (cell - 1);
    return SJIS_NO_KEY;
}

int sjis_decode(const uint8_t *p, size_t n, uint32_t *cp)
{
    uint8_t b = p[0];
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
        // ASCII, with 0x5C and 0x7E the yen and overline that the X1 has
        // there too, and half-width katakana.
        *cp = b < 0x80 ? b : 0xFF61 + (b - 0xA1);
        return 1;
    }
    *cp = b;
    if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) || n < 2)
        return 0;
    uint8_t t = p[1];
    if (t < 0x40 || t == 0x7F || t > 0xFC)
        return 0;
    uint16_t code = (uint16_t)(b << 8 | t);
    // Code page 932's full-width apostrophe and quotation mark, outside
    // JIS X 0208, each at two places.
    if (code == 0xFA56 || code == 0xEEFB) {
        *cp = 0xFF07;
        return 2;
    }
    if (code == 0xFA57 || code == 0xEEFC) {
        *cp = 0xFF02;
        return 2;
    }
    // A lead byte holds two rows: the trail byte's half says which.
    unsigned row = (b <= 0x9F ? b - 0x81u : b - 0xC1u) * 2 + 1;
    unsigned cell = t < 0x7F ? t - 0x3Fu : t - 0x40u;
    if (t >= 0x9F) {
        row++;
        cell = t - 0x9Eu;
    }
    *cp = row <= 94 ? jis_char(row, cell) : SJIS_NO_KEY;
    return 2;
}

// Full-width katakana U+30A1 to U+30FA as half-width X1 codes: the kana's
// code, and 1 for a voiced (with 0xDE) or 2 for a semi-voiced (with 0xDF)
// one. The small kana that JIS X 0201 lacks (ヮ ヵ ヶ) and the old ヰ ヱ fold
// to the nearest kana it has, as half-width conversions do.
static const uint8_t katakana[90][2] = {
    { 0xA7, 0 }, { 0xB1, 0 }, { 0xA8, 0 }, { 0xB2, 0 }, { 0xA9, 0 }, { 0xB3, 0 }, // ァアィイゥウ
    { 0xAA, 0 }, { 0xB4, 0 }, { 0xAB, 0 }, { 0xB5, 0 },                           // ェエォオ
    { 0xB6, 0 }, { 0xB6, 1 }, { 0xB7, 0 }, { 0xB7, 1 }, { 0xB8, 0 }, { 0xB8, 1 }, // カガキギクグ
    { 0xB9, 0 }, { 0xB9, 1 }, { 0xBA, 0 }, { 0xBA, 1 },                           // ケゲコゴ
    { 0xBB, 0 }, { 0xBB, 1 }, { 0xBC, 0 }, { 0xBC, 1 }, { 0xBD, 0 }, { 0xBD, 1 }, // サザシジスズ
    { 0xBE, 0 }, { 0xBE, 1 }, { 0xBF, 0 }, { 0xBF, 1 },                           // セゼソゾ
    { 0xC0, 0 }, { 0xC0, 1 }, { 0xC1, 0 }, { 0xC1, 1 }, { 0xAF, 0 }, { 0xC2, 0 }, // タダチヂッツ
    { 0xC2, 1 }, { 0xC3, 0 }, { 0xC3, 1 }, { 0xC4, 0 }, { 0xC4, 1 },              // ヅテデトド
    { 0xC5, 0 }, { 0xC6, 0 }, { 0xC7, 0 }, { 0xC8, 0 }, { 0xC9, 0 },              // ナニヌネノ
    { 0xCA, 0 }, { 0xCA, 1 }, { 0xCA, 2 }, { 0xCB, 0 }, { 0xCB, 1 }, { 0xCB, 2 }, // ハバパヒビピ
    { 0xCC, 0 }, { 0xCC, 1 }, { 0xCC, 2 }, { 0xCD, 0 }, { 0xCD, 1 }, { 0xCD, 2 }, // フブプヘベペ
    { 0xCE, 0 }, { 0xCE, 1 }, { 0xCE, 2 },                                        // ホボポ
    { 0xCF, 0 }, { 0xD0, 0 }, { 0xD1, 0 }, { 0xD2, 0 }, { 0xD3, 0 },              // マミムメモ
    { 0xAC, 0 }, { 0xD4, 0 }, { 0xAD, 0 }, { 0xD5, 0 }, { 0xAE, 0 }, { 0xD6, 0 }, // ャヤュユョヨ
    { 0xD7, 0 }, { 0xD8, 0 }, { 0xD9, 0 }, { 0xDA, 0 }, { 0xDB, 0 },              // ラリルレロ
    { 0xDC, 0 }, { 0xDC, 0 }, { 0xB2, 0 }, { 0xB4, 0 }, { 0xA6, 0 }, { 0xDD, 0 }, // ヮワヰヱヲン
    { 0xB3, 1 }, { 0xB6, 0 }, { 0xB9, 0 }, { 0xDC, 1 }, { 0xB2, 1 }, { 0xB4, 1 }, // ヴヵヶヷヸヹ
    { 0xA6, 1 },                                                                  // ヺ
};

static int one(uint8_t code, uint8_t keys[2])
{
    keys[0] = code;
    return 1;
}

int x1_codes(uint32_t cp, uint8_t keys[2])
{
    if (cp < 0x80)
        return one((uint8_t)cp, keys);
    if (cp >= 0xFF61 && cp <= 0xFF9F) // half-width katakana
        return one((uint8_t)(0xA1 + (cp - 0xFF61)), keys);
    if (cp >= 0xFF01 && cp <= 0xFF5E) // full-width ASCII
        return one((uint8_t)(cp - 0xFEE0), keys);
    if (cp >= 0x3041 && cp <= 0x3096) // hiragana, typed as katakana
        cp += 0x60;
    if (cp >= 0x30A1 && cp <= 0x30FA) {
        const uint8_t *k = katakana[cp - 0x30A1];
        keys[0] = k[0];
        if (k[1] == 0)
            return 1;
        keys[1] = k[1] == 1 ? 0xDE : 0xDF;
        return 2;
    }
    switch (cp) {
    case 0x00A5: // ¥
    case 0xFFE5: // ￥
        return one(0x5C, keys);
    case 0x203E: // ‾
    case 0xFFE3: // ￣
        return one(0x7E, keys);
    case 0x3000: // ideographic space
        return one(0x20, keys);
    case 0x3002: // 。
        return one(0xA1, keys);
    case 0x300C: // 「
        return one(0xA2, keys);
    case 0x300D: // 」
        return one(0xA3, keys);
    case 0x3001: // 、
        return one(0xA4, keys);
    case 0x30FB: // ・
        return one(0xA5, keys);
    case 0x30FC: // ー
        return one(0xB0, keys);
    case 0x3099: // combining voiced mark
    case 0x309B: // ゛
        return one(0xDE, keys);
    case 0x309A: // combining semi-voiced mark
    case 0x309C: // ゜
        return one(0xDF, keys);
    default:
        return 0;
    }
}

// One character of the text at p: its length (0: bad bytes) and the code
// point, in the text's encoding.
static int decode(enum encoding enc, const uint8_t *p, size_t n, uint32_t *cp)
{
    return enc == ENCODING_SJIS ? sjis_decode(p, n, cp) : utf8_decode(p, n, cp);
}

// The walk of text_keys: at a character that cannot be typed, calls
// fault(it, arg) and goes on past it while that returns 1.
static int walk(enum encoding enc, const uint8_t *text, size_t n, text_key_fn key, void *arg,
                int (*fault)(const struct text_fault *f, void *arg), void *fault_arg)
{
    size_t i = 0, line = 1, column = 0;
    int clean = 1;
    if (enc == ENCODING_UTF8 && n >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF)
        i = 3;
    while (i < n) {
        uint32_t cp;
        int len = decode(enc, text + i, n - i, &cp);
        if (len && cp == 0x0D) {
            i += (size_t)len; // dropped, in no column
            continue;
        }
        column++;
        uint8_t keys[2];
        int count = len ? x1_codes(cp, keys) : 0;
        if (count == 0) {
            // A Shift_JIS character is named by its bytes (only a
            // two-byte one can lack a key).
            uint32_t shown = len == 0 ? text[i] : enc == ENCODING_SJIS ? (uint32_t)(text[i] << 8 | text[i + 1]) : cp;
            struct text_fault f = { line, column, shown, len == 0 };
            clean = 0;
            if (!fault(&f, fault_arg))
                return 0;
            i += len ? (size_t)len : 1; // bad bytes are passed one at a time
            continue;
        }
        i += (size_t)len;
        if (cp == 0x1A)
            break;
        for (int k = 0; k < count; k++)
            if (clean && key && !key(cp == 0x0A ? 0x0D : keys[k], line, column, arg))
                return 1;
        if (cp == 0x0A) {
            line++;
            column = 0;
        }
    }
    return clean;
}

static int keep_first(const struct text_fault *f, void *arg)
{
    *(struct text_fault *)arg = *f;
    return 0;
}

int text_keys(enum encoding enc, const uint8_t *text, size_t n, text_key_fn key, void *arg,
              struct text_fault *fault)
{
    return walk(enc, text, n, key, arg, keep_first, fault);
}

int text_faults(enum encoding enc, const uint8_t *text, size_t n,
                int (*fault)(const struct text_fault *f, void *arg), void *arg)
{
    return walk(enc, text, n, nullptr, nullptr, fault, arg);
}

int looks_utf8(const uint8_t *text, size_t n)
{
    int beyond = 0;
    for (size_t i = 0; i < n && text[i] != 0x1A;) {
        uint32_t cp;
        int len = utf8_decode(text + i, n - i, &cp);
        if (len == 0)
            return 0;
        beyond |= cp >= 0x80;
        i += (size_t)len;
    }
    return beyond;
}
