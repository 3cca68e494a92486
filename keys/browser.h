// SPDX-License-Identifier: GPL-2.0-or-later
// A browser's names of the keys (KeyboardEvent.code, which names a key by
// its place on a US keyboard, whatever the layout) as Linux key codes, for
// the front panel's keyboard to go through the same tables as a real one.
#pragma once

#include <cstddef>

// The Linux key code (linux/input-event-codes.h) of the key the browser
// calls code, or -1 for a name it has none for.
int browser_key(const char *code, size_t len);

// The browser's name of the Linux key code key, or null.
const char *browser_key_name(int key);
