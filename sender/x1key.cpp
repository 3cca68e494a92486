// SPDX-License-Identifier: GPL-2.0-or-later
// pulvane: a PC standing in for the keyboard of an X1.
//
// main calibrates the counter, reads the command line, sets the line idle,
// lets it settle for 100 ms, then sends one key (-c) or a text file as keys
// (-f), with a rest after each (100 ms unless --pause says otherwise).
#include "sender/x1key.h"
#include "port/muldiv.h"
#include "port/port.h"
#include "sender/console.h"
#include "sender/feed_file.h"
#include "sender/files.h"
#include "sender/frame.h"
#include "sender/stop.h"
#include "sender/duration.h"
#include "sender/evdev.h"
#include "sender/keyboard.h"
#include "sender/list.h"
#include "sender/listen.h"
#include "sender/messages.h"
#include "sender/progress.h"
#include "sender/scan.h"
#include "sender/terminal.h"
#include "timing/osdepend.h"
#include "timing/rest.h"
#include "timing/rt_budget.h"
#include "timing/timer.h"
#include "web/serve.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#ifndef PULVANE_VERSION
#define PULVANE_VERSION "unknown"
#endif

int32_t wport;
uint8_t ioval_hi;
uint8_t ioval_lo;
uint32_t x1key_max_late_usec = X1KEY_MAX_LATE_USEC;
int x1key_release;

// How late the edges of a frame took effect: the worst one and its number.
struct audit {
    int edges;
    int worst_edge;
    uint64_t worst_ticks;
};

// Puts one edge on the line. tickbase holds its deadline, so one counter
// reading after the write tells how late it took effect.
static inline void put_edge(uint8_t level, struct audit *a)
{
    outportb((uint16_t)wport, level);
    uint64_t late = ticker() - tickbase;
    a->edges++;
    if (late > a->worst_ticks) {
        a->worst_ticks = late;
        a->worst_edge = a->edges;
    }
}

int x1key_quiet;

// The frame being sent: how its report line begins, and its word.
static void (*tx_head)(uint32_t word);
static uint32_t tx_word;

