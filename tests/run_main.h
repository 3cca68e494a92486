// SPDX-License-Identifier: GPL-2.0-or-later
// The whole run through main, in-process, on the simulated counter (linked
// with x1key_under_test, whose main is x1key_main).
#pragma once

#include "tests/sim_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

int x1key_main(int argc, char **argv);

// Runs main with given (after the program's name); returns what it returns,
// with standard output in *out.
inline int run_main(const std::vector<std::string> &given, std::string *out)
{
    sim_reset(0, 1000);
    sim_set_uclock(1, 838);
    std::vector<std::string> args = { "pulvane" };
    args.insert(args.end(), given.begin(), given.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = x1key_main((int)args.size(), argv.data());
    *out = testing::internal::GetCapturedStdout();
    return status;
}
