// SPDX-License-Identifier: GPL-2.0-or-later
// The little JSON the page sends: one key's change, {"code":"KeyA","down":true}.
#pragma once

#include <cstddef>

// Reads a key's change from body: 1 with the browser's name of the key in
// code (as KeyboardEvent.code has it) and down 1 or 0, or 0 with the reason
// in why. {"gone":true} says every key of the panel went up: code is empty.
int json_key_change(const char *body, size_t len, char *code, size_t code_len, int *down, const char **why);
