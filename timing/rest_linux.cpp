// SPDX-License-Identifier: GPL-2.0-or-later
// Rests on Linux: ppoll on CLOCK_MONOTONIC with every signal blocked except
// while asleep, so that a signal arriving between the check and the sleep
// still ends the sleep.
#include "timing/rest.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>

uint64_t rest_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void rest_until_ns(uint64_t deadline_ns, int (*stop)(void))
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    for (;;) {
        if (stop && stop())
            break;
        uint64_t now = rest_now_ns();
        if (now >= deadline_ns)
            break;
        uint64_t left = deadline_ns - now;
        struct timespec ts = { (time_t)(left / 1000000000u), (long)(left % 1000000000u) };
        // ppoll rounds up to the timer's slack; the loop ends it on time.
        if (ppoll(nullptr, 0, &ts, &old) < 0 && errno != EINTR)
            break;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
