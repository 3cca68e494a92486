// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 listings as X1 keys: the mapping, the DOS text rules, and where a
// text that cannot be typed is caught.
#include "keys/encoding.h"

#include <gtest/gtest.h>

#include <string>

static int collect(uint8_t code, void *arg)
{
    static_cast<std::string *>(arg)->push_back((char)code);
    return 1;
}

// The keys of text, or "line:column:U+XXXX" / "line:column:byte XX" at its
// first fault.
static std::string keys_of(const std::string &text)
{
    std::string keys;
    struct text_fault f;
    if (utf8_keys((const uint8_t *)text.data(), text.size(), collect, &keys, &f))
        return keys;
    char buf[64];
    snprintf(buf, sizeof buf, f.invalid ? "%zu:%zu:byte %02X" : "%zu:%zu:U+%04X", f.line, f.column, (unsigned)f.cp);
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
    auto two = [](uint8_t code, void *arg) {
        auto *k = static_cast<std::string *>(arg);
        k->push_back((char)code);
        return k->size() < 2 ? 1 : 0;
    };
    struct text_fault f;
    std::string text = "ABCD";
    EXPECT_EQ(utf8_keys((const uint8_t *)text.data(), text.size(), two, &keys, &f), 1);
    EXPECT_EQ(keys, "AB");

    keys.clear();
    text = "AB漢CD";
    EXPECT_EQ(utf8_keys((const uint8_t *)text.data(), text.size(), collect, &keys, &f), 0);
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
