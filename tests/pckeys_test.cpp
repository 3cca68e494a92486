// SPDX-License-Identifier: GPL-2.0-or-later
// A PC keyboard's keys as the X1's: codes by layout and modifier, the JIS
// kana arrangement, the attribute byte and the game keys.
#include "keys/encoding.h"
#include "keys/pckeys.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cstring>
#include <string>
#include <vector>

// The X1 code of one half-width kana written in UTF-8, by the listing's own
// conversion, so that the kana table is checked against JIS X 0201 apart
// from its hexadecimal.
static uint8_t kana(const char *utf8)
{
    uint32_t cp;
    utf8_decode((const uint8_t *)utf8, std::string(utf8).size(), &cp);
    uint8_t keys[2] = { 0, 0 };
    x1_codes(cp, keys);
    return keys[0];
}

static const struct x1_mods NONE = { 0, 0, 0, 0, 0 };

TEST(PcKeys, CodesByLayoutAndModifier)
{
    const struct x1_mods shift = { 1, 0, 0, 0, 0 }, ctrl = { 0, 1, 0, 0, 0 }, caps = { 0, 0, 0, 1, 0 },
                         caps_shift = { 1, 0, 0, 1, 0 }, graph = { 0, 0, 1, 0, 0 };
    const struct {
        const char *name;
        int keycode;
        enum pc_layout layout;
        const struct x1_mods *m;
        int sends, code, ten, shift;
    } cases[] = {
        { "a letter", KEY_A, LAYOUT_US, &NONE, 1, 'a', 0, 0 },
        { "with CAPS", KEY_A, LAYOUT_US, &caps, 1, 'A', 0, 0 },
        { "with CAPS and Shift", KEY_A, LAYOUT_US, &caps_shift, 1, 'a', 0, 0 },
        { "CAPS leaves a digit", KEY_1, LAYOUT_US, &caps, 1, '1', 0, 0 },
        { "CTRL+C", KEY_C, LAYOUT_US, &ctrl, 1, 0x03, 0, 0 },
        { "CTRL+Z", KEY_Z, LAYOUT_JP, &ctrl, 1, 0x1A, 0, 0 },
        { "ten-key 1", KEY_KP1, LAYOUT_US, &NONE, 1, '1', 1, 0 },
        { "ten-key ENTER", KEY_KPENTER, LAYOUT_US, &NONE, 1, 0x0D, 1, 0 },
        { "ten-key =", KEY_KPEQUAL, LAYOUT_JP, &NONE, 1, '=', 1, 0 },
        { "RETURN", KEY_ENTER, LAYOUT_US, &NONE, 1, 0x0D, 0, 0 },
        { "ESC", KEY_ESC, LAYOUT_US, &NONE, 1, 0x1B, 0, 0 },
        { "SPACE with Shift", KEY_SPACE, LAYOUT_US, &shift, 1, 0x20, 0, 0 },
        { "cursor right", KEY_RIGHT, LAYOUT_US, &NONE, 1, 0x1C, 1, 0 },
        { "cursor down", KEY_DOWN, LAYOUT_US, &NONE, 1, 0x1F, 1, 0 },
        { "HOME", KEY_HOME, LAYOUT_US, &NONE, 1, 0x0B, 1, 0 },
        { "Shift+HOME is CLR", KEY_HOME, LAYOUT_US, &shift, 1, 0x0C, 1, 0 },
        { "End is CLR", KEY_END, LAYOUT_US, &NONE, 1, 0x0C, 1, 0 },
        { "Insert is INS", KEY_INSERT, LAYOUT_US, &NONE, 1, 0x12, 1, 0 },
        { "Delete is DEL", KEY_DELETE, LAYOUT_US, &NONE, 1, 0x08, 1, 0 },
        { "Backspace is DEL", KEY_BACKSPACE, LAYOUT_US, &NONE, 1, 0x08, 1, 0 },
        { "Shift+Backspace is INS", KEY_BACKSPACE, LAYOUT_US, &shift, 1, 0x12, 1, 0 },
        { "Pause is BREAK", KEY_PAUSE, LAYOUT_US, &NONE, 1, 0x13, 1, 0 },
        { "Shift+Pause", KEY_PAUSE, LAYOUT_US, &shift, 1, 0x03, 1, 0 },
        { "F1", KEY_F1, LAYOUT_US, &NONE, 1, 0x71, 1, 0 },
        { "Shift+F1 is F6", KEY_F1, LAYOUT_US, &shift, 1, 0x76, 1, 0 },
        { "F6, SHIFT shown", KEY_F6, LAYOUT_US, &NONE, 1, 0x76, 1, 1 },
        { "F10", KEY_F10, LAYOUT_US, &NONE, 1, 0x7A, 1, 1 },
        { "F11 is no X1 key", KEY_F11, LAYOUT_US, &NONE, 0, 0, 0, 0 },
        { "with GRAPH, nothing yet", KEY_A, LAYOUT_US, &graph, 0, 0, 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t code = 0;
        int ten = -1, shown = -1;
        ASSERT_EQ(pc_key_code(c.keycode, c.layout, c.m, &code, &ten, &shown), c.sends);
        if (!c.sends)
            continue;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(ten, c.ten);
        EXPECT_EQ(shown, c.shift);
    }
}

// With KANA locked, every key of the JIS arrangement, plain and with Shift,
// on a Japanese keyboard; a US one has ｰ and ﾛ on its ` key.
TEST(PcKeys, KanaLockTypesTheJisArrangement)
{
    const struct {
        int keycode;
        const char *plain, *shifted;
    } jis[] = {
        { KEY_1, "ﾇ", "ﾇ" }, { KEY_2, "ﾌ", "ﾌ" }, { KEY_3, "ｱ", "ｧ" }, { KEY_4, "ｳ", "ｩ" }, { KEY_5, "ｴ", "ｪ" },
        { KEY_6, "ｵ", "ｫ" }, { KEY_7, "ﾔ", "ｬ" }, { KEY_8, "ﾕ", "ｭ" }, { KEY_9, "ﾖ", "ｮ" }, { KEY_0, "ﾜ", "ｦ" },
        { KEY_MINUS, "ﾎ", "ﾎ" }, { KEY_EQUAL, "ﾍ", "ﾍ" }, { KEY_YEN, "ｰ", "ｰ" },
        { KEY_Q, "ﾀ", "ﾀ" }, { KEY_W, "ﾃ", "ﾃ" }, { KEY_E, "ｲ", "ｨ" }, { KEY_R, "ｽ", "ｽ" }, { KEY_T, "ｶ", "ｶ" },
        { KEY_Y, "ﾝ", "ﾝ" }, { KEY_U, "ﾅ", "ﾅ" }, { KEY_I, "ﾆ", "ﾆ" }, { KEY_O, "ﾗ", "ﾗ" }, { KEY_P, "ｾ", "ｾ" },
        { KEY_LEFTBRACE, "ﾞ", "ﾞ" }, { KEY_RIGHTBRACE, "ﾟ", "｢" },
        { KEY_A, "ﾁ", "ﾁ" }, { KEY_S, "ﾄ", "ﾄ" }, { KEY_D, "ｼ", "ｼ" }, { KEY_F, "ﾊ", "ﾊ" }, { KEY_G, "ｷ", "ｷ" },
        { KEY_H, "ｸ", "ｸ" }, { KEY_J, "ﾏ", "ﾏ" }, { KEY_K, "ﾉ", "ﾉ" }, { KEY_L, "ﾘ", "ﾘ" },
        { KEY_SEMICOLON, "ﾚ", "ﾚ" }, { KEY_APOSTROPHE, "ｹ", "ｹ" }, { KEY_BACKSLASH, "ﾑ", "｣" },
        { KEY_Z, "ﾂ", "ｯ" }, { KEY_X, "ｻ", "ｻ" }, { KEY_C, "ｿ", "ｿ" }, { KEY_V, "ﾋ", "ﾋ" }, { KEY_B, "ｺ", "ｺ" },
        { KEY_N, "ﾐ", "ﾐ" }, { KEY_M, "ﾓ", "ﾓ" }, { KEY_COMMA, "ﾈ", "､" }, { KEY_DOT, "ﾙ", "｡" },
        { KEY_SLASH, "ﾒ", "･" }, { KEY_RO, "ﾛ", "ﾛ" },
    };
    const struct x1_mods locked = { 0, 0, 0, 0, 1 }, shifted = { 1, 0, 0, 0, 1 };
    for (const auto &k : jis) {
        SCOPED_TRACE(k.plain);
        uint8_t code = 0;
        int ten, shown;
        ASSERT_EQ(pc_key_code(k.keycode, LAYOUT_JP, &locked, &code, &ten, &shown), 1);
        EXPECT_EQ(code, kana(k.plain));
        ASSERT_EQ(pc_key_code(k.keycode, LAYOUT_JP, &shifted, &code, &ten, &shown), 1);
        EXPECT_EQ(code, kana(k.shifted));
    }
    uint8_t code = 0;
    int ten, shown;
    ASSERT_EQ(pc_key_code(KEY_GRAVE, LAYOUT_US, &locked, &code, &ten, &shown), 1);
    EXPECT_EQ(code, kana("ｰ"));
    ASSERT_EQ(pc_key_code(KEY_GRAVE, LAYOUT_US, &shifted, &code, &ten, &shown), 1);
    EXPECT_EQ(code, kana("ﾛ"));
    // The kana lock leaves the keys that type no kana as they are.
    ASSERT_EQ(pc_key_code(KEY_KP5, LAYOUT_JP, &locked, &code, &ten, &shown), 1);
    EXPECT_EQ(code, '5');
}

// The attribute bytes the X1's keyboard sends, as x1-keys.md gives them.
TEST(PcKeys, AttributeBytes)
{
    const struct x1_mods shift = { 1, 0, 0, 0, 0 }, all = { 1, 1, 1, 1, 1 };
    EXPECT_EQ(x1_attribute(&NONE, 0, 1, 0, 0), 0xBF) << "a fresh press";
    EXPECT_EQ(x1_attribute(&shift, 0, 1, 0, 0), 0xBD) << "SHIFT with a letter";
    EXPECT_EQ(x1_attribute(&NONE, 1, 1, 0, 0), 0x3F) << "a ten-key digit, F1";
    EXPECT_EQ(x1_attribute(&NONE, 1, 1, 0, 1), 0x3D) << "F6, as SHIFT+F1";
    EXPECT_EQ(x1_attribute(&NONE, 0, 1, 1, 0), 0x9F) << "a repeat";
    EXPECT_EQ(x1_attribute(&NONE, 0, 0, 0, 0), 0xFF) << "a release";
    EXPECT_EQ(x1_attribute(&shift, 0, 0, 0, 0), 0xFD) << "a release, SHIFT held";
    EXPECT_EQ(x1_attribute(&all, 1, 1, 1, 0), 0x00);
}

TEST(PcKeys, RolesAndGameKeys)
{
    EXPECT_EQ(pc_key_role(KEY_LEFTSHIFT), PC_SHIFT);
    EXPECT_EQ(pc_key_role(KEY_RIGHTCTRL), PC_CTRL);
    EXPECT_EQ(pc_key_role(KEY_LEFTALT), PC_GRAPH);
    EXPECT_EQ(pc_key_role(KEY_CAPSLOCK), PC_CAPS);
    EXPECT_EQ(pc_key_role(KEY_KATAKANAHIRAGANA), PC_KANA);
    EXPECT_EQ(pc_key_role(KEY_SCROLLLOCK), PC_KANA);
    EXPECT_EQ(pc_key_role(KEY_A), PC_KEY);
    EXPECT_EQ(pc_key_role(KEY_YEN), PC_KEY);
    EXPECT_EQ(pc_key_role(KEY_F12), PC_NONE);
    EXPECT_EQ(pc_key_role(KEY_LEFTMETA), PC_NONE);
    // The 24 game keys in the order the X1turbo sends them, the first on the
    // line bit 23: Q W E A D Z X C, the ten-key 7 4 1 8 2 9 6 3, ESC, the
    // main 1, the ten-key - + *, TAB, SPACE, the main RETURN. No other key
    // is one.
    const int wire[24] = { KEY_Q,   KEY_W,   KEY_E,   KEY_A,   KEY_D,       KEY_Z,      KEY_X,          KEY_C,
                           KEY_KP7, KEY_KP4, KEY_KP1, KEY_KP8, KEY_KP2,     KEY_KP9,    KEY_KP6,        KEY_KP3,
                           KEY_ESC, KEY_1,   KEY_KPMINUS, KEY_KPPLUS, KEY_KPASTERISK, KEY_TAB, KEY_SPACE, KEY_ENTER };
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(pc_game_bit(wire[i]), 23 - i) << "game key " << i << " on the line";
    int bits = 0;
    for (int k = 0; k < KEY_CNT; k++)
        bits += pc_game_bit(k) >= 0;
    EXPECT_EQ(bits, 24);
}

// Every printing key's four legends, US and Japanese, plain and shifted, as
// the key tops have them row by row (' ': the key is not there, or types
// nothing so; the Japanese ¥ key and the US \ type 0x5C, the X1's ¥).
TEST(PcKeys, EveryKeyTopOfBothLayouts)
{
    const struct {
        std::vector<int> keys;
        const char *us, *us_shift, *jp, *jp_shift;
    } rows[] = {
        { { KEY_GRAVE, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9, KEY_0, KEY_MINUS, KEY_EQUAL,
            KEY_YEN },
          "`1234567890-= ", "~!@#$%^&*()_+ ", " 1234567890-^\\", " !\"#$%&'() =~|" },
        { { KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O, KEY_P, KEY_LEFTBRACE, KEY_RIGHTBRACE },
          "qwertyuiop[]", "QWERTYUIOP{}", "qwertyuiop@[", "QWERTYUIOP`{" },
        { { KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K, KEY_L, KEY_SEMICOLON, KEY_APOSTROPHE,
            KEY_BACKSLASH },
          "asdfghjkl;'\\", "ASDFGHJKL:\"|", "asdfghjkl;:]", "ASDFGHJKL+*}" },
        { { KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N, KEY_M, KEY_COMMA, KEY_DOT, KEY_SLASH, KEY_RO },
          "zxcvbnm,./ ", "ZXCVBNM<>? ", "zxcvbnm,./\\", "ZXCVBNM<>?_" },
    };
    const struct x1_mods shift = { 1, 0, 0, 0, 0 };
    for (const auto &r : rows) {
        ASSERT_EQ(r.keys.size(), strlen(r.us));
        for (size_t i = 0; i < r.keys.size(); i++) {
            const struct {
                enum pc_layout layout;
                const struct x1_mods *m;
                char top;
            } legends[] = { { LAYOUT_US, &NONE, r.us[i] }, { LAYOUT_US, &shift, r.us_shift[i] },
                            { LAYOUT_JP, &NONE, r.jp[i] }, { LAYOUT_JP, &shift, r.jp_shift[i] } };
            for (const auto &l : legends) {
                SCOPED_TRACE(testing::Message() << "key " << r.keys[i] << (l.layout == LAYOUT_US ? " US" : " JP")
                                                << (l.m == &shift ? " shifted" : "") << ": '" << l.top << "'");
                uint8_t code = 0;
                int ten = -1, shown = -1;
                int sends = pc_key_code(r.keys[i], l.layout, l.m, &code, &ten, &shown);
                EXPECT_EQ(sends, l.top != ' ');
                if (sends && l.top != ' ') {
                    EXPECT_EQ(code, (uint8_t)l.top);
                    EXPECT_EQ(ten, 0);
                    EXPECT_EQ(shown, 0);
                }
            }
        }
    }
}

// The other way: every key a PC keyboard types as an X1 key, on both
// layouts and with every state of Shift, CTRL, CAPS and KANA, comes back
// from its frame as a PC key that types the same frame. (It need not be the
// same key: End and Shift+HOME are both CLR, Delete and Backspace both DEL,
// F6 and Shift+F1 both 0x76 with SHIFT shown.) GRAPH types nothing yet, so
// nothing comes back with it.
TEST(PcKeys, EveryFrameComesBackAsAKeyThatTypesIt)
{
    int frames = 0, same_key = 0;
    for (enum pc_layout layout : { LAYOUT_US, LAYOUT_JP })
        for (int held = 0; held < 16; held++) {
            const struct x1_mods m = { held & 1, held >> 1 & 1, 0, held >> 2 & 1, held >> 3 & 1 };
            for (int k = 0; k < KEY_CNT; k++) {
                uint8_t code;
                int ten, shown;
                if (!pc_key_code(k, layout, &m, &code, &ten, &shown))
                    continue;
                uint8_t attribute = x1_attribute(&m, ten, 1, 0, shown);
                SCOPED_TRACE(testing::Message() << "key " << k << (layout == LAYOUT_US ? " US" : " JP") << " mods "
                                                << held << ": frame " << std::hex << (int)attribute << " "
                                                << (int)code);
                int back = -1, shift = -1;
                ASSERT_EQ(pc_key_for(attribute, code, layout, &back, &shift), 1);
                struct x1_mods again = m;
                again.shift = shift;
                uint8_t code2;
                int ten2, shown2;
                ASSERT_EQ(pc_key_code(back, layout, &again, &code2, &ten2, &shown2), 1) << "key " << back;
                EXPECT_EQ(code2, code) << "key " << back;
                EXPECT_EQ(x1_attribute(&again, ten2, 1, 0, shown2), attribute) << "key " << back;
                frames++;
                same_key += back == k;
            }
        }
    EXPECT_GT(frames, 1000);
    EXPECT_GT(same_key, frames * 9 / 10) << "most keys come back as themselves";

    // A repeat's frame and a plain one come back as the same key.
    int back = -1, shift = -1;
    ASSERT_EQ(pc_key_for(0x9F, 'a', LAYOUT_US, &back, &shift), 1);
    EXPECT_EQ(back, KEY_A);
    EXPECT_EQ(shift, 0);
    // What no PC key types: GRAPH held, the graphic characters, a kana with
    // KANA not locked, a cursor code without TEN.
    const struct {
        uint8_t attribute, code;
    } none[] = { { 0xAF, 'a' }, { 0xBF, 0x7F }, { 0xBF, 0x80 }, { 0xBF, 0xA0 }, { 0xBF, 0xE0 }, { 0xBF, 0xFF },
                 { 0xBF, 0xB1 }, { 0xBF, 0x1C } };
    for (const auto &n : none)
        for (enum pc_layout layout : { LAYOUT_US, LAYOUT_JP })
            EXPECT_EQ(pc_key_for(n.attribute, n.code, layout, &back, &shift), 0)
                << std::hex << (int)n.attribute << " " << (int)n.code;
    // Every game bit has its key, the one that sets it.
    for (int bit = 0; bit < 24; bit++)
        EXPECT_EQ(pc_game_bit(pc_game_key(bit)), bit) << "bit " << bit;
    EXPECT_EQ(pc_game_key(24), -1);
}
