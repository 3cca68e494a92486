// SPDX-License-Identifier: GPL-2.0-or-later
// Every window of one period, sliding, not only the kernel's own periods: a
// task that keeps to that keeps to the kernel's accounting whatever its
// phase.
#include "timing/rt_budget.h"

static uint64_t runtime, period;

// What was spent in the last period and a little more, newest last. A frame
// is at least 18 ms, so 128 of them reach back more than two seconds.
static struct {
    uint64_t start, end;
} spent[128];
static const unsigned KEPT = sizeof spent / sizeof spent[0];
static unsigned nspent, newest;

void rt_budget_set(uint64_t runtime_ns, uint64_t period_ns)
{
    runtime = runtime_ns < period_ns ? runtime_ns : 0;
    period = period_ns;
    nspent = newest = 0;
}

void rt_budget_spent(uint64_t start_ns, uint64_t end_ns)
{
    if (runtime == 0 || end_ns <= start_ns)
        return;
    newest = nspent ? (newest + 1) % KEPT : 0;
    spent[newest] = { start_ns, end_ns };
    if (nspent < KEPT)
        nspent++;
}

uint64_t rt_budget_ready_ns(uint64_t now_ns, uint64_t need_ns)
{
    if (runtime == 0 || need_ns >= runtime)
        return now_ns;
    // The window that ends as the new interval does must hold at most
    // runtime - need_ns of the old ones: find the earliest start s of a
    // window back from now that holds no more than that, newest first.
    uint64_t room = runtime - need_ns, held = 0;
    for (unsigned k = 0; k < nspent; k++) {
        const auto &i = spent[(newest + KEPT - k) % KEPT];
        uint64_t len = i.end - i.start;
        if (held + len > room) {
            uint64_t s = i.end - (room - held);
            // The window [t + need - period, t + need] must start at s or later.
            uint64_t t = s + period > need_ns ? s + period - need_ns : 0;
            return t > now_ns ? t : now_ns;
        }
        held += len;
    }
    return now_ns;
}
