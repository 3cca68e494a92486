// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's terminal as the X1's keyboard: what each byte, escape sequence or
// UTF-8 character typed at the terminal sends. Plain functions over bytes,
// with the decoder's state in a struct the caller keeps.
#pragma once

#include <cstddef>
#include <cstdint>

// What the decoder found.
enum key_event_kind {
    KEY_SEND,    // a key: ctrl and code
    KEY_END,     // Ctrl-]: the session ends
    KEY_IGNORED, // something with no X1 key; text says what
};

struct key_event {
    enum key_event_kind kind;
    uint8_t ctrl, code;
    char text[48];
};

// An escape sequence or a UTF-8 character not yet complete.
struct key_decoder {
    uint8_t attr; // the attribute of a plain key (-c, default 0xBF)
    uint8_t pending[16];
    size_t npending;
};

// Starts a decoder whose plain keys carry attribute attr.
void keymap_init(struct key_decoder *d, uint8_t attr);

// The most events one byte or a time-out completes: what was pending before a
// byte that cannot continue it, an ESC, a kana and its mark.
constexpr int KEYMAP_MAX_EVENTS = 4;

// Takes one byte typed. Writes what it completes into out and returns how
// many events: 0 while a sequence is still open.
int keymap_byte(struct key_decoder *d, uint8_t byte, struct key_event out[KEYMAP_MAX_EVENTS]);

// Returns 1 while bytes wait for more (an ESC, a sequence, a UTF-8 character
// begun), so that the caller reads on with a time-out.
int keymap_pending(const struct key_decoder *d);

// The time-out passed with nothing more typed: a lone ESC is the ESC key, a
// sequence cut short is ignored. Returns the events as keymap_byte does.
int keymap_timeout(struct key_decoder *d, struct key_event out[KEYMAP_MAX_EVENTS]);

// How long an ESC waits for the rest of a sequence, as terminal programs do.
constexpr int KEYMAP_ESC_MS = 50;
