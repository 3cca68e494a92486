// SPDX-License-Identifier: GPL-2.0-or-later
// An input that comes as its changes with their times (a replay read at
// once, a GPIO line's edge events) is fed to the edge receiver, asleep
// between changes, and a recording is decoded as fast as it can be read.
// An input of levels alone (a parallel port's status bit, a replay played
// by the clock) is polled: between frames at normal priority, asleep for
// LISTEN_POLL_USEC between looks, so that hours of listening keep no core
// busy; a frame, once its first edge is seen, is received inside disable()
// on the counter, as a frame is sent.
#include "sender/listen.h"
#include "input/x1_keyboard.h"
#include "keys/pckeys.h"
#include "port/port.h"
#include "sender/console.h"
#include "sender/x1key.h"
#include "sender/x1key_rx.h"
#include "timing/rest.h"
#include "timing/timer.h"

#include <cstdio>
#include <cstring>

static int32_t in_port;
static uint8_t in_mask;

static int high(void)
{
    return (inportb((uint16_t)in_port) & in_mask) != 0;
}

static void nap(void)
{
    rest_until_ns(rest_now_ns() + LISTEN_POLL_USEC * 1000u, x1key_stop);
}

// Waits until the line has stayed high for longer than any gap, as after a
// frame that broke off; 0 if a stop or the end of a replay came first.
static int wait_idle(void)
{
    uint64_t since = rest_now_ns();
    while (!x1key_stop() && !port_input_ended()) {
        if (!high())
            since = rest_now_ns();
        else if (rest_now_ns() - since >= 2000000u)
            return 1;
        nap();
    }
    return 0;
}

// With --uinput: the keyboard made of the X1's, what it could not type, and
// why it failed.
static struct {
    int on;
    uint8_t unnamed[256 / 8]; // codes with no PC key, named once each
    unsigned untyped;         // frames that typed nothing
    int failed;
    char *why;
    size_t why_len;
} pc;

static const char *layout_name(const struct settings *st)
{
    return st->layout == LAYOUT_JP ? "Japanese" : "US";
}

// Types a frame read OK on this PC; 0 once the keyboard failed.
static int type_on_pc(const struct x1key_rx_result *r, const struct settings *st)
{
    if (!pc.on)
        return !pc.failed;
    if (r->segment != 0) {
        pc.failed = !x1kb_lost(pc.why, pc.why_len);
        return !pc.failed;
    }
    enum x1kb_result done = x1kb_frame(r->game, r->word, pc.why, pc.why_len);
    if (done == X1KB_FAILED) {
        pc.failed = 1;
        return 0;
    }
    if (done == X1KB_NO_KEY) {
        uint8_t code = (uint8_t)r->word;
        pc.untyped++;
        if (!(pc.unnamed[code / 8] >> (code % 8) & 1)) {
            pc.unnamed[code / 8] |= (uint8_t)(1u << (code % 8));
            say("The X1's code 0x%02X (attribute 0x%02X) has no key on a %s PC keyboard: nothing is typed for it\n",
                code, (unsigned)(r->word >> 8), layout_name(st));
        }
    }
    return 1;
}

// Reports a frame, and with --uinput types it on this PC; 0 once that
// keyboard failed.
static int take_frame(const struct x1key_rx_result *r, const struct settings *st)
{
    uint8_t ctrl = (uint8_t)(r->word >> 8), ascii = (uint8_t)r->word;
    if (r->game)
        say_game_head("RX", r->word);
    else
        say_frame_head("RX", ctrl, ascii);
    if (r->segment == 0)
        say("OK!\n");
    else
        say("NG! (segment %d, %u us)\n", r->segment, (unsigned)r->measured);
    return type_on_pc(r, st);
}

