// SPDX-License-Identifier: GPL-2.0-or-later
#include "keys/pckeys.h"

#include <initializer_list>
#include <linux/input-event-codes.h>

// The keys that type characters, by position: what each types on a US and
// on a Japanese keyboard, plain and with Shift, and the JIS kana it types
// with KANA locked (plain and with Shift; the same twice where the key has
// no small kana). 0: nothing. A US keyboard lacks the Japanese one's ¥ and
// ろ keys, so its ` key carries their kana: ｰ, and ﾛ with Shift.
struct printing {
    uint16_t keycode;
    uint8_t us[2], jp[2], kana[2], us_kana[2];
};
static const struct printing printing_keys[] = {
    // The number row.
    { KEY_1, { '1', '!' }, { '1', '!' }, { 0xC7, 0xC7 }, { 0, 0 } },     // ﾇ
    { KEY_2, { '2', '@' }, { '2', '"' }, { 0xCC, 0xCC }, { 0, 0 } },     // ﾌ
    { KEY_3, { '3', '#' }, { '3', '#' }, { 0xB1, 0xA7 }, { 0, 0 } },     // ｱ ｧ
    { KEY_4, { '4', '$' }, { '4', '$' }, { 0xB3, 0xA9 }, { 0, 0 } },     // ｳ ｩ
    { KEY_5, { '5', '%' }, { '5', '%' }, { 0xB4, 0xAA }, { 0, 0 } },     // ｴ ｪ
    { KEY_6, { '6', '^' }, { '6', '&' }, { 0xB5, 0xAB }, { 0, 0 } },     // ｵ ｫ
    { KEY_7, { '7', '&' }, { '7', '\'' }, { 0xD4, 0xAC }, { 0, 0 } },    // ﾔ ｬ
    { KEY_8, { '8', '*' }, { '8', '(' }, { 0xD5, 0xAD }, { 0, 0 } },     // ﾕ ｭ
    { KEY_9, { '9', '(' }, { '9', ')' }, { 0xD6, 0xAE }, { 0, 0 } },     // ﾖ ｮ
    { KEY_0, { '0', ')' }, { '0', 0 }, { 0xDC, 0xA6 }, { 0, 0 } },       // ﾜ ｦ
    { KEY_MINUS, { '-', '_' }, { '-', '=' }, { 0xCE, 0xCE }, { 0, 0 } }, // ﾎ
    { KEY_EQUAL, { '=', '+' }, { '^', '~' }, { 0xCD, 0xCD }, { 0, 0 } }, // ﾍ (the Japanese ^ key)
    { KEY_YEN, { 0, 0 }, { 0x5C, '|' }, { 0xB0, 0xB0 }, { 0, 0 } },     // ｰ
    { KEY_GRAVE, { '`', '~' }, { 0, 0 }, { 0, 0 }, { 0xB0, 0xDB } },     // US only: ｰ ﾛ
    // The Q row.
    { KEY_Q, { 'q', 'Q' }, { 'q', 'Q' }, { 0xC0, 0xC0 }, { 0, 0 } }, // ﾀ
    { KEY_W, { 'w', 'W' }, { 'w', 'W' }, { 0xC3, 0xC3 }, { 0, 0 } }, // ﾃ
    { KEY_E, { 'e', 'E' }, { 'e', 'E' }, { 0xB2, 0xA8 }, { 0, 0 } }, // ｲ ｨ
    { KEY_R, { 'r', 'R' }, { 'r', 'R' }, { 0xBD, 0xBD }, { 0, 0 } }, // ｽ
    { KEY_T, { 't', 'T' }, { 't', 'T' }, { 0xB6, 0xB6 }, { 0, 0 } }, // ｶ
    { KEY_Y, { 'y', 'Y' }, { 'y', 'Y' }, { 0xDD, 0xDD }, { 0, 0 } }, // ﾝ
    { KEY_U, { 'u', 'U' }, { 'u', 'U' }, { 0xC5, 0xC5 }, { 0, 0 } }, // ﾅ
    { KEY_I, { 'i', 'I' }, { 'i', 'I' }, { 0xC6, 0xC6 }, { 0, 0 } }, // ﾆ
    { KEY_O, { 'o', 'O' }, { 'o', 'O' }, { 0xD7, 0xD7 }, { 0, 0 } }, // ﾗ
    { KEY_P, { 'p', 'P' }, { 'p', 'P' }, { 0xBE, 0xBE }, { 0, 0 } }, // ｾ
    { KEY_LEFTBRACE, { '[', '{' }, { '@', '`' }, { 0xDE, 0xDE }, { 0, 0 } },  // ﾞ (the Japanese @ key)
    { KEY_RIGHTBRACE, { ']', '}' }, { '[', '{' }, { 0xDF, 0xA2 }, { 0, 0 } }, // ﾟ ｢ (the Japanese [ key)
    // The A row.
    { KEY_A, { 'a', 'A' }, { 'a', 'A' }, { 0xC1, 0xC1 }, { 0, 0 } }, // ﾁ
    { KEY_S, { 's', 'S' }, { 's', 'S' }, { 0xC4, 0xC4 }, { 0, 0 } }, // ﾄ
    { KEY_D, { 'd', 'D' }, { 'd', 'D' }, { 0xBC, 0xBC }, { 0, 0 } }, // ｼ
    { KEY_F, { 'f', 'F' }, { 'f', 'F' }, { 0xCA, 0xCA }, { 0, 0 } }, // ﾊ
    { KEY_G, { 'g', 'G' }, { 'g', 'G' }, { 0xB7, 0xB7 }, { 0, 0 } }, // ｷ
    { KEY_H, { 'h', 'H' }, { 'h', 'H' }, { 0xB8, 0xB8 }, { 0, 0 } }, // ｸ
    { KEY_J, { 'j', 'J' }, { 'j', 'J' }, { 0xCF, 0xCF }, { 0, 0 } }, // ﾏ
    { KEY_K, { 'k', 'K' }, { 'k', 'K' }, { 0xC9, 0xC9 }, { 0, 0 } }, // ﾉ
    { KEY_L, { 'l', 'L' }, { 'l', 'L' }, { 0xD8, 0xD8 }, { 0, 0 } }, // ﾘ
    { KEY_SEMICOLON, { ';', ':' }, { ';', '+' }, { 0xDA, 0xDA }, { 0, 0 } },  // ﾚ
    { KEY_APOSTROPHE, { '\'', '"' }, { ':', '*' }, { 0xB9, 0xB9 }, { 0, 0 } }, // ｹ (the Japanese : key)
    { KEY_BACKSLASH, { 0x5C, '|' }, { ']', '}' }, { 0xD1, 0xA3 }, { 0, 0 } },  // ﾑ ｣ (the Japanese ] key)
    // The Z row.
    { KEY_Z, { 'z', 'Z' }, { 'z', 'Z' }, { 0xC2, 0xAF }, { 0, 0 } },        // ﾂ ｯ
    { KEY_X, { 'x', 'X' }, { 'x', 'X' }, { 0xBB, 0xBB }, { 0, 0 } },        // ｻ
    { KEY_C, { 'c', 'C' }, { 'c', 'C' }, { 0xBF, 0xBF }, { 0, 0 } },        // ｿ
    { KEY_V, { 'v', 'V' }, { 'v', 'V' }, { 0xCB, 0xCB }, { 0, 0 } },        // ﾋ
    { KEY_B, { 'b', 'B' }, { 'b', 'B' }, { 0xBA, 0xBA }, { 0, 0 } },        // ｺ
    { KEY_N, { 'n', 'N' }, { 'n', 'N' }, { 0xD0, 0xD0 }, { 0, 0 } },        // ﾐ
    { KEY_M, { 'm', 'M' }, { 'm', 'M' }, { 0xD3, 0xD3 }, { 0, 0 } },        // ﾓ
    { KEY_COMMA, { ',', '<' }, { ',', '<' }, { 0xC8, 0xA4 }, { 0, 0 } },    // ﾈ ､
    { KEY_DOT, { '.', '>' }, { '.', '>' }, { 0xD9, 0xA1 }, { 0, 0 } },      // ﾙ ｡
    { KEY_SLASH, { '/', '?' }, { '/', '?' }, { 0xD2, 0xA5 }, { 0, 0 } },    // ﾒ ･
    { KEY_RO, { 0, 0 }, { 0x5C, '_' }, { 0xDB, 0xDB }, { 0, 0 } },          // ﾛ
};

