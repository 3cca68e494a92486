// SPDX-License-Identifier: GPL-2.0-or-later
// What the real-keyboard session asks of the system's keyboards: find and
// grab them, and hand over their keys' changes, stamped by the monotonic
// clock that rests sleep on. input_linux.cpp reads Linux input events; the
// tests link a scripted keyboard in its place.
#pragma once

#include <cstddef>
#include <cstdint>

// One change of a key: down (1) or up (0), at t_ns, on one keyboard. A
// keyboard that went away is a change of its own, code INPUT_GONE, after
// which no key of it is held (the keys other keyboards hold stay down).
constexpr int INPUT_GONE = -1;
constexpr int INPUT_MAX_KEYBOARDS = 16;
struct input_change {
    uint64_t t_ns;
    int code;     // the Linux key code, or INPUT_GONE
    int down;
    int keyboard; // which keyboard, 0 to INPUT_MAX_KEYBOARDS - 1, while it is there
};

// Opens and grabs every keyboard there is (device null), or the one device
// names: a path, a /dev/input/by-id/ name, a node's name alone (event3), or
// the name the device gives itself. A keyboard found with keys already down gives none of those keys
// until they have gone up. None there yet is no failure: input_next waits
// for one. Returns 1, or 0 with a one-line reason in why (a device that
// cannot be opened names the group that may open it).
int input_open(const char *device, char *why, size_t why_len);

// The next change before until_ns (UINT64_MAX: however long it takes),
// asleep meanwhile: 1 with it in *c; 0 when until_ns came first; -1 once
// stop() says to end. Keyboards that appear meanwhile are opened and
// grabbed as at the start; the kernel's own repeats are dropped.
int input_next(uint64_t until_ns, struct input_change *c, int (*stop)(void));

// How many keyboards are open now.
int input_keyboards(void);

// Gives every keyboard back, ungrabbed.
void input_close(void);

// Where the input devices' nodes are: /dev/input.
extern const char *input_dir;

// --list: calls row for every keyboard there is (and every input device
// that this user cannot open, which may be one), with the --evdev that names
// it, and for /dev/uinput, which --uinput makes a keyboard through. Opens
// them read-only, grabs nothing. Returns how many there were.
struct line_entry;
int input_list(void (*row)(const struct line_entry *e, void *arg), void *arg);
