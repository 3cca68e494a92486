// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal's bytes as X1 keys: plain keys, control keys, escape sequences
// in their xterm and VT220 forms, a lone ESC, UTF-8, and bytes that arrive in
// pieces.
#include "keys/keymap.h"

#include <gtest/gtest.h>

#include <string>

// The events as text: "BF41" for a key, "END", and "?text" for what is
// ignored, space-separated, added to *got.
static void add_events(const struct key_event *ev, int n, std::string *got)
{
    for (int i = 0; i < n; i++) {
        char buf[64];
        if (ev[i].kind == KEY_SEND)
            snprintf(buf, sizeof buf, "%02X%02X", ev[i].ctrl, ev[i].code);
        else if (ev[i].kind == KEY_END)
            snprintf(buf, sizeof buf, "END");
        else
            snprintf(buf, sizeof buf, "?%s", ev[i].text);
        *got += (got->empty() ? "" : " ") + std::string(buf);
    }
}

// What the bytes give, read in pieces split at '|' (the decoder keeps its
// state across reads), as add_events writes them.
static std::string typed(const std::string &input, uint8_t attr = 0xBF)
{
    struct key_decoder d;
    keymap_init(&d, attr);
    std::string got;
    struct key_event ev[8];
    for (char c : input)
        if (c != '|')
            add_events(ev, keymap_byte(&d, (uint8_t)c, ev), &got);
    return got;
}

// The same, with the time-out passing at each '#'.
static std::string typed_with_timeouts(const std::string &input, uint8_t attr = 0xBF)
{
    struct key_decoder d;
    keymap_init(&d, attr);
    std::string got;
    struct key_event ev[8];
    for (char c : input)
        add_events(ev, c == '#' ? keymap_timeout(&d, ev) : keymap_byte(&d, (uint8_t)c, ev), &got);
    return got;
}

TEST(Keymap, EachKeyAsTheX1sKeyboardSendsIt)
{
    const struct {
        const char *name, *bytes, *keys;
    } cases[] = {
        { "printable ASCII", "aZ ~", "BF61 BF5A BF20 BF7E" },
        { "RETURN, TAB", "\r\t", "BF0D BF09" },
        { "Backspace either way is DEL", "\x7f\x08", "3F08 3F08" },
        { "Ctrl+A, Ctrl+C (break), Ctrl+J, Ctrl+Z", "\x01\x03\x0a\x1a", "BE01 BE03 BE0A BE1A" },
        { "Ctrl-] ends", "a\x1d", "BF61 END" },
        { "unmapped control bytes", "\x1c\x1e\x1f", "? 0x1C ? 0x1E ? 0x1F" },
        { "cursor keys, xterm", "\x1b[A\x1b[B\x1b[C\x1b[D", "3F1E 3F1F 3F1C 3F1D" },
        { "cursor keys, application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", "3F1E 3F1F 3F1C 3F1D" },
        { "cursor with a modifier is the cursor", "\x1b[1;5A", "3F1E" },
        { "Home and Shift+Home", "\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[1;2H", "3F0B 3F0B 3F0B 3F0B 3F0C" },
        { "End is CLR", "\x1b[F\x1bOF\x1b[4~\x1b[8~", "3F0C 3F0C 3F0C 3F0C" },
        { "Insert and Delete", "\x1b[2~\x1b[3~", "3F12 3F08" },
        { "F1 to F4, xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", "3F71 3F72 3F73 3F74" },
        // SS3 with parameters, as some terminals send a modified key: the
        // parameters belong to the sequence, never keys of their own.
        { "SS3 with a modifier", "\x1bO2P\x1bO5A\x1bO1;2Q", "3F71 3F1E 3F72" },
        { "SS3 unknown with parameters", "\x1bO1;2Zx", "?ESC O1;2Z BF78" },
        { "SS3 cut by a control byte", "\x1bO2\r", "?ESC O2 BF0D" },
        { "F1 to F5, VT220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "3F71 3F72 3F73 3F74 3F75" },
        { "F1 to F5, Linux console", "\x1b[[A\x1b[[E", "3F71 3F75" },
        { "F6 to F10 with SHIFT", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "3D76 3D77 3D78 3D79 3D7A" },
        { "unknown sequences are ignored", "\x1b[24~\x1b[200~x", "?ESC [24~ ?ESC [200~ BF78" },
        { "a sequence broken by a control byte", "\x1b[1\r", "?ESC [1 BF0D" },
        { "ESC then a key (Alt+x)", "\x1bx", "BF1B BF78" },
        { "ESC ESC [A", "\x1b\x1b[A", "BF1B 3F1E" },
        { "split across reads", "\x1b|[|1|5|~", "3F75" },
        { "UTF-8 kana, yen, overline", "\xef\xbd\xb1\xc2\xa5\xe2\x80\xbe", "BFB1 BF5C BF7E" },
        { "full-width katakana folded, voiced as two keys", "ガ", "BFB6 BFDE" },
        { "UTF-8 split across reads", "\xe3|\x82|\xac", "BFB6 BFDE" },
        { "a character with no X1 key", "漢a", "?U+6F22 BF61" },
        { "invalid UTF-8", "\x80\xff\xe3(", "? 0x80 ? 0xFF ? 0xE3 BF28" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(typed(c.bytes), c.keys) << c.name;
    // The plain keys take -c's attribute; the others clear their bits from it.
    EXPECT_EQ(typed("a\x1b[A\x01", 0x3F), "3F61 3F1E 3E01");
}

TEST(Keymap, ALoneEscIsToldApartByTheTimeOut)
{
    const struct {
        const char *name, *bytes, *keys;
    } cases[] = {
        { "a lone ESC", "\x1b#", "BF1B" },
        { "ESC, then a key after the time-out", "\x1b#x", "BF1B BF78" },
        { "ESC [ cut short", "\x1b[#x", "?ESC [ BF78" },
        { "a time-out with nothing open", "#a#", "BF61" },
        { "UTF-8 cut short", "\xe3\x82#a", "? 0xE3 0x82 BF61" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(typed_with_timeouts(c.bytes), c.keys) << c.name;
    struct key_decoder d;
    keymap_init(&d, 0xBF);
    struct key_event ev[8];
    EXPECT_EQ(keymap_byte(&d, 0x1B, ev), 0);
    EXPECT_TRUE(keymap_pending(&d)) << "an ESC waits for the time-out";
    EXPECT_EQ(keymap_byte(&d, '[', ev), 0);
    EXPECT_EQ(keymap_byte(&d, 'A', ev), 1);
    EXPECT_FALSE(keymap_pending(&d));
}
