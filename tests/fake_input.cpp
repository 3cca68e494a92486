// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/fake_input.h"
#include "sender/x1key.h"
#include "timing/rest.h"

#include <cstdio>

// Plays the script in fake_input, moving the clock on to each change's time. input_open rewinds
// the script, and input_next hands out one change a call: 1 with a change, 0 when until_ns comes
// first, -1 when the script or the job ends.
std::vector<input_change> fake_input;
std::string fake_input_device;
int fake_input_closed;
std::string fake_input_refusal;
static size_t at;

int input_open(const char *device, char *why, size_t why_len)
{
    at = 0;
    fake_input_closed = 0;
    fake_input_device = device ? device : "";
    if (!fake_input_refusal.empty()) {
        snprintf(why, why_len, "%s", fake_input_refusal.c_str());
        return 0;
    }
    return 1;
}

int input_next(uint64_t until_ns, struct input_change *c, int (*stop)(void))
{
    if (stop && stop())
        return -1;
    if (at == fake_input.size())
        return -1; // nothing more will come: the session ends
    const input_change &next = fake_input[at];
    // A change due exactly at until_ns is not given yet: the index stays put, so the next call
    // finds it again.
    if (next.t_ns >= until_ns) {
        rest_until_ns(until_ns, nullptr);
        return 0;
    }
    if (next.t_ns > rest_now_ns())
        rest_until_ns(next.t_ns, nullptr);
    at++;
    if (next.code == FAKE_INPUT_STOP) {
        x1key_cancel = 1;
        return -1;
    }
    *c = next;
    return 1;
}

int fake_input_keyboards = 1;

int input_keyboards(void)
{
    return fake_input_keyboards;
}

int input_list(void (*)(const struct line_entry *, void *), void *)
{
    return 0;
}

void input_close(void)
{
    fake_input_closed = 1;
}
