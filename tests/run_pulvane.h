// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the built pulvane and reads back what it did.
#pragma once

#include "tests/vcd.h"

#include <string>
#include <vector>

// Runs pulvane with --trace=trace first, then args, standard input closed.
// Fills *out with standard output; returns the exit status, or 256 + the
// signal that killed it (never mistaken for an exit with 128 + the signal).
// A run in which the machine made a frame late (NG) is made again, up to four
// times in all. Every run records: none reaches a real port.
int run_pulvane(const std::string &trace, const std::vector<std::string> &args, std::string *out);

// The same in two halves, for a test that acts while pulvane runs: start
// returns the process id with its standard output in *out_fd; finish reads
// the rest of the output onto *out and returns the status.
int start_pulvane(const std::string &trace, const std::vector<std::string> &args, int *out_fd);
int finish_pulvane(int pid, int out_fd, std::string *out);