// The keys with codes of their own, on either layout: the code plain and
// with Shift, TEN, and SHIFT shown active though no Shift is held. TEN is
// active for the ten-key pad and the cursor, function and editing keys;
// for DEL, INS and BREAK sources differ, and the adapters tested on
// hardware say active. PC keys the X1 lacks stand in: End for CLR, Insert
// for INS, Delete and Backspace for DEL, Pause for BREAK.
struct special {
    uint16_t keycode;
    uint8_t code[2];
    uint8_t ten, force_shift;
};
static const struct special special_keys[] = {
    { KEY_RIGHT, { 0x1C, 0x1C }, 1, 0 },    { KEY_LEFT, { 0x1D, 0x1D }, 1, 0 },
    { KEY_UP, { 0x1E, 0x1E }, 1, 0 },       { KEY_DOWN, { 0x1F, 0x1F }, 1, 0 },
    { KEY_HOME, { 0x0B, 0x0C }, 1, 0 },     { KEY_END, { 0x0C, 0x0C }, 1, 0 },      // HOME, CLR
    { KEY_INSERT, { 0x12, 0x12 }, 1, 0 },   { KEY_DELETE, { 0x08, 0x12 }, 1, 0 },   // INS; DEL, INS
    { KEY_BACKSPACE, { 0x08, 0x12 }, 1, 0 }, { KEY_PAUSE, { 0x13, 0x03 }, 1, 0 },   // DEL; BREAK
    { KEY_ESC, { 0x1B, 0x1B }, 0, 0 },      { KEY_TAB, { 0x09, 0x09 }, 0, 0 },
    { KEY_ENTER, { 0x0D, 0x0D }, 0, 0 },    { KEY_SPACE, { 0x20, 0x20 }, 0, 0 },
    { KEY_F1, { 0x71, 0x76 }, 1, 0 },       { KEY_F2, { 0x72, 0x77 }, 1, 0 },
    { KEY_F3, { 0x73, 0x78 }, 1, 0 },       { KEY_F4, { 0x74, 0x79 }, 1, 0 },
    { KEY_F5, { 0x75, 0x7A }, 1, 0 },       { KEY_F6, { 0x76, 0x76 }, 1, 1 },
    { KEY_F7, { 0x77, 0x77 }, 1, 1 },       { KEY_F8, { 0x78, 0x78 }, 1, 1 },
    { KEY_F9, { 0x79, 0x79 }, 1, 1 },       { KEY_F10, { 0x7A, 0x7A }, 1, 1 },
    // The ten-key pad: the main keys' codes, TEN active.
    { KEY_KP0, { '0', '0' }, 1, 0 },        { KEY_KP1, { '1', '1' }, 1, 0 },
    { KEY_KP2, { '2', '2' }, 1, 0 },        { KEY_KP3, { '3', '3' }, 1, 0 },
    { KEY_KP4, { '4', '4' }, 1, 0 },        { KEY_KP5, { '5', '5' }, 1, 0 },
    { KEY_KP6, { '6', '6' }, 1, 0 },        { KEY_KP7, { '7', '7' }, 1, 0 },
    { KEY_KP8, { '8', '8' }, 1, 0 },        { KEY_KP9, { '9', '9' }, 1, 0 },
    { KEY_KPASTERISK, { '*', '*' }, 1, 0 }, { KEY_KPPLUS, { '+', '+' }, 1, 0 },
    { KEY_KPCOMMA, { ',', ',' }, 1, 0 },    { KEY_KPMINUS, { '-', '-' }, 1, 0 },
    { KEY_KPDOT, { '.', '.' }, 1, 0 },      { KEY_KPSLASH, { '/', '/' }, 1, 0 },
    { KEY_KPEQUAL, { '=', '=' }, 1, 0 },    { KEY_KPENTER, { 0x0D, 0x0D }, 1, 0 },
};