// The frames an input of timed changes brings, until a stop, the count, or
// its end.
static void listen_edges(const struct settings *st, int *late)
{
    struct x1key_rx_edges rx;
    uint64_t t;
    int high;
    port_edge_start(&t, &high);
    x1key_rx_start(&rx, t, high, 0);
    long frames = 0;
    while (!x1key_stop() && (st->listen_count == 0 || frames < (long)st->listen_count)) {
        uint64_t until = x1key_rx_deadline(&rx);
        int got = port_edge(until, &t, &high, x1key_stop);
        if (got < 0)
            break;
        struct x1key_rx_result r;
        if (got ? x1key_rx_change(&rx, t, high, &r) : x1key_rx_expire(&rx, &r)) {
            frames++;
            *late += r.segment != 0;
            if (!take_frame(&r, st))
                break;
        }
    }
}

// The first line: what is listened to, and what ends it.
static void say_what_is_heard(const struct settings *st)
{
    static const char *const bits[] = { "", "", "", "ERROR", "SELECT", "PAPER-OUT", "ACK", "BUSY" };
    char count[48] = "";
    if (st->listen_count)
        snprintf(count, sizeof count, "after %u frame%s or ", (unsigned)st->listen_count,
                 st->listen_count == 1 ? "" : "s");
    if (st->replay && !st->replay_realtime)
        say("Decoding %s by its own times, at once: it ends %sat its end\n", st->replay, count);
    else if (st->replay)
        say("Playing %s by the clock: it ends %sat its end, or with Ctrl-C\n", st->replay, count);
    else if (st->gpio)
        say("Listening on GPIO line %s: it ends %swith Ctrl-C\n", st->gpio, count);
    else
        say("Listening on status bit %d (%s) of port 0x%X: it ends %swith Ctrl-C\n", st->listen_bit,
            bits[st->listen_bit], (unsigned)(st->port + 1), count);
}

// Makes the keyboard for --uinput and lets it settle; 0 with the reason in
// pc.why when it cannot be made.
static int make_pc_keyboard(const struct settings *st)
{
    if (!st->uinput)
        return 1;
    if (!x1kb_open(st->layout, pc.why, pc.why_len))
        return 0;
    pc.on = 1;
    say("Typing the frames on this PC as the keyboard '%s' (%s layout)\n", x1kb_name(), layout_name(st));
    rest_until_ns(rest_now_ns() + (uint64_t)LISTEN_UINPUT_SETTLE_MS * 1000000u, x1key_stop);
    return 1;
}

// Leaves the keyboard with every key up and destroys it, saying what it could
// not type.
static void end_pc_keyboard(void)
{
    if (!pc.on)
        return;
    x1kb_close();
    pc.on = 0;
    if (pc.untyped)
        say("%u frame%s typed nothing on this PC\n", pc.untyped, pc.untyped == 1 ? "" : "s");
}

// The frames of the opened input, read as it gives them.
static void listen_frames(const struct settings *st, int *late)
{
    if (port_gives_edges()) {
        listen_edges(st, late);
        return;
    }
    // A GPIO line or a replay is the whole input; a parallel port's is one
    // bit of its status register.
    in_port = st->port + 1;
    in_mask = st->gpio || st->replay ? 0x01 : (uint8_t)(1u << st->listen_bit);
    long frames = 0;
    int idle = wait_idle();
    while (idle && !x1key_stop() && !port_input_ended() &&
           (st->listen_count == 0 || frames < (long)st->listen_count)) {
        if (high()) {
            nap();
            continue;
        }
        struct x1key_rx_result r;
        disable();
        tickbase = ticker();
        int ok = x1key_rx_frame(in_port, in_mask, LISTEN_SLACK_USEC, &r);
        enable();
        frames++;
        if (!take_frame(&r, st))
            break;
        if (!ok) {
            ++*late;
            idle = wait_idle();
        }
    }
}

int listen_session(const struct settings *st, int *late, char *why, size_t why_len)
{
    memset(&pc, 0, sizeof pc);
    pc.why = why;
    pc.why_len = why_len;
    say_what_is_heard(st);
    if (!make_pc_keyboard(st))
        return 0;
    listen_frames(st, late);
    end_pc_keyboard();
    return !pc.failed;
}
