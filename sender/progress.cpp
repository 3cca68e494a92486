// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/progress.h"
#include "sender/duration.h"
#include "sender/console.h"
#include "timing/rest.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Follows one feed of keys in file-wide state and reports it two ways: as a status line redrawn in
// place on standard error, and as a progress_status handed to a watcher. progress_begin resets the
// counters and the clock, progress_key advances them, and progress_end erases the line and sends
// the last report. Both reports read the same counters, so one feed can be followed at a time, and
// progress_begin has to come first. The watcher is told even when the line is not shown.
static int shown;       // the status is being drawn
static int drawn;       // it is on the screen now
static uint32_t keys, total_keys, line, total_lines;
// The two sums add up key lengths in microseconds, while start_ns is a clock reading in
// nanoseconds: time elapsed is measured, but time left comes from the lengths alone.
static uint64_t done_usec, total_usec, start_ns;
static void (*watcher)(const struct progress_status *p);

void progress_watch(void (*watch)(const struct progress_status *p))
{
    watcher = watch;
}

int progress_watched(void)
{
    return watcher != nullptr;
}

static void tell(int running)
{
    if (!watcher)
        return;
    // The snapshot lives on this stack frame, so a watcher must copy what it wants to keep after
    // it returns.
    struct progress_status p = {};
    p.keys = keys;
    p.total_keys = total_keys;
    p.line = line;
    p.total_lines = total_lines;
    p.elapsed_usec = (rest_now_ns() - start_ns) / 1000u;
    // The test keeps the unsigned difference from wrapping to a huge time once done_usec passes
    // the total, as it does at the first key of a feed whose total is 0.
    p.left_usec = total_usec > done_usec ? total_usec - done_usec : 0;
    p.running = running;
    watcher(&p);
}

void progress_begin(uint32_t all_keys, uint32_t first_line, uint32_t all_lines, uint64_t all_usec)
{
    // Decided once for the whole feed; progress_key goes by this answer and does not ask again.
    shown = console_err_is_terminal();
    drawn = 0;
    keys = 0;
    line = first_line;
    done_usec = 0;
    total_keys = all_keys;
    total_lines = all_lines;
    total_usec = all_usec;
    start_ns = rest_now_ns();
    tell(1);
}

void progress_erase(void)
{
    // drawn is set only after a status went to a terminal, so these control bytes stay out of a
    // redirected standard error.
    if (drawn)
        fputs("\r\033[K", stderr);
    drawn = 0;
}

void progress_note(const char *fmt, ...)
{
    // Asks the console itself instead of reading shown, so a note also prints before
    // progress_begin or after progress_end.
    if (!console_err_is_terminal())
        return;
    // The note takes over the status's row; the status comes back below it at the next
    // progress_key.
    progress_erase();
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

void progress_key(uint8_t code, uint64_t key_duration_usec)
{
    keys++;
    done_usec += key_duration_usec;
    // The last RETURN ends the last line: no line follows it.
    if (code == 0x0D && (total_keys == 0 || keys < total_keys))
        line++;
    // Comes before the test of shown, so that a watcher hears of the key without a terminal.
    tell(1);
    if (!shown)
        return;
    char elapsed[16], left[16], status[160];
    duration_text(elapsed, sizeof elapsed, (rest_now_ns() - start_ns) / 1000000000u);
    if (total_keys) {
        uint64_t rest_usec = total_usec > done_usec ? total_usec - done_usec : 0;
        // Rounds up to whole seconds, so 0 appears only when nothing is left: 1 us gives 1, and
        // 1500000 us gives 2.
        duration_text(left, sizeof left, (rest_usec + 999999) / 1000000);
        // The product is taken in 64 bits because keys * 100 would overflow 32 bits from 42949673
        // keys on. The division rounds down, so 199 of 200 keys show 99% and 100% waits for the
        // last key.
        snprintf(status, sizeof status, "%u/%u keys  line %u/%u  %u%%  %s elapsed  %s left", (unsigned)keys,
                 (unsigned)total_keys, (unsigned)line, (unsigned)total_lines,
                 (unsigned)((uint64_t)keys * 100 / total_keys), elapsed, left);
    } else {
        snprintf(status, sizeof status, "%u keys  line %u  %s elapsed", (unsigned)keys, (unsigned)line, elapsed);
    }
    // Cut short of the last column, so that the terminal never wraps it and
    // the redraw over itself (\r to its start, \033[K to clear the rest)
    // leaves nothing behind.
    int columns = console_err_columns();
    // With 80 columns, a status of 80 bytes or more is cut to 79; a width of 0 or less leaves it
    // whole.
    if (columns > 0 && strlen(status) >= (size_t)columns)
        status[columns - 1] = '\0';
    fprintf(stderr, "\r%s\033[K", status);
    drawn = 1;
}

void progress_end(void)
{
    progress_erase();
    shown = 0;
    // The counters are not reset, so the last report carries the totals reached, with running 0;
    // the watcher stays set for the next feed.
    tell(0);
}
