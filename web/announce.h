// SPDX-License-Identifier: GPL-2.0-or-later
// Where the front panel can be reached: the lines that give its addresses
// with the token ("Front panel: http://..."), an address that appears later
// said when it appears, and the address a phone is to open, drawn as a QR
// code at a terminal and given to the page: announce_linux.cpp.
#pragma once

#include <cstddef>

struct event_base;

// Says the addresses (bound: the address named, or empty for every one, of
// family AF_INET or AF_INET6) and, on every address, listens on base for
// those that appear later. Returns once the first are said.
void announce_start(struct event_base *base, const char *bound, int family, unsigned port, const char *token);
void announce_stop(void);

// The address a phone is to open: the first LAN address, else this
// machine's own.
const char *announce_phone_url(void);
