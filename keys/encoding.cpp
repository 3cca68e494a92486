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

// The walk of utf8_keys: at a character that cannot be typed, calls
// fault(it, arg) and goes on past it while that returns 1.
static int walk(const uint8_t *text, size_t n, int (*key)(uint8_t code, void *arg), void *arg,
                int (*fault)(const struct text_fault *f, void *arg), void *fault_arg)
{
    size_t i = 0, line = 1, column = 0;
    int clean = 1;
    if (n >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF)
        i = 3;
    while (i < n) {
        uint32_t cp;
        int len = utf8_decode(text + i, n - i, &cp);
        column++;
        uint8_t keys[2];
        int count = len ? x1_codes(cp, keys) : 0;
        if (count == 0) {
            struct text_fault f = { line, column, len ? cp : text[i], len == 0 };
            clean = 0;
            if (!fault(&f, fault_arg))
                return 0;
            i += len ? (size_t)len : 1; // bad UTF-8 is passed a byte at a time
            continue;
        }
        i += (size_t)len;
        if (cp == 0x1A)
            break;
        if (cp == 0x0D)
            continue;
        if (cp == 0x0A) {
            keys[0] = 0x0D;
            line++;
            column = 0;
        }
        for (int k = 0; k < count; k++)
            if (clean && key && !key(keys[k], arg))
                return 1;
    }
    return clean;
}

static int keep_first(const struct text_fault *f, void *arg)
{
    *(struct text_fault *)arg = *f;
    return 0;
}

int utf8_keys(const uint8_t *text, size_t n, int (*key)(uint8_t code, void *arg), void *arg,
              struct text_fault *fault)
{
    return walk(text, n, key, arg, keep_first, fault);
}

int utf8_faults(const uint8_t *text, size_t n, int (*fault)(const struct text_fault *f, void *arg), void *arg)
{
    return walk(text, n, nullptr, nullptr, fault, arg);
}
