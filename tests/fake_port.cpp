// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/fake_port.h"
#include "port/port.h"
#include "tests/sim_clock.h"

#include <cstdio>

// Records what is written with outportb and answers inportb from a recording, both timed by the
// simulated clock. The recording has the same form as the writes kept, so the output of one run
// can be replayed as the input of another. All state is global, and fake_port_reset puts it back
// between tests.
struct fake_write fake_writes[4096];
size_t fake_nwrites;
int fake_opened;
int fake_flushes;
size_t fake_writes_at_flush;
void (*fake_on_write)(size_t index);
unsigned long fake_reads;
unsigned long fake_stray_reads;
uint16_t fake_read_port = 0x379;
long fake_fail_at = -1;

// Borrowed from the caller of fake_replay, who must keep the writes alive while they are read.
static const struct fake_write *replay;
static size_t replay_n;
static uint8_t replay_hi, replay_mask;

void fake_replay(const struct fake_write *writes, size_t n, uint8_t hi, uint8_t mask)
{
    replay = writes;
    replay_n = n;
    replay_hi = hi;
    replay_mask = mask;
}

void fake_port_reset(void)
{
    fake_nwrites = 0;
    fake_opened = 0;
    fake_flushes = 0;
    fake_writes_at_flush = 0;
    fake_on_write = nullptr;
    fake_reads = 0;
    fake_stray_reads = 0;
    fake_read_port = 0x379;
    fake_fail_at = -1;
    // Clearing the pointer is enough to end a replay, as its readers test it first.
    replay = nullptr;
}

// A replay is refused: the frame tests have no recording to play.
int port_open(const struct port_request *r, char *, size_t)
{
    if (r->replay)
        return 0;
    fake_opened++;
    return 1;
}

// A line of timed writes has no clock of its own to measure.
int port_measure(char *, size_t)
{
    return 1;
}

// The simulated time of a read: a read after a rest is at its end.
static uint64_t read_tick(void)
{
    return sim_last > sim_rest_end ? sim_last : sim_rest_end;
}

// Levels only: every read is an inportb().
int port_gives_edges(void)
{
    return 0;
}

void port_edge_start(uint64_t *t_ns, int *high)
{
    *t_ns = 0;
    *high = 1;
}

int port_edge(uint64_t, uint64_t *, int *, int (*)(void))
{
    return -1;
}

int port_input_ended(void)
{
    // A last write at tick 1000 ends the input at tick 50001000. Without a replay, or with an
    // empty one, it never ends.
    return replay && replay_n && read_tick() >= replay[replay_n - 1].tick + 50000000u;
}

static int failed(void)
{
    // With fake_fail_at at 3, writes 0 to 2 are kept and the next does nothing. Failed writes are
    // not counted, so the failure lasts.
    return fake_fail_at >= 0 && fake_nwrites >= (size_t)fake_fail_at;
}

void outportb(uint16_t port, uint8_t value)
{
    if (failed())
        return;
    // Once the array is full, further writes are dropped and fake_on_write is not called for them.
    if (fake_nwrites == sizeof fake_writes / sizeof fake_writes[0])
        return;
    fake_writes[fake_nwrites] = { sim_last, port, value, sim_masked };
    // Counted before the hook runs, so a write made by the hook takes the next place and does not
    // overwrite this one.
    size_t index = fake_nwrites++;
    if (fake_on_write)
        fake_on_write(index);
}

uint8_t inportb(uint16_t port)
{
    fake_reads++;
    if (port != fake_read_port)
        fake_stray_reads++;
    if (!replay)
        return 0xFF;
    uint8_t level = replay_hi;
    uint64_t at = read_tick();
    // The last write at or before the read's time sets the level, which needs the ticks in rising
    // order.
    for (size_t i = 0; i < replay_n && replay[i].tick <= at; i++)
        level = replay[i].value;
    // The noise changes with each read, so code that looks at bits outside the mask gets no steady
    // value. On the first read it is A4; with mask 40 the result is E4 for a line at hi, else A4.
    uint8_t noise = (uint8_t)(0xA5 ^ fake_reads);
    return (uint8_t)((noise & ~replay_mask) | (level == replay_hi ? replay_mask : 0));
}

int port_error(char *why, size_t why_len)
{
    if (!failed())
        return 0;
    if (why)
        snprintf(why, why_len, "Can't write the fake port: it failed at write %ld", fake_fail_at);
    return 1;
}

uint32_t port_frame_idle_room_usec(void)
{
    return 0;
}

int port_takes_frames(void)
{
    return 0;
}

int port_frame(const struct line_run *, int, uint32_t, char *, size_t)
{
    return 0;
}

void port_defer(void)
{
}

void port_begin(void)
{
}

void port_sync(void)
{
}

void port_flush(void)
{
    fake_flushes++;
    fake_writes_at_flush = fake_nwrites;
}

int port_close(char *, size_t)
{
    return 1;
}
