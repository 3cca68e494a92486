// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/stop.h"

#include <csignal>

static volatile sig_atomic_t noted;

// Every signal whose default action ends the process, but for the ones the
// process raises on itself for a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS): a handler that returns from those would fault
// again. The real-time signals follow.
static const int stops[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

static void note(int sig)
{
    noted = sig;
}

// Takes sig as a stop, unless it was ignored when pulvane started: nohup and
// the like ignore SIGHUP so that a run outlives its terminal.
static void catch_stop(int sig, const struct sigaction *sa)
{
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    sigaction(sig, sa, nullptr);
}

void stop_init(void)
{
    struct sigaction sa = {};
    sa.sa_handler = note;
    // No SA_RESTART: a read of a slow pipe or FIFO ends at once.
    sigemptyset(&sa.sa_mask);
    for (int sig : stops)
        catch_stop(sig, &sa);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        catch_stop(sig, &sa);
}

int stop_signal(void)
{
    return noted;
}

void stop_reraise(void)
{
    int sig = noted;
    if (sig == 0)
        return;
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}
