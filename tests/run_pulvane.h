// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the built pulvane and reads back what it did.
#pragma once

#include "tests/vcd.h"

#include <functional>
#include <string>
#include <vector>

// A frame reported NG means the machine took the CPU away mid-frame: a
// virtual machine's host does, at any priority, for milliseconds at a time
// and in bursts while the guest is busy starting processes. A run like that
// cannot show what most tests check (its bits may be wrong), so it is made
// again, up to RUN_ATTEMPTS times in all, with growing pauses between; a fault
// that makes every frame late still fails.
constexpr int RUN_ATTEMPTS = 7;
// Whether a run's report lines show a frame the machine made late.
bool made_late(const std::string &out);
// The pause before attempt number attempt (1 and up) of a run.
void before_next_attempt(int attempt);

// What a test of a listing's, the panel's or the keyboard's logic reads of a
// run whatever the machine's load did to its frames' timing. A frame that the
// machine made late is still on the line, its report line saying so:
// - as_if_on_time: the report with each "NG! (edge N late by M us)" read as
//   "OK!", and the lines that only name such a frame (a listing's "...: the
//   key above was NG" and its NG summary) left out;
// - status_if_on_time: 2 (a frame NG) read as 0 when every NG frame was
//   only made late;
// - words_sent: each frame's word on the trace in order, from its edges
//   (frame_word), but from its report line for a frame reported late, whose
//   edges may read as another key.
std::string as_if_on_time(const std::string &out);
int status_if_on_time(int status, const std::string &out);
std::vector<uint32_t> words_sent(const std::string &trace, const std::string &out);

// A check on the real clock that a loaded machine can break (a rest woken
// late, a stop answered late) is made the same way: attempt makes one run and
// returns whether what it measured stayed in bounds; it is made up to
// RUN_ATTEMPTS times, with the same pauses, until one does. Returns whether
// one did: a fault that puts every run out of bounds still fails.
bool in_bounds_on_some_attempt(const std::function<bool(void)> &attempt);

// Runs pulvane with --trace=trace first, then args, standard input closed.
// Fills *out with standard output; returns the exit status, or 256 + the
// signal that killed it (never mistaken for an exit with 128 + the signal).
// A run that made_late() is made again, as above. Every run records: none
// reaches a real port.
int run_pulvane(const std::string &trace, const std::vector<std::string> &args, std::string *out);

// The same in two halves, for a test that acts while pulvane runs: start
// returns the process id with its standard output in *out_fd; finish reads
// the rest of the output onto *out and returns the status.
int start_pulvane(const std::string &trace, const std::vector<std::string> &args, int *out_fd);
int finish_pulvane(int pid, int out_fd, std::string *out);

// The same with standard input from in_fd and standard error to err_fd (-1:
// /dev/null and the test's own), and the CPU time the run used in *usage.
int start_pulvane_fds(const std::string &trace, const std::vector<std::string> &args, int in_fd, int err_fd,
                      int *out_fd);
struct rusage;
int finish_pulvane_usage(int pid, int out_fd, std::string *out, struct rusage *usage);

// When set, called in the child of every start, its descriptors in place,
// just before pulvane is executed.
extern void (*pulvane_child_hook)(void);

// The binary that the starts run: the built one, unless a test says
// otherwise.
extern std::string pulvane_bin;
// A copy of the built pulvane in a directory every user can reach, so that a
// run as another user can execute it whatever the checkout's directories
// allow; made once per test program.
std::string shared_pulvane(void);

// Runs pulvane once with standard output to stdout_fd; returns the status.
int run_pulvane_to(const std::string &trace, const std::vector<std::string> &args, int stdout_fd);

// Each run started by these holds a CPU of its own while it runs (see
// run_pulvane.cpp), unless the test keeps itself to one CPU.