// With GRAPH held: the code each key sends. No public table gives these;
// a user who knows them adds {keycode, code} pairs here, and until then a
// key with GRAPH held sends nothing.
struct graph_code {
    uint16_t keycode;
    uint8_t code;
};
static const struct graph_code graph_codes[] = {
    { KEY_RESERVED, 0 },
};

enum pc_role pc_key_role(int keycode)
{
    switch (keycode) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return PC_SHIFT;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return PC_CTRL;
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
        return PC_GRAPH;
    case KEY_CAPSLOCK:
        return PC_CAPS;
    case KEY_KATAKANAHIRAGANA:
    case KEY_SCROLLLOCK:
        return PC_KANA;
    default:
        break;
    }
    uint8_t code;
    int ten, shift;
    struct x1_mods none = { 0, 0, 0, 0, 0 };
    return pc_key_code(keycode, LAYOUT_JP, &none, &code, &ten, &shift) ||
                   pc_key_code(keycode, LAYOUT_US, &none, &code, &ten, &shift)
               ? PC_KEY
               : PC_NONE;
}

static int letter(uint8_t c)
{
    return c >= 'a' && c <= 'z';
}

int pc_key_code(int keycode, enum pc_layout layout, const struct x1_mods *m, uint8_t *code, int *ten, int *shift)
{
    *ten = 0;
    *shift = 0;
    if (m->graph) {
        for (const auto &g : graph_codes)
            if (g.keycode == keycode && g.keycode != KEY_RESERVED) {
                *code = g.code;
                return 1;
            }
        return 0;
    }
    for (const auto &s : special_keys)
        if (s.keycode == keycode) {
            *code = s.code[m->shift ? 1 : 0];
            *ten = s.ten;
            *shift = s.force_shift;
            return 1;
        }
    for (const auto &p : printing_keys) {
        if (p.keycode != keycode)
            continue;
        const uint8_t *typed = layout == LAYOUT_US ? p.us : p.jp;
        // CTRL with a letter is its control code, kana or not.
        if (m->ctrl && letter(typed[0])) {
            *code = (uint8_t)(typed[0] - 'a' + 1);
            return 1;
        }
        if (m->kana) {
            const uint8_t *kana = layout == LAYOUT_US && p.us_kana[0] ? p.us_kana : p.kana;
            if (kana[0]) {
                *code = kana[m->shift ? 1 : 0];
                return 1;
            }
        }
        uint8_t plain = typed[0];
        if (plain == 0)
            return 0;
        // CAPS turns a letter's case.
        int upper = m->shift;
        if (m->caps && letter(plain))
            upper = !upper;
        *code = typed[upper ? 1 : 0];
        return *code != 0;
    }
    return 0;
}

