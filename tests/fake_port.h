// SPDX-License-Identifier: GPL-2.0-or-later
// A recording port linked in place of port/: every write is kept with the
// simulated counter's last reading, which is when it took effect.
#pragma once

#include <cstddef>
#include <cstdint>

struct fake_write {
    uint64_t tick;
    uint16_t port;
    uint8_t value;
    int masked; // written between disable() and enable()
};

extern struct fake_write fake_writes[4096];
extern size_t fake_nwrites;
extern int fake_opened;           // port_open() calls
extern int fake_flushes;          // port_flush() calls
extern size_t fake_writes_at_flush; // how many writes had been made at the last port_flush()
// Called after every write, with its index, so a test can act mid-frame.
extern void (*fake_on_write)(size_t index);

extern unsigned long fake_reads; // inportb() calls
extern unsigned long fake_stray_reads; // inportb() calls at another address than fake_read_port
extern uint16_t fake_read_port;
// From write number fake_fail_at on (-1: never), writes do nothing and
// port_error() reports the port failed, as an adapter that was unplugged.
extern long fake_fail_at;

// From now on inportb() replays a recorded line: for the simulated counter's
// last reading it returns mask set if the line was at hi then, else clear; the
// other bits carry noise. Before the first write the line is at hi. A read
// after a rest is at the rest's end, if that is later. The input counts as
// ended 50 ms after the last write.
void fake_replay(const struct fake_write *writes, size_t n, uint8_t hi, uint8_t mask);

void fake_port_reset(void);
