// SPDX-License-Identifier: GPL-2.0-or-later
// A PC keyboard's keys, by the codes Linux input events give them, as the
// X1's keyboard's: which key is a modifier or a lock, which code a key sends
// with the modifiers as they stand, and the X1turbo game key it is. The X1
// translates nothing, so SHIFT, CAPS and KANA are applied here. Pure tables.
#pragma once

#include <cstdint>

// Where the letters, digits and signs are: a US keyboard's keys or a
// Japanese 106/109 one's.
enum pc_layout { LAYOUT_US, LAYOUT_JP };

// The X1's modifiers as they stand: three held, two locked.
struct x1_mods {
    int shift, ctrl, graph;
    int caps, kana;
};

// What a PC key is to the X1.
enum pc_role {
    PC_NONE,  // no X1 key
    PC_KEY,   // a key that sends a code (pc_key_code)
    PC_SHIFT, // Shift, left or right
    PC_CTRL,  // Ctrl, left or right
    PC_GRAPH, // Alt, left or right
    PC_CAPS,  // Caps Lock: CAPS, a lock
    PC_KANA,  // the Katakana/Hiragana key, or Scroll Lock: KANA, a lock
};
enum pc_role pc_key_role(int keycode);

// The code key keycode sends under mods on layout: 1 with the code, whether
// TEN is active for it (the ten-key pad, cursor and function keys, HOME,
// INS/DEL, BREAK) and whether SHIFT shows active in the attribute for it
// even when no Shift is held (F6 to F10 are SHIFT+F1 to F5); or 0 when it
// sends nothing: no X1 key, or GRAPH held (no public table gives the codes
// the X1 keyboard sends with GRAPH: the one place to add them is
// graph_codes in pckeys.cpp).
int pc_key_code(int keycode, enum pc_layout layout, const struct x1_mods *m, uint8_t *code, int *ten, int *shift);

// The attribute byte of a frame, every flag active low: TEN, KIN (the key
// pressed), REP (a repeat), then GRAPH, CAPS, KANA, SHIFT and CTRL as mods
// has them, SHIFT also when force_shift.
uint8_t x1_attribute(const struct x1_mods *m, int ten, int pressed, int repeat, int force_shift);

// The X1turbo game key keycode is: its bit in the game frame (23 for Q, the
// first on the line, down to 0 for the main RETURN), or -1.
int pc_game_bit(int keycode);

// The other way, for a keyboard made of an X1's: the PC key that types what
// an X1 key frame says, read from the same tables. For the frame's attribute
// (its TEN and modifiers, CAPS and KANA as the X1 has them locked; KIN and
// REP aside) and code, on layout: 1 with the Linux key code in *keycode and
// in *shift whether Shift is held with it (Ctrl as the attribute's CTRL
// says); 0 when no PC key types it so (GRAPH held, a graphic character, a
// character the layout lacks).
int pc_key_for(uint8_t attribute, uint8_t code, enum pc_layout layout, int *keycode, int *shift);

// The key of game bit bit (23 the first on the line), or -1.
int pc_game_key(int bit);
