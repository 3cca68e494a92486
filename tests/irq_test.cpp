// SPDX-License-Identifier: GPL-2.0-or-later
// What stands in for masking interrupts: the priority a frame runs at, and
// that a real-time priority the user gave is never lowered. Needs the right
// to set real-time priorities (root, or an rtprio limit); skipped without it.
#include "timing/timer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>

struct policy {
    int policy;
    int priority;
};

static policy now(void)
{
    struct sched_param p;
    sched_getparam(0, &p);
    return { sched_getscheduler(0), p.sched_priority };
}

TEST(Disable, RaisesForTheFrameAndKeepsAHigherPriority)
{
    const struct {
        policy given, inside;
    } cases[] = {
        { { SCHED_OTHER, 0 }, { SCHED_FIFO, 90 } },
        { { SCHED_FIFO, 50 }, { SCHED_FIFO, 90 } },
        { { SCHED_RR, 95 }, { SCHED_RR, 95 } },
        { { SCHED_FIFO, 99 }, { SCHED_FIFO, 99 } },
    };
    policy start = now();
    for (const auto &c : cases) {
        struct sched_param p = { c.given.priority };
        if (sched_setscheduler(0, c.given.policy, &p) != 0)
            GTEST_SKIP() << "no right to set real-time priorities here";
        disable();
        policy inside = now();
        sigset_t mask;
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        enable();
        policy after = now();
        EXPECT_EQ(inside.policy, c.inside.policy) << "given " << c.given.priority;
        EXPECT_EQ(inside.priority, c.inside.priority) << "given " << c.given.priority;
        EXPECT_EQ(sigismember(&mask, SIGINT), 1) << "signals blocked inside";
        EXPECT_EQ(after.policy, c.given.policy) << "restored";
        EXPECT_EQ(after.priority, c.given.priority) << "restored";
    }
    struct sched_param p = { start.priority };
    sched_setscheduler(0, start.policy, &p);
}
