// SPDX-License-Identifier: GPL-2.0-or-later
// A real keyboard as the X1's: every key down and up of the PC's keyboards
// (Linux input events, input.h), sent as the X1's keyboard sends it.
#pragma once

#include "input/keyboards.h"
#include "sender/scan.h"

#include <cstddef>

// The idle line between two frames unless --pause says otherwise: a real
// keyboard's adapters leave between 0.25 and 2 ms.
constexpr uint32_t EVDEV_PAUSE_MS = 2;

// Frames waiting for the line: far more than a typist can press while one
// frame is out.
constexpr int EVDEV_QUEUE = 256;

// Runs the session until Ctrl+Alt+End is pressed or a stop signal comes:
// - a key down sends its frame (KIN active, REP inactive, the modifiers as
//   they stand); held, the last key pressed repeats after the first delay at
//   the period of st->repeat_*_ms (REP active), never queued behind newer
//   keys;
// - the last key pressed going up sends the release frame (code 0x00, KIN
//   inactive, the modifiers as they now stand); another key's, nothing;
// - with st->turbo, a change of SHIFT, CTRL, GRAPH, CAPS or KANA sends a
//   code-0x00 frame too;
// - with st->game, a game key going down or up sends the game frame first.
// Frames follow each other with st->pause_ms of idle line between them. On
// every way out a key still held gets its release frame and the keyboards
// are given back. Counts the frames reported NG in *late. Returns 1, or 0
// with the one line to print in why when no keyboard can be opened.
int evdev_session(const struct settings *st, int *late, char *why, size_t why_len);

// Where a session's changes come from: input_next (keyboards.h) for the PC's
// keyboards; another source (the front panel's keyboard) hands over its keys'
// changes the same way, and -1 to end the session.
typedef int (*evdev_source)(uint64_t until_ns, struct input_change *c, int (*stop)(void));

// The session above on the changes next hands over, until it returns -1,
// Ctrl+Alt+End or a stop; the line is in place (port_begin) already.
void evdev_keys(const struct settings *st, evdev_source next, int *late);

// The locks of the session running (CAPS, KANA), for a page that shows
// them: every session starts with both off. Any thread may ask.
constexpr int EVDEV_CAPS = 1, EVDEV_KANA = 2;
int evdev_locks(void);
