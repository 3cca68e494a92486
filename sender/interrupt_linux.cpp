// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/interrupt.h"

#include <csignal>

static volatile sig_atomic_t stop_signal;
static const int stops[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE };

static void note(int sig)
{
    stop_signal = sig;
}

void interrupt_init(void)
{
    struct sigaction sa = {};
    sa.sa_handler = note;
    // No SA_RESTART: a read of a slow pipe or FIFO ends at once.
    sigemptyset(&sa.sa_mask);
    for (int sig : stops)
        sigaction(sig, &sa, nullptr);
}

int interrupt_signal(void)
{
    return stop_signal;
}

void interrupt_reraise(void)
{
    int sig = stop_signal;
    if (sig == 0)
        return;
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}
