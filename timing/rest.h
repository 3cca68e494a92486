// SPDX-License-Identifier: GPL-2.0-or-later
// Rests: the waits between frames, where nothing needs the counter. The
// process sleeps on the system's monotonic clock, so no core spins between
// keys; each frame anchors itself on the counter at its first edge.
#pragma once

#include <cstdint>

// The monotonic clock now, in nanoseconds.
uint64_t rest_now_ns(void);

// Sleeps until rest_now_ns() reaches deadline_ns, or until stop() returns
// nonzero. A signal that arrives during the rest ends the sleep at once, so
// that stop() can see what its handler noted.
void rest_until_ns(uint64_t deadline_ns, int (*stop)(void));
