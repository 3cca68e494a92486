// SPDX-License-Identifier: GPL-2.0-or-later
// A keyboard made through /dev/uinput, faked: linked in place of
// uinput_linux.cpp, it records the device's making and every event, one a
// line: "open NAME", "down 30", "up 30", "repeat 30", "sync", "close".
#pragma once

#include <string>

extern std::string fake_uinput_log;
extern std::string fake_uinput_refusal; // what uinput_open fails with ("" it does not)
extern long fake_uinput_fail_at;        // the event (0 the first) from which writes fail, or -1
void fake_uinput_reset(void);
