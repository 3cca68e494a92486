// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboards as libevdev reads them, on a faked evdev node: the keys that
// come, and those held after the kernel dropped the reader's events.
#include "input/keyboards.h"
#include "tests/fake_evdev_kernel.h"

#include <gtest/gtest.h>

#include <ctime>
#include <linux/input-event-codes.h>
#include <string>

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The changes input_next hands over until none comes for 100 ms, as
// "30 down, 32 up" (key codes).
static std::string changes(void)
{
    std::string got;
    struct input_change c;
    while (input_next(now_ns() + 100000000u, &c, nullptr) == 1)
        got += (got.empty() ? "" : ", ") + std::to_string(c.code) + (c.down ? " down" : " up");
    return got;
}

// The kernel drops a reader's queue when it falls behind and says so with
// SYN_DROPPED: libevdev reads the keys held again, and what differs from the
// keys handed over is handed over, whatever the lost events were (a key
// pressed and let go meanwhile is not).
TEST(Keyboards, KeysHeldAreComparedAgainAfterLostEvents)
{
    fake_evdev_setup();
    char why[256] = "";
    ASSERT_EQ(input_open(nullptr, why, sizeof why), 1) << why;
    EXPECT_EQ(input_keyboards(), 1);
    EXPECT_EQ(fake_evdev_grabbed, 1);
    fake_evdev_key(KEY_A, 1);
    fake_evdev_key(KEY_B, 1);
    fake_evdev_key(KEY_B, 0);
    EXPECT_EQ(changes(), "30 down, 48 down, 48 up");
    // Lost: A up, S pressed and let go, D down.
    fake_evdev_drop({ { KEY_A, 0 }, { KEY_S, 1 }, { KEY_S, 0 }, { KEY_D, 1 } });
    EXPECT_EQ(changes(), "30 up, 32 down");
    // And the events after it come as ever.
    fake_evdev_key(KEY_F, 1);
    fake_evdev_key(KEY_D, 0);
    EXPECT_EQ(changes(), "33 down, 32 up");
    // Lost with nothing changed: nothing to hand over.
    fake_evdev_drop({ { KEY_G, 1 }, { KEY_G, 0 } });
    EXPECT_EQ(changes(), "");
    input_close();
    EXPECT_EQ(fake_evdev_grabbed, 0);
}
