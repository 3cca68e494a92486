// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/progress.h"
#include "sender/console.h"
#include "timing/rest.h"

#include <cstdio>

static int shown;       // the status is being drawn
static int drawn;       // it is on the screen now
static uint32_t keys, total_keys, line, total_lines;
static uint64_t done_usec, total_usec, start_ns;

void progress_begin(uint32_t all_keys, uint32_t all_lines, uint64_t all_usec)
{
    shown = console_err_is_terminal();
    drawn = 0;
    keys = 0;
    line = 1;
    done_usec = 0;
    total_keys = all_keys;
    total_lines = all_lines;
    total_usec = all_usec;
    start_ns = rest_now_ns();
}

void progress_erase(void)
{
    if (drawn)
        fputs("\r\033[K", stderr);
    drawn = 0;
}

// m:ss, or h:mm:ss from an hour on.
static void clock_text(char *buf, size_t len, uint64_t sec)
{
    if (sec >= 3600)
        snprintf(buf, len, "%u:%02u:%02u", (unsigned)(sec / 3600), (unsigned)(sec / 60 % 60), (unsigned)(sec % 60));
    else
        snprintf(buf, len, "%u:%02u", (unsigned)(sec / 60), (unsigned)(sec % 60));
}

void progress_key(uint8_t code, uint64_t key_duration_usec)
{
    keys++;
    done_usec += key_duration_usec;
    if (!shown)
        return;
    if (code == 0x0D && keys < total_keys)
        line++;
    char elapsed[16], left[16];
    clock_text(elapsed, sizeof elapsed, (rest_now_ns() - start_ns) / 1000000000u);
    // The line is redrawn over itself: \r to its start, \033[K to clear the rest.
    if (total_keys) {
        uint64_t rest_usec = total_usec > done_usec ? total_usec - done_usec : 0;
        clock_text(left, sizeof left, (rest_usec + 999999) / 1000000);
        fprintf(stderr, "\r%u/%u keys  line %u/%u  %u%%  %s elapsed  %s left\033[K", (unsigned)keys,
                (unsigned)total_keys, (unsigned)line, (unsigned)total_lines,
                (unsigned)((uint64_t)keys * 100 / total_keys), elapsed, left);
    } else {
        fprintf(stderr, "\r%u keys  line %u  %s elapsed\033[K", (unsigned)keys, (unsigned)line, elapsed);
    }
    drawn = 1;
}

void progress_end(void)
{
    progress_erase();
    shown = 0;
}
