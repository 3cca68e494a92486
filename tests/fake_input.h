// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted keyboard linked in place of input_linux.cpp: its changes come
// at their times on the simulated clock, which input_next moves on to them.
// After the last one the session ends, as with Ctrl+Alt+End.
#pragma once

#include "input/keyboards.h"

#include <string>
#include <vector>

extern std::vector<input_change> fake_input;
// A change with this code is no key: at its time the job is stopped
// (x1key_cancel), as the panel's Stop or a stop signal ends the session.
constexpr int FAKE_INPUT_STOP = -1000;
// What input_open was asked for ("" every keyboard), and whether the
// keyboards were given back.
extern std::string fake_input_device;
extern int fake_input_closed;
// How many keyboards input_keyboards says there are (1 unless a test says).
extern int fake_input_keyboards;
// What input_open fails with ("" it does not).
extern std::string fake_input_refusal;