uint8_t x1_attribute(const struct x1_mods *m, int ten, int pressed, int repeat, int force_shift)
{
    // Each flag is 0 when active.
    return (uint8_t)((ten ? 0 : 0x80) | (pressed ? 0 : 0x40) | (repeat ? 0 : 0x20) | (m->graph ? 0 : 0x10) |
                     (m->caps ? 0 : 0x08) | (m->kana ? 0 : 0x04) | (m->shift || force_shift ? 0 : 0x02) |
                     (m->ctrl ? 0 : 0x01));
}

// Whether keycode, Shift held as shift says, types code with ten and the
// modifiers of the attribute want (as a fresh press: KIN active, REP not),
// or with any_shift only its code, TEN and the other modifiers: the PC's
// layout may need Shift where the X1's does not (@ is Shift+2 on a US
// keyboard), or none where it does.
static int types(int keycode, int shift, enum pc_layout layout, struct x1_mods m, uint8_t code, uint8_t want,
                 int any_shift)
{
    uint8_t got;
    int ten, shown;
    m.shift = shift;
    uint8_t mask = any_shift ? (uint8_t)~0x02 : 0xFF;
    return pc_key_code(keycode, layout, &m, &got, &ten, &shown) && got == code &&
           (x1_attribute(&m, ten, 1, 0, shown) & mask) == (want & mask);
}

int pc_key_for(uint8_t attribute, uint8_t code, enum pc_layout layout, int *keycode, int *shift)
{
    // Each flag of the attribute is 0 when active.
    struct x1_mods m = { !(attribute & 0x02), !(attribute & 0x01), !(attribute & 0x10), !(attribute & 0x08),
                         !(attribute & 0x04) };
    uint8_t want = (uint8_t)((attribute & ~0x40) | 0x20);
    // The attribute whole first, Shift as it says first (SHIFT shown
    // without Shift held is F6 to F10's own); then the character alone.
    for (int any_shift = 0; any_shift < 2; any_shift++)
        for (int s : { m.shift, m.shift ? 0 : 1 }) {
            for (const auto &k : special_keys)
                if (types(k.keycode, s, layout, m, code, want, any_shift)) {
                    *keycode = k.keycode;
                    *shift = s;
                    return 1;
                }
            for (const auto &k : printing_keys)
                if (types(k.keycode, s, layout, m, code, want, any_shift)) {
                    *keycode = k.keycode;
                    *shift = s;
                    return 1;
                }
        }
    return 0;
}

int pc_game_key(int bit)
{
    for (int k = 0; k < KEY_CNT; k++)
        if (pc_game_bit(k) == bit)
            return k;
    return -1;
}

int pc_game_bit(int keycode)
{
    // The game frame's keys, the first on the line (bit 23) first.
    static const uint16_t game_keys[24] = {
        KEY_Q,      KEY_W,      KEY_E,       KEY_A,       KEY_D,   KEY_Z,          KEY_X,   KEY_C,
        KEY_KP7,    KEY_KP4,    KEY_KP1,     KEY_KP8,     KEY_KP2, KEY_KP9,        KEY_KP6, KEY_KP3,
        KEY_ESC,    KEY_1,      KEY_KPMINUS, KEY_KPPLUS,  KEY_KPASTERISK, KEY_TAB, KEY_SPACE, KEY_ENTER,
    };
    for (int i = 0; i < 24; i++)
        if (game_keys[i] == keycode)
            return 23 - i;
    return -1;
}
