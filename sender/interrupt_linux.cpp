#include "sender/interrupt.h"

#include <csignal>

static volatile sig_atomic_t stop_signal;

static void note(int sig)
{
    stop_signal = sig;
}

void interrupt_init(void)
{
    struct sigaction sa = {};
    sa.sa_handler = note;
    // Reads of the key file and writes of the report go on across a signal.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

int interrupt_signal(void)
{
    return stop_signal;
}
