// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/fake_uinput.h"
#include "input/uinput.h"

#include <cstdio>

// Stands in for the virtual keyboard by writing each call to fake_uinput_log as a line of text.
// Keys and syncs both go through event, which counts them and decides when they start to fail;
// opening and closing are logged but not counted.
const char *uinput_path = "/dev/uinput";
std::string fake_uinput_log;
std::string fake_uinput_refusal;
long fake_uinput_fail_at = -1;
static long events;

void fake_uinput_reset(void)
{
    fake_uinput_log.clear();
    fake_uinput_refusal.clear();
    fake_uinput_fail_at = -1;
    events = 0;
}

int uinput_open(const char *name, char *why, size_t why_len)
{
    if (!fake_uinput_refusal.empty()) {
        snprintf(why, why_len, "%s", fake_uinput_refusal.c_str());
        return 0;
    }
    fake_uinput_log += std::string("open ") + name + "\n";
    return 1;
}

static int event(const std::string &what, char *why, size_t why_len)
{
    // With fake_uinput_fail_at at 2, events 0 and 1 are logged and the next fails. A failed event
    // is neither counted nor logged, so all later ones fail too.
    if (fake_uinput_fail_at >= 0 && events >= fake_uinput_fail_at) {
        snprintf(why, why_len, "Can't write /dev/uinput: No such device; the keyboard it made is gone. The run ends "
                               "here");
        return 0;
    }
    events++;
    fake_uinput_log += what + "\n";
    return 1;
}

int uinput_key(int keycode, int value, char *why, size_t why_len)
{
    static const char *const kind[] = { "up", "down", "repeat" };
    // Key 30 with value 1 is logged as "down 30"; a value outside 0 to 2 is logged as "up".
    return event(std::string(kind[value < 0 || value > 2 ? 0 : value]) + " " + std::to_string(keycode), why, why_len);
}

int uinput_sync(char *why, size_t why_len)
{
    return event("sync", why, why_len);
}

void uinput_close(void)
{
    fake_uinput_log += "close\n";
}
