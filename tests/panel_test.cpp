// SPDX-License-Identifier: GPL-2.0-or-later
// The front panel's line side in process: its keyboard's keys kept as a
// state that no flood can lose a release of, and a job taken whole with the
// listing offered for it.
#include "input/keyboards.h"
#include "sender/scan.h"
#include "web/panel.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <set>
#include <string>

static struct settings st;

static void start(void)
{
    settings_init(&st);
    panel_init(&st);
}

// Takes every change panel_next hands over now into *held (the keys the
// session would hold); returns how many there were.
static int drain(std::set<int> *held)
{
    struct input_change c;
    int n = 0;
    while (panel_next(0, &c, nullptr) == 1) {
        n++;
        if (c.code == INPUT_GONE)
            held->clear();
        else if (c.down)
            held->insert(c.code);
        else
            held->erase(c.code);
    }
    return n;
}

static int key(int code, int down)
{
    const char *why = "";
    return panel_key(code, down, &why);
}

static int offer(enum panel_job job, const std::string &body)
{
    struct panel_listing l = {};
    l.pause_ms = 1;
    l.from_line = 1;
    snprintf(l.name, sizeof l.name, "listing");
    const char *why = "";
    return panel_offer(job, &l, body.data(), body.size(), &why);
}

// A flood far past the changes kept, during a check (the line busy), that
// leaves every key up but one: the session is handed that state, never a
// key left down, and no more than the queue holds.
TEST(Panel, AFloodOfKeysLosesNoRelease)
{
    start();
    static const std::string check_text = "10 REM\n"; // read until the check is over
    ASSERT_EQ(offer(PANEL_CHECK, check_text), 0);
    struct settings s;
    ASSERT_EQ(panel_take(&st, &s), PANEL_CHECK);
    for (int i = 0; i < 300; i++) {
        EXPECT_EQ(key(KEY_X, 1), 0);
        EXPECT_EQ(key(KEY_X, 0), 0);
    }
    EXPECT_EQ(key(KEY_LEFTSHIFT, 1), 0);
    std::set<int> held;
    int n = drain(&held);
    EXPECT_EQ(held, std::set<int>{ KEY_LEFTSHIFT });
    EXPECT_LE(n, 256);
    // The order of a burst that fits is kept whole.
    EXPECT_EQ(key(KEY_A, 1), 0);
    EXPECT_EQ(key(KEY_A, 0), 0);
    EXPECT_EQ(key(KEY_LEFTSHIFT, 0), 0);
    struct input_change c;
    std::string got;
    while (panel_next(0, &c, nullptr) == 1)
        got += std::to_string(c.code) + (c.down ? "+ " : "- ");
    EXPECT_EQ(got, "30+ 30- 42- ");
}

// A listing takes the line with every key up: what was queued before it is
// not typed after it, a key let go while it runs is taken (it is up already)
// and one pressed is refused.
TEST(Panel, AListingLetsEveryKeyUpAndDropsWhatWasQueued)
{
    start();
    EXPECT_EQ(key(KEY_A, 1), 0);
    EXPECT_EQ(key(KEY_B, 1), 0);
    ASSERT_EQ(offer(PANEL_SEND, "10 REM\n"), 0);
    struct input_change c;
    EXPECT_EQ(panel_next(0, &c, nullptr), -1) << "a job waits: the session gives the line over";
    struct settings s;
    ASSERT_EQ(panel_take(&st, &s), PANEL_SEND);
    EXPECT_EQ(key(KEY_A, 0), 0);
    EXPECT_EQ(key(KEY_C, 1), 409);
    std::set<int> held;
    EXPECT_EQ(drain(&held), 0);
    EXPECT_TRUE(held.empty());
}

// A job is taken with the listing offered for it: a Stop of a listing that
// only waited, then a Check offered, is that Check with its own text; once a
// listing is taken no other can replace it, and a Check offered meanwhile
// waits for its end with a text of its own.
TEST(Panel, AJobRunsTheListingOfferedForIt)
{
    start();
    ASSERT_EQ(offer(PANEL_SEND, "A"), 0);
    EXPECT_EQ(panel_stop(), 0) << "nothing ran yet";
    const std::string z = "Z";
    ASSERT_EQ(offer(PANEL_CHECK, z), 0);
    struct settings s;
    ASSERT_EQ(panel_take(&st, &s), PANEL_CHECK);
    EXPECT_EQ(std::string(s.text, s.text_len), "Z");
    EXPECT_EQ(s.check, 1);

    start();
    ASSERT_EQ(offer(PANEL_SEND, "A"), 0);
    ASSERT_EQ(panel_take(&st, &s), PANEL_SEND);
    const std::string checked = "Z";
    EXPECT_EQ(offer(PANEL_CHECK, checked), 0);
    EXPECT_EQ(offer(PANEL_CHECK, "Y"), 409);
    EXPECT_EQ(offer(PANEL_SEND, "Z"), 409);
    EXPECT_EQ(std::string(s.text, s.text_len), "A");
    EXPECT_EQ(s.check, 0);
    struct settings c;
    EXPECT_EQ(panel_take(&st, &c), PANEL_CHECK);
    EXPECT_EQ(std::string(c.text, c.text_len), "Z");
    EXPECT_EQ(std::string(s.text, s.text_len), "A") << "the listing on the line is as it was offered";
    EXPECT_EQ(panel_take(&st, &c), PANEL_NONE);
}
