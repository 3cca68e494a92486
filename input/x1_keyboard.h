// SPDX-License-Identifier: GPL-2.0-or-later
// The X1's own keyboard as a Linux keyboard: each frame that --listen decodes
// from a real X1 keyboard's line, turned into the key events a PC keyboard
// would have sent, through the keyboard uinput.h makes.
//
// - A key frame presses the PC key that types its code (keys/pckeys.h, the
//   table --evdev reads the other way), with Shift and Ctrl as its attribute
//   says; a frame for another key while one is held releases the first (the
//   X1's keyboard reports only its last key); a repeat frame (REP active) is
//   a repeat of the held key; a frame with no key (code 0x00, KIN inactive:
//   a release, or an X1turbo's modifier change) releases the held key.
// - CAPS and KANA as the attribute reports them become the PC's Caps Lock and
//   Katakana/Hiragana states: the lock key is tapped when they differ from
//   what was last sent.
// - An X1turbo game frame presses or releases the key of each bit that
//   changed, so that several keys are held at once; a key held both by a game
//   bit and by a key frame goes up when both have let go.
#pragma once

#include <cstddef>
#include <cstdint>

// Makes the keyboard, the PC's layout (enum pc_layout) saying which key types
// which character. Returns 1, or 0 with a one-line reason in why.
int x1kb_open(int layout, char *why, size_t why_len);

// What one frame did.
enum x1kb_result {
    X1KB_FAILED,  // the device failed: the reason is in why, the run ends
    X1KB_SENT,    // its events went out (or it changed nothing)
    X1KB_NO_KEY,  // no PC key types its code on this layout: nothing sent
};
// Takes one decoded frame: game, 24 bits of a game frame; else a key frame's
// attribute (high byte) and code.
enum x1kb_result x1kb_frame(int game, uint32_t word, char *why, size_t why_len);

// Takes a frame read NG: whatever it said is unknown, and may have been the
// held key's release, so the key a key frame holds goes up (a repeat frame
// that follows presses it again). A desktop repeats a held key itself, so a
// key left down would type on until the next frame. Game bits stay as they
// are. Returns 1, or 0 with the reason in why once the device failed.
int x1kb_lost(char *why, size_t why_len);

// Releases every key still down, then destroys the keyboard.
void x1kb_close(void);

// The name the keyboard gives itself, as evtest and --list show it.
const char *x1kb_name(void);
