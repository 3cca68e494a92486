// SPDX-License-Identifier: GPL-2.0-or-later
// Load for the tests that check a run on a busy machine.
#pragma once

#include <sys/types.h>
#include <vector>

// Starts n processes that spin until stopped, each kept to cpu (or where the
// system puts them, for -1); returns their ids.
std::vector<pid_t> start_busy(int n, int cpu);
// Ends them.
void stop_busy(const std::vector<pid_t> &busy);
// The last CPU this process may run on.
int last_cpu(void);
