// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/load.h"

#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// Loads the machine with forked children that spin on the CPU until stop_busy kills them, so each
// start_busy needs its stop_busy.
std::vector<pid_t> start_busy(int n, int cpu)
{
    std::vector<pid_t> busy;
    for (int i = 0; i < n; i++) {
        pid_t p = fork();
        if (p == 0) {
            if (cpu >= 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
            }
            // volatile keeps the compiler from dropping the endless count.
            volatile unsigned long spins = 0;
            for (;;)
                spins = spins + 1;
        }
        busy.push_back(p);
    }
    return busy;
}

void stop_busy(const std::vector<pid_t> &busy)
{
    for (pid_t p : busy) {
        kill(p, SIGKILL);
        // Reaps the child, so no zombie is left and its load has ended on return.
        waitpid(p, nullptr, 0);
    }
}

int last_cpu(void)
{
    cpu_set_t mine;
    int cpu = 0;
    if (sched_getaffinity(0, sizeof mine, &mine) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &mine))
                cpu = c;
    // The highest set bit wins: CPUs 0, 2 and 5 give 5; a failed query gives 0.
    return cpu;
}
