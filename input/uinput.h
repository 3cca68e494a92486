// SPDX-License-Identifier: GPL-2.0-or-later
// A keyboard made through /dev/uinput: what the X1's keyboard types, as a
// Linux keyboard's key events. uinput_linux.cpp writes them to the kernel;
// the tests link a recording fake in its place.
//
// Interface summary
//   uinput_open()   makes the device, keys only, with no repeat of the kernel's
//   uinput_key()    one key's event: up, down, or a repeat of the held key
//   uinput_sync()   ends a report, so that readers see the events before it
//   uinput_close()  destroys the device
#pragma once

#include <cstddef>

// Where the device is made: /dev/uinput.
extern const char *uinput_path;

// Makes the keyboard, named name (as evtest shows it). Returns 1, or 0 with a
// one-line reason in why (a node that cannot be opened names the group that
// may).
int uinput_open(const char *name, char *why, size_t why_len);

// value 1: down, 0: up, 2: a repeat of the key held. Returns 1, or 0 with a
// one-line reason in why once a write has failed (every later one does
// nothing).
int uinput_key(int keycode, int value, char *why, size_t why_len);
int uinput_sync(char *why, size_t why_len);

void uinput_close(void);