// Ends a frame's report line and returns ok. With x1key_quiet an OK frame
// says nothing, and an NG one prints its whole line now.
static int report_end(int ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static int report_end(int ok, const char *fmt, ...)
{
    if (x1key_quiet && ok)
        return ok;
    if (x1key_quiet)
        tx_head(tx_word);
    char end[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(end, sizeof end, fmt, ap);
    va_end(ap);
    say("%s\n", end);
    return ok;
}

// On a line that takes whole frames, the idle time that follows the next
// frame in the same transfer: a release frame's gap, or a listing's rest.
static uint32_t tx_idle_after_usec;
// The rest carried after the last frame of the next keypress, and whether
// the line's frames are timed at real-time priority (open_line finds out).
static uint32_t tx_rest_after_usec;
static int frames_raised;

// Sends one frame of format f carrying word, its report line headed by
// head(word), printed before the frame when not quiet.
static int tx_frame(const struct frame_format *f, uint32_t word, void (*head)(uint32_t word))
{
    struct audit a = { 0, 0, 0 };
    struct line_run levels[FRAME_MAX_LEVELS];
    int n = frame_levels(f, word, levels);

    // Printed before the frame: nothing but the port is touched inside it.
    if (!x1key_quiet)
        head(word);
    tx_head = head;
    tx_word = word;

    // A line with a clock of its own takes the frame whole: no edge can be
    // late, and no busy-wait is needed. The transfer is waited for at
    // real-time priority where allowed, so that its end is seen within a
    // millisecond and a clock slower than asked shows on the shortest frame.
    if (port_takes_frames()) {
        char why[160];
        disable();
        port_frame_slack_usec = priority_raised() ? PORT_FRAME_SLACK_RAISED_USEC : PORT_FRAME_SLACK_USEC;
        int ok = port_frame(levels, n, tx_idle_after_usec, why, sizeof why);
        enable();
        if (port_error(nullptr, 0))
            return report_end(0, "NG! (the port failed)");
        if (!ok)
            return report_end(0, "NG! (%s)", why);
        return report_end(1, "OK!");
    }

    disable();
    tickbase = ticker();
    put_edge(ioval_lo, &a);
    for (int i = 0; i < n; i++) {
        tick_wait_usec(levels[i].usec);
        put_edge(levels[i].low ? ioval_hi : ioval_lo, &a);
    }
    enable();

    port_flush();
    // The line itself failed (an adapter unplugged): nothing of the frame is
    // known to have arrived, and the run ends on it.
    if (port_error(nullptr, 0))
        return report_end(0, "NG! (the port failed)");
    // Linux can take the CPU away even from a thread that blocks signals and
    // runs at real-time priority; a frame whose edges slid far enough to blur
    // a gap is not reported as sent.
    if (a.worst_ticks <= (uint64_t)x1key_max_late_usec * ticks_per_sec / 1000000)
        return report_end(1, "OK!");
    return report_end(0, "NG! (edge %d late by %llu us)", a.worst_edge,
                      (unsigned long long)mul_div_u64(a.worst_ticks, 1000000u, ticks_per_sec));
}

static void key_head(uint32_t word)
{
    say_frame_head("TX", (uint8_t)(word >> 8), (uint8_t)word);
}

static void game_head(uint32_t word)
{
    say_game_head("TX", word);
}

uint32_t x1key_sent_word = 0xFF00;
uint32_t x1key_sent_game;

int x1key_tx(uint8_t ctrl_code, uint8_t ascii_code)
{
    x1key_sent_word = (uint32_t)(ctrl_code << 8 | ascii_code);
    return tx_frame(&X1KEY_FRAME, (uint32_t)(ctrl_code << 8 | ascii_code), key_head);
}

int x1key_tx_game(uint32_t bits)
{
    x1key_sent_game = bits & 0xFFFFFF;
    return tx_frame(&X1KEY_GAME_FRAME, bits & 0xFFFFFF, game_head);
}

volatile int x1key_cancel;

int x1key_stop(void)
{
    return stop_signal() || port_error(nullptr, 0) || __atomic_load_n(&x1key_cancel, __ATOMIC_RELAXED);
}

int x1key_press(uint8_t ctrl_code, uint8_t ascii_code)
{
    uint64_t usec = press_duration_usec(ctrl_code, ascii_code, x1key_release);
    // Both frames must fit in what the kernel allows at real-time priority,
    // so that the release frame never waits on it.
    uint64_t now = rest_now_ns(), ready = rt_budget_ready_ns(now, usec * 1000u);
    if (ready > now)
        rest_until_ns(ready, x1key_stop);
    if (x1key_stop())
        return 0;
    // A line that takes whole frames carries the release gap in the key's
    // transfer, so that the gap is the controller's to time.
    int whole = port_takes_frames();
    tx_idle_after_usec = x1key_release && whole ? X1KEY_RELEASE_GAP_USEC : tx_rest_after_usec;
    int ng = !x1key_tx(ctrl_code, ascii_code);
    tx_idle_after_usec = 0;
    if (x1key_release && !port_error(nullptr, 0)) {
        // A stop waits for the key to go up, 2 ms after it, as on a keyboard.
        if (!whole)
            rest_until_ns(rest_now_ns() + X1KEY_RELEASE_GAP_USEC * 1000u, nullptr);
        tx_idle_after_usec = tx_rest_after_usec;
        ng += !x1key_tx((uint8_t)(x1key_release_word(ctrl_code) >> 8), 0x00);
        tx_idle_after_usec = 0;
    }
    return ng;
}

int x1key_press_rest(uint8_t ctrl_code, uint8_t ascii_code, uint32_t ms)
{
    uint64_t rest_usec = (uint64_t)ms * 1000u, carried = 0;
    // A line whose frames cannot be timed at real-time priority carries what
    // it can of the rest in the key's own transfer: a busy machine's late
    // wake-up is then small beside what is timed.
    if (port_takes_frames() && !frames_raised) {
        uint32_t room = port_frame_idle_room_usec();
        carried = rest_usec < room ? rest_usec : room;
    }
    tx_rest_after_usec = (uint32_t)carried;
    int ng = x1key_press(ctrl_code, ascii_code);
    tx_rest_after_usec = 0;
    rest_until_ns(rest_now_ns() + (rest_usec - carried) * 1000u, x1key_stop);
    return ng;
}

int x1key_press_game(uint32_t bits)
{
    uint64_t usec = frame_usec(&X1KEY_GAME_FRAME, bits);
    uint64_t now = rest_now_ns(), ready = rt_budget_ready_ns(now, usec * 1000u);
    if (ready > now)
        rest_until_ns(ready, x1key_stop);
    if (x1key_stop())
        return 0;
    return !x1key_tx_game(bits);
}

// The rest sleeps to one deadline on the monotonic clock; the next frame
// anchors itself at its own first edge.
void x1key_rest(uint32_t ms)
{
    rest_until_ns(rest_now_ns() + (uint64_t)ms * 1000000u, x1key_stop);
}

// The status of an answer given at once, once it has gone out: one that could
// not be written (a full disk, a closed pipe) is no success.
static int answered(int status)
{
    return console_error() ? -1 : status;
}

// The answers given before the counter is calibrated, which touch no line:
// --help, --version, a bad value, --list, --check. Returns 1 with the run's
// status in *status when the run ends here.
static int answer_at_once(enum scan_result what, const struct settings *st, int *status)
{
    char why[512];
    switch (what) {
    case SCAN_HELP:
        say("%s%s", msg_usage, msg_long_options);
        *status = answered(0);
        return 1;
    case SCAN_VERSION:
        // Which counter places the edges, said here so that a run's output
        // stays as it is.
        say("pulvane " PULVANE_VERSION "\n");
        say("counter: %s\n", cpu_rdtsc() ? counter_name() : "none");
        *status = answered(0);
        return 1;
    case SCAN_BAD:
        say("%s\n", st->bad);
        *status = -1;
        return 1;
    case SCAN_LIST:
        // The lines there are: read, never driven, and no counter needed.
        *status = answered(list_lines() ? 0 : -1);
        return 1;
    case SCAN_RUN:
        if (!st->check)
            return 0;
        // A listing checked needs no counter and no line either.
        if (st->long_name) {
            say("File name too long: '%s'\n", st->long_name);
            *status = -1;
        } else if (!settings_check(st, why, sizeof why) || !check_file(st, why, sizeof why)) {
            say("%s\n", why);
            *status = -1;
        } else {
            *status = answered(0);
        }
        return 1;
    case SCAN_USAGE:
        return 0;
    }
    return 0;
}

// What the run needs before the line is touched: the counter, a command line
// that can mean something, the module variables set from it. Returns 1 to go
// on, or 0 with the run's status in *status.
static int ready_to_run(enum scan_result what, struct settings *st, int *status)
{
    char why[512];
    *status = -1;
    if (!init_ticker()) {
        say("%s", msg_no_counter);
        *status = 1;
        return 0;
    }
    if (what == SCAN_USAGE) {
        say("%s", msg_usage);
        // Standard output keeps the usage text alone; a person at a terminal
        // is told in English what was wrong.
        if (st->unknown)
            progress_note("pulvane: %s is no option of pulvane; pulvane --help lists them", st->unknown);
        *status = 1;
        return 0;
    }
    if (st->long_name) {
        say("File name too long: '%s'\n", st->long_name);
        return 0;
    }
    if (!settings_check(st, why, sizeof why)) {
        say("%s\n", why);
        return 0;
    }
    wport = st->port;
    ioval_hi = (uint8_t)st->level_hi;
    ioval_lo = (uint8_t)st->level_lo;
    x1key_max_late_usec = st->max_late_usec;
    x1key_release = st->release;
    x1key_quiet = st->quiet;
    // A real keyboard's frames follow each other as its own do: a short idle
    // line between them, not a listing's rest.
    if (st->evdev && !st->pause_given)
        st->pause_ms = EVDEV_PAUSE_MS;
    // Live typing needs a terminal to type at.
    if (st->keyboard && !terminal_is_tty()) {
        say("--keyboard reads the keys typed at a terminal, and standard input is not one; give -f- to send what "
            "a pipe brings\n");
        return 0;
    }
    // Opening the trace would empty the listing before a key of it is read.
    if (st->trace_file && st->file_name[0] != '\0' && same_file(st->trace_file, st->file_name)) {
        say("Trace file '%s' is the key file: give the trace another name\n", st->trace_file);
        return 0;
    }
    return 1;
}

// Reaches the line and, unless it is listened to, sets it idle for 100 ms.
// From here on a stop signal ends the run between keys. Returns 1, or 0 with
// the run's status in *status.
static int open_line(const struct settings *st, int *status)
{
    char why[512];
    stop_init();
    struct port_request line = {
        .addr = wport,
        .trace_file = st->trace_file,
        .replay = st->replay,
        .gpio = st->gpio ? &st->gpio_lines : nullptr,
        .push_pull = st->gpio_push_pull,
        .idle = ioval_hi,
        .listen = st->listen,
        .force = st->force_port,
        .spi = st->spi,
        .spi_direct = st->spi_direct,
        .ftdi = st->ftdi,
        .replay_realtime = st->replay_realtime,
        .stop = x1key_stop,
    };
    if (!port_open(&line, why, sizeof why)) {
        // A stop that ended a wait for the port is a stop like any other.
        if (!stop_signal())
            say("%s\n", why);
        stop_reraise();
        *status = -1;
        return 0;
    }
    // An SPI controller's rate, measured as the counter was: at real-time
    // priority, so that a busy machine's late wake-up is not taken for it.
    int measured = 1;
    if (port_takes_frames()) {
        disable();
        frames_raised = priority_raised();
        measured = port_measure(why, sizeof why);
        enable();
    }
    if (!measured) {
        say("%s\n", why);
        port_close(why, sizeof why);
        *status = -1;
        return 0;
    }
    // A trace is put in place only once the sessions have started sending.
    port_defer();
    // A listener writes nothing: the data lines are left as they are.
    if (!st->listen) {
        outportb((uint16_t)wport, ioval_hi);
        x1key_rest(100);
    }
    return 1;
}

// Runs the session the settings ask for; counts the frames reported NG in
// *late. Returns 0, or -1 when it could not run (its line printed).
static int run_session(const struct settings *st, int *late)
{
    char why[512];
    int sent = 1;
    if (x1key_stop())
        return 0;
    if (st->listen) {
        sent = listen_session(st, late, why, sizeof why);
    } else if (st->keyboard) {
        sent = keyboard_session(st, late, why, sizeof why);
    } else if (st->evdev) {
        sent = evdev_session(st, late, why, sizeof why);
    } else if (st->serve) {
        sent = serve_session(st, late, why, sizeof why);
    } else if (st->file_name[0] != '\0' || st->text) {
        sent = feed_file(st, late, why, sizeof why);
    } else {
        port_begin();
        *late += x1key_press((uint8_t)st->ctrl_code, (uint8_t)st->key_code);
    }
    if (sent)
        return 0;
    say("%s\n", why);
    return -1;
}

// Releases the line with it high and the trace written, and gives the run's
// exit status: a stop ends the process as its signal would have, once what
// is buffered has gone out.
static int finish(int status, int late)
{
    char why[512];
    // A line that failed ends the run, after the report of the frame it cut.
    if (port_error(why, sizeof why)) {
        say("%s\n", why);
        status = -1;
    }
    if (!port_close(why, sizeof why)) {
        say("%s\n", why);
        status = -1;
    }
    int out_err = console_error();
    stop_reraise();
    if (stop_signal())
        return status ? status : 128 + stop_signal();
    if (out_err) {
        say("Can't write standard output: %s\n", strerror(out_err));
        return -1;
    }
    return status ? status : late > 0 ? 2 : 0;
}

int main(int argc, char **argv)
{
    struct settings st;
    settings_init(&st);
    console_init();
    // The scan only reads the arguments; nothing acts on them before the
    // calibration, except the answers given at once.
    enum scan_result what = scan_args(argc, argv, &st);
    int status;
    if (answer_at_once(what, &st, &status) || !ready_to_run(what, &st, &status) || !open_line(&st, &status))
        return status;
    int late = 0;
    status = run_session(&st, &late);
    return finish(status, late);
}
