// SPDX-License-Identifier: GPL-2.0-or-later
// What stands in for masking interrupts on Linux, where a process cannot.
//
// disable() blocks every blockable signal, so no handler runs inside a frame,
// and raises the thread to SCHED_FIFO where it may, so no ordinary task can
// preempt it. Real-time priority is held for one frame only, and the time it
// is held is handed to rt_budget, so that frames in quick succession never ask
// for more than the kernel allows (rt_budget.h).
#include "timing/osdepend.h"
#include "timing/rest.h"
#include "timing/rt_budget.h"
#include "timing/timer.h"

#include <cstdio>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// High, but below the kernel's own watchdog and migration threads at 99.
static const int FRAME_PRIORITY = 90;

static sigset_t saved_mask;
static int saved_policy;
static struct sched_param saved_param;
static int raised;
// When the thread went real-time (raised, or at the user's own real-time
// priority), or 0.
static uint64_t rt_since;

// A number from one of the kernel's files, or -1.
static long long read_number(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    long long v;
    int got = fscanf(f, "%lld", &v);
    fclose(f);
    return got == 1 ? v : -1;
}

// The kernel's allowance, read once, with a tenth kept back for the other
// real-time work of the CPU and the kernel's own rounding.
static void read_allowance(void)
{
    static int done;
    if (done)
        return;
    done = 1;
    long long runtime = read_number("/proc/sys/kernel/sched_rt_runtime_us");
    long long period = read_number("/proc/sys/kernel/sched_rt_period_us");
    if (runtime > 0 && period > 0) // -1: no limit
        rt_budget_set((uint64_t)runtime * 900, (uint64_t)period * 1000);
}

static int raise_priority(void)
{
    // A real-time priority that the user gave (chrt -f 99) is never lowered.
    int given = saved_policy == SCHED_FIFO || saved_policy == SCHED_RR ? saved_param.sched_priority : 0;
    if (given >= FRAME_PRIORITY)
        return 0;
    struct sched_param p;
    p.sched_priority = FRAME_PRIORITY;
    if (sched_setscheduler(0, SCHED_FIFO, &p) == 0)
        return 1;
    // A user without CAP_SYS_NICE may still have a real-time allowance.
    struct rlimit rl;
    if (getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur > (rlim_t)given && rl.rlim_cur < (rlim_t)FRAME_PRIORITY) {
        p.sched_priority = (int)rl.rlim_cur;
        if (sched_setscheduler(0, SCHED_FIFO, &p) == 0)
            return 1;
    }
    return 0;
}

void disable(void)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved_mask);

    read_allowance();
    raised = 0;
    saved_policy = sched_getscheduler(0);
    if (saved_policy >= 0 && sched_getparam(0, &saved_param) == 0)
        raised = raise_priority();
    rt_since = raised || saved_policy == SCHED_FIFO || saved_policy == SCHED_RR ? rest_now_ns() : 0;
}

int priority_raised(void)
{
    return rt_since != 0;
}

void enable(void)
{
    if (rt_since)
        rt_budget_spent(rt_since, rest_now_ns());
    rt_since = 0;
    if (raised)
        sched_setscheduler(0, saved_policy, &saved_param);
    raised = 0;
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
#define PULVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PULVANE_ASAN 1
#endif
#endif

void lock_memory(void)
{
#ifndef PULVANE_ASAN
    // What the frames use is in place by now (nothing of theirs is allocated
    // later). Memory mapped later (the panel's server, its connections) is
    // locked too only where locking has no limit: under the usual 8 MiB of an
    // ordinary user, it would make every allocation past the limit fail.
    struct rlimit rl;
    int unlimited = geteuid() == 0 || (getrlimit(RLIMIT_MEMLOCK, &rl) == 0 && rl.rlim_cur == RLIM_INFINITY);
    mlockall(unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT);
#else
    // AddressSanitizer reserves terabytes of shadow memory; locking it all
    // would exhaust the machine. Sanitizer builds run unlocked.
#endif
}

void pin_cpu(void)
{
    int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set); // a refusal leaves the run as it was
}
