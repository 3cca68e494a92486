// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 listings as X1 keys: the mapping, the DOS text rules, and where a
// text that cannot be typed is caught.
#include "keys/encoding.h"
#include "tests/sjis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

static int collect(uint8_t code, size_t, size_t, void *arg)
{
    static_cast<std::string *>(arg)->push_back((char)code);
    return 1;
}

// The keys of text, or "line:column:U+XXXX" ("line:column:XXXX", the
// bytes, in Shift_JIS) / "line:column:byte XX" at its first fault.
static std::string keys_of(const std::string &text, enum encoding enc = ENCODING_UTF8)
{
    std::string keys;
    struct text_fault f;
    if (text_keys(enc, (const uint8_t *)text.data(), text.size(), collect, &keys, &f))
        return keys;
    char buf[64];
    snprintf(buf, sizeof buf,
             f.invalid ? "%zu:%zu:byte %02X" : enc == ENCODING_SJIS ? "%zu:%zu:%04X" : "%zu:%zu:U+%04X", f.line,
             f.column, (unsigned)f.cp);
    return buf;
}

TEST(Utf8, CharactersBecomeTheirX1Keys)
{
    const struct {
        const char *name, *text, *keys;
    } cases[] = {
        { "ascii", "PRINT 1", "PRINT 1" },
        { "controls and DEL as themselves", "\t\x01\x7f", "\t\x01\x7f" },
        { "yen sign and overline", "\u00a5\u203e", "\x5c\x7e" },
        { "backslash and tilde stay", "\\~", "\x5c\x7e" },
        { "half-width kana, first and last", "\uff61\uff9f", "\xa1\xdf" },
        { "half-width game over", "ｹﾞｰﾑｵｰﾊﾞｰ", "\xb9\xde\xb0\xd1\xb5\xb0\xca\xde\xb0" },
        { "full-width katakana", "アイウエオン", "\xb1\xb2\xb3\xb4\xb5\xdd" },
        { "voiced and semi-voiced as two keys", "ガパヴ", "\xb6\xde\xca\xdf\xb3\xde" },
        { "small kana", "ァッャュョ", "\xa7\xaf\xac\xad\xae" },
        { "ヲ and the kana JIS X 0201 lacks", "ヲヵヶヮ", "\xa6\xb6\xb9\xdc" },
        { "hiragana folded to katakana", "がぱをん", "\xb6\xde\xca\xdf\xa6\xdd" },
        { "kana punctuation", "。「」、・ー", "\xa1\xa2\xa3\xa4\xa5\xb0" },
        { "full-width ASCII", "ＰＲＩＮＴ！～", "PRINT!~" },
        { "full-width yen, macron and space", "\uffe5\uffe3\u3000", "\x5c\x7e " },
        { "voiced marks, spacing and combining", "\u309b\u309c\u30ab\u3099", "\xde\xdf\xb6\xde" },
        { "a byte-order mark at the start is skipped", "\xef\xbb\xbf" "A", "A" },
        { "CR dropped, LF as CR", "10 A\r\n20 B\n", "10 A\r20 B\r" },
        { "Ctrl-Z ends the text, unchecked after it", "A\x1a\xff漢", "A" },
        { "empty", "", "" },
        // Faults: the first one, by line and column (in characters).
        { "kanji", "10 PRINT\n20 漢字\n", "2:4:U+6F22" },
        { "emoji", "\U0001F600", "1:1:U+1F600" },
        { "a byte-order mark later is no key", "A\xef\xbb\xbf", "1:2:U+FEFF" },
        { "latin-1 letter", "caf\u00e9", "1:4:U+00E9" },
        { "ヽ has no code", "ヽ", "1:1:U+30FD" },
        { "lone continuation byte", "A\x80", "1:2:byte 80" },
        { "truncated sequence", "AB\xe3\x82", "1:3:byte E3" },
        { "truncated, then ASCII", "\xe3\x82" "A", "1:1:byte E3" },
        { "overlong two bytes", "\xc0\xaf", "1:1:byte C0" },
        { "overlong three bytes", "\xe0\x80\xaf", "1:1:byte E0" },
        { "overlong four bytes", "\xf0\x80\x80\xaf", "1:1:byte F0" },
        { "surrogate", "\xed\xa0\x80", "1:1:byte ED" },
        { "past U+10FFFF", "\xf4\x90\x80\x80", "1:1:byte F4" },
        { "F5 lead", "\xf5\x80\x80\x80", "1:1:byte F5" },
        { "the bad character comes last", "10 A\n20 B\n30 C\xe2\x82\xac", "3:5:U+20AC" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(keys_of(c.text), std::string(c.keys)) << c.name;
}

// Every kana with a mark, full-width katakana and hiragana: the plain kana's
// JIS X 0201 code, then the voiced (0xDE) or semi-voiced (0xDF) mark.
TEST(Utf8, EveryVoicedAndSemiVoicedKanaIsItsKanaAndItsMark)
{
    const struct {
        const char *katakana, *hiragana; // "" where there is none
        uint8_t code, mark;
    } cases[] = {
        { "ガ", "が", 0xB6, 0xDE }, { "ギ", "ぎ", 0xB7, 0xDE }, { "グ", "ぐ", 0xB8, 0xDE }, { "ゲ", "げ", 0xB9, 0xDE },
        { "ゴ", "ご", 0xBA, 0xDE }, { "ザ", "ざ", 0xBB, 0xDE }, { "ジ", "じ", 0xBC, 0xDE }, { "ズ", "ず", 0xBD, 0xDE },
        { "ゼ", "ぜ", 0xBE, 0xDE }, { "ゾ", "ぞ", 0xBF, 0xDE }, { "ダ", "だ", 0xC0, 0xDE }, { "ヂ", "ぢ", 0xC1, 0xDE },
        { "ヅ", "づ", 0xC2, 0xDE }, { "デ", "で", 0xC3, 0xDE }, { "ド", "ど", 0xC4, 0xDE }, { "バ", "ば", 0xCA, 0xDE },
        { "ビ", "び", 0xCB, 0xDE }, { "ブ", "ぶ", 0xCC, 0xDE }, { "ベ", "べ", 0xCD, 0xDE }, { "ボ", "ぼ", 0xCE, 0xDE },
        { "パ", "ぱ", 0xCA, 0xDF }, { "ピ", "ぴ", 0xCB, 0xDF }, { "プ", "ぷ", 0xCC, 0xDF }, { "ペ", "ぺ", 0xCD, 0xDF },
        { "ポ", "ぽ", 0xCE, 0xDF }, { "ヴ", "ゔ", 0xB3, 0xDE }, { "ヷ", "", 0xDC, 0xDE },     { "ヸ", "", 0xB2, 0xDE },
        { "ヹ", "", 0xB4, 0xDE },   { "ヺ", "", 0xA6, 0xDE },
    };
    for (const auto &c : cases) {
        const std::string want = { (char)c.code, (char)c.mark };
        EXPECT_EQ(keys_of(c.katakana), want) << c.katakana;
        if (c.hiragana[0]) {
            EXPECT_EQ(keys_of(c.hiragana), want) << c.hiragana;
        }
    }
}

// The key callback stops the walk, as a stop request does, and nothing after
// the first fault is passed on: a text is all or nothing.
TEST(Utf8, WalkStopsWhenAskedAndPassesNothingPastAFault)
{
    std::string keys;
    auto two = [](uint8_t code, size_t, size_t, void *arg) {
        auto *k = static_cast<std::string *>(arg);
        k->push_back((char)code);
        return k->size() < 2 ? 1 : 0;
    };
    struct text_fault f;
    std::string text = "ABCD";
    EXPECT_EQ(text_keys(ENCODING_UTF8, (const uint8_t *)text.data(), text.size(), two, &keys, &f), 1);
    EXPECT_EQ(keys, "AB");

    keys.clear();
    text = "AB漢CD";
    EXPECT_EQ(text_keys(ENCODING_UTF8, (const uint8_t *)text.data(), text.size(), collect, &keys, &f), 0);
    EXPECT_EQ(keys, "AB") << "the keys before the fault, from a walk that checks and sends at once";
}

// Every code point from U+0000 to U+10FFFF: an X1 key for exactly the
// characters the X1 has, and no more than two keys for any.
TEST(Utf8, OnlyTheX1sCharactersHaveCodes)
{
    unsigned with_codes = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
        uint8_t keys[2];
        int n = x1_codes(cp, keys);
        ASSERT_LE(n, 2);
        if (n == 0)
            continue;
        with_codes++;
        if (cp < 0x80) {
            EXPECT_EQ(keys[0], cp);
        } else {
            EXPECT_TRUE(keys[0] == 0x20 || keys[0] == 0x5C || keys[0] == 0x7E || (keys[0] >= 0x21 && keys[0] < 0x7F) ||
                        (keys[0] >= 0xA1 && keys[0] <= 0xDF))
                << std::hex << cp;
        }
        if (n == 2) {
            EXPECT_TRUE(keys[1] == 0xDE || keys[1] == 0xDF) << std::hex << cp;
        }
    }
    // 128 ASCII, 2 + 2 yen and overline forms, 63 half-width kana, 94
    // full-width ASCII, the ideographic space, 90 katakana, 86 hiragana, 6
    // kana punctuation and 4 voiced marks.
    EXPECT_EQ(with_codes, 128u + 4 + 63 + 94 + 1 + 90 + 86 + 6 + 4);
}

// Each key comes with the place of the character that types it: line and
// column from 1, the column in characters, a RETURN at its line feed.
TEST(Text, EachKeyComesWithItsPlace)
{
    const struct {
        const char *name;
        enum encoding enc;
        std::string text;
        const char *places;
    } cases[] = {
        { "lines and columns", ENCODING_UTF8, "AB\r\nC", "41@1:1 42@1:2 0D@1:3 43@2:1" },
        { "a byte-order mark takes no column", ENCODING_UTF8, "\xef\xbb\xbf" "A", "41@1:1" },
        { "two keys of one character share its place", ENCODING_UTF8, "ガA", "B6@1:1 DE@1:1 41@1:2" },
        { "a column counts characters, not bytes", ENCODING_UTF8, "あいA", "B1@1:1 B2@1:2 41@1:3" },
        { "Shift_JIS the same", ENCODING_SJIS, sjis("ガA\nい"), "B6@1:1 DE@1:1 41@1:2 0D@1:3 B2@2:1" },
    };
    for (const auto &c : cases) {
        if (c.enc == ENCODING_SJIS && !sjis_available())
            continue;
        std::string got;
        struct text_fault f;
        auto place = [](uint8_t code, size_t line, size_t column, void *arg) {
            char buf[32];
            snprintf(buf, sizeof buf, "%s%02X@%zu:%zu", static_cast<std::string *>(arg)->empty() ? "" : " ",
                     code, line, column);
            *static_cast<std::string *>(arg) += buf;
            return 1;
        };
        EXPECT_EQ(text_keys(c.enc, (const uint8_t *)c.text.data(), c.text.size(), place, &got, &f), 1) << c.name;
        EXPECT_EQ(got, c.places) << c.name;
    }
}

// A Shift_JIS listing types as the same text in UTF-8 does, and its faults
// name the character by its bytes.
TEST(Sjis, ListingsBecomeTheirX1Keys)
{
    if (!sjis_available())
        GTEST_SKIP() << "no Shift_JIS converter here";
    const struct {
        const char *name;
        std::string text;
        const char *keys;
    } cases[] = {
        { "ascii, yen and overline as the bytes", "PRINT \\~", "PRINT \\~" },
        { "half-width kana as themselves", "\xb1\xdd\xa1\xdf", "\xb1\xdd\xa1\xdf" },
        { "full-width kana folded, voiced as two keys", sjis("ガッコウ　がっこう"), "\xb6\xde\xaf\xba\xb3 \xb6\xde\xaf\xba\xb3" },
        { "full-width ASCII and kana punctuation", sjis("ＲＵＮ！「。」"), "RUN!\xa2\xa1\xa3" },
        { "CR dropped, LF as CR, Ctrl-Z ends", "A\r\nB\x1a\x88\x9f", "A\rB" },
        { "no byte-order mark is skipped", "\xef\xbb\xbf", "1:1:EFBB" },
        { "kanji", "10 " + sjis("漢"), "1:4:8ABF" },
        { "a lead byte at the end", "AB\x82", "1:3:byte 82" },
        { "a lead byte with a bad trail byte", "\x82\x20", "1:1:byte 82" },
        { "0x80 alone", "\x80", "1:1:byte 80" },
        { "0xA0 alone", "\xa0", "1:1:byte A0" },
        { "0xFD alone", "\xfd", "1:1:byte FD" },
        { "a user-defined character", "\xf0\x40", "1:1:F040" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(keys_of(c.text, ENCODING_SJIS), std::string(c.keys)) << c.name;
}

static std::string utf8_of(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | cp >> 6);
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xE0 | cp >> 12);
        s += (char)(0x80 | (cp >> 6 & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
    return s;
}

// The keys of text, or "fault".
static std::string keys_or_fault(const std::string &text, enum encoding enc)
{
    std::string keys;
    struct text_fault f;
    return text_keys(enc, (const uint8_t *)text.data(), text.size(), collect, &keys, &f) ? keys : "fault";
}

// Against the C library's code page 932, both ways: every Shift_JIS
// character types what its code point types in UTF-8, and every character
// the X1 has that code page 932 can write comes through.
TEST(Sjis, AgreesWithTheCodePageBothWays)
{
    int ok;
    iconv_text("CP932", "UTF-8", "A", &ok);
    if (!ok)
        GTEST_SKIP() << "the C library has no CP932";
    unsigned with_keys = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; lead++) {
        if (lead > 0x9F && lead < 0xE0)
            continue;
        for (unsigned trail = 0x40; trail <= 0xFC; trail++) {
            if (trail == 0x7F)
                continue;
            std::string bytes = { (char)lead, (char)trail };
            std::string got = keys_or_fault(bytes, ENCODING_SJIS);
            with_keys += got != "fault";
            std::string utf8 = iconv_text("CP932", "UTF-8", bytes, &ok);
            if (!ok)
                continue;
            EXPECT_EQ(got, keys_or_fault(utf8, ENCODING_UTF8)) << std::hex << lead << trail;
        }
    }
    // 92 full-width ASCII in JIS X 0208 and ＇＂ at two places each, ￥ and
    // ￣, the ideographic space, 83 hiragana, 86 katakana, 6 kana
    // punctuation and 2 voiced marks.
    EXPECT_EQ(with_keys, 92u + 4 + 2 + 1 + 83 + 86 + 6 + 2);

    unsigned through = 0;
    for (uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
        uint8_t keys[2];
        if ((cp >= 0xD800 && cp <= 0xDFFF) || x1_codes(cp, keys) == 0)
            continue;
        std::string bytes = iconv_text("UTF-8", "CP932", utf8_of(cp), &ok);
        if (!ok)
            continue;
        EXPECT_EQ(keys_or_fault(bytes, ENCODING_SJIS), keys_or_fault(utf8_of(cp), ENCODING_UTF8)) << std::hex << cp;
        through++;
    }
    EXPECT_GE(through, 63u + 94 + 1 + 83 + 86 + 6);
}

// A raw listing that is really UTF-8 is told apart from ASCII and from
// Shift_JIS.
TEST(Text, LooksUtf8OnlyWithCharactersBeyondAscii)
{
    const struct {
        std::string text;
        int utf8;
    } cases[] = {
        { "10 PRINT 1\n", 0 },      { "10 PRINT \"\xe3\x82\xa2\"\n", 1 }, { sjis("10 PRINT \"ア\"\n"), 0 },
        { "\xb1\xb2", 0 },           { "A\x1a\xe3\x82\xa2", 0 },       { "\xe3\x82\xa2\x1a\xff", 1 },
        { "", 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(looks_utf8((const uint8_t *)c.text.data(), c.text.size()), c.utf8) << c.text;
}
