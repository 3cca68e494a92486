// SPDX-License-Identifier: GPL-2.0-or-later
// --serve: the adapter's front panel in a browser. The line stays open and
// idle between jobs; the page sends listings (as -f does), checks them (as
// --check does), stops them, and types as the X1's keyboard through the same
// session as --evdev. One job at a time is on the line.
#pragma once

#include "sender/scan.h"

#include <cstddef>

// Runs the panel until a stop signal, with the line in place; counts the
// frames reported NG in *late. Returns 1, or 0 with the one line to print in
// why when the server cannot start (the address taken, say).
int serve_session(const struct settings *st, int *late, char *why, size_t why_len);
