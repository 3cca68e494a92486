// SPDX-License-Identifier: GPL-2.0-or-later
// One key through the built binary, timed by the trace's own clock, idle, with
// the process stopped across the end of its calibration and with its CPU
// busy. These run alone: another test's pulvane calibrating on the same CPU
// (0.35 s at real-time priority) would hold this one off it.
#include "tests/load.h"
#include "tests/run_pulvane.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sched.h>
#include <unistd.h>

// What the machine does to pulvane while it calibrates and sends.
enum load { IDLE, STOPPED_WHILE_CALIBRATING, BUSY_CPU };

// Runs pulvane -c41 under the load; returns its status, with the trace in trace.
static int run_under(enum load load, const std::string &trace, std::string *out)
{
    if (load == IDLE)
        return run_pulvane(trace, { "-c41" }, out);

    // Busy processes on the CPU that pulvane is kept on.
    cpu_set_t mine, one;
    sched_getaffinity(0, sizeof mine, &mine);
    int cpu = last_cpu();
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::vector<pid_t> busy;
    if (load == BUSY_CPU) {
        busy = start_busy(8, cpu);
        sched_setaffinity(0, sizeof one, &one); // inherited by pulvane
    }
    int fd;
    int pid = start_pulvane(trace, { "-c41" }, &fd);
    sched_setaffinity(0, sizeof mine, &mine);
    if (load == STOPPED_WHILE_CALIBRATING) {
        // The quarter second of the calibration runs from about 100 ms to
        // 350 ms after the start, later for a slow start: away for 80 ms
        // across its end, when the loop that times it is due to leave.
        struct timespec in = { 0, 310000000 }, away = { 0, 80000000 };
        nanosleep(&in, nullptr);
        kill(pid, SIGSTOP);
        nanosleep(&away, nullptr);
        kill(pid, SIGCONT);
    }
    int status = finish_pulvane(pid, fd, out);
    stop_busy(busy);
    return status;
}

// The trace of pulvane -c41: the idle write, the settle delay and the 36
// writes of the frame, each segment within 101 us of its length. The settle
// delay runs at normal priority, so on a busy machine it may end late, by up
// to settle_slack_us.
static void check_one_key(const std::string &trace, uint64_t settle_slack_us)
{
    vcd t = read_vcd(trace);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.steps.size(), 37u) << "the idle write and 36 frame writes";
    EXPECT_EQ(t.steps[0].first, 0u);
    EXPECT_EQ(t.steps[0].second, 0x01);
    // The line settles for 100 ms; the report line is printed before the frame.
    EXPECT_GE(t.steps[1].first, 100000u - 101);
    EXPECT_LT(t.steps[1].first, 100000u + settle_slack_us);

    std::vector<uint64_t> want = { 1000, 700, 250 };
    for (int bit = 15; bit >= 0; bit--) {
        want.push_back((0xBF41 >> bit) & 1 ? 1750 : 750);
        want.push_back(250);
    }
    for (size_t i = 1; i < 36; i++) {
        uint64_t got = t.steps[i + 1].first - t.steps[i].first;
        EXPECT_NEAR((double)got, (double)want[i - 1], 101) << "segment " << i;
        EXPECT_EQ(t.steps[i].second, i % 2 ? 0x00 : 0x01) << "write " << i;
    }
    EXPECT_EQ(t.steps[36].second, 0x01);
    EXPECT_NEAR((double)(t.steps[36].first - t.steps[1].first), 26950, 101);
    EXPECT_GT(t.end, t.steps[36].first) << "a closing time after the last edge";
}

// One key, timed by the trace's own clock, not by the counter that placed it:
// every segment where it belongs, within what a frame reported OK allows (each
// edge up to 100 us late, and rounding), idle and under load. A rate 5 % off
// would put the frame 1,350 us off its length.
TEST(CliTiming, OneKeyOnTheGrid)
{
    const struct {
        enum load load;
        const char *what;
    } cases[] = {
        { IDLE, "idle" },
        { STOPPED_WHILE_CALIBRATING, "stopped for 80 ms at the end of the calibration" },
        { BUSY_CPU, "eight busy processes on its CPU" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string trace = make_tmpdir() + "/t.vcd";
        std::string out;
        int status = -1;
        // A frame the machine made late says so (NG), and a settle woken late
        // on a loaded machine is the machine's too: neither is what is checked
        // here, so such a run is made again.
        const uint64_t slack_us = c.load == IDLE ? 50000 : 1000000;
        in_bounds_on_some_attempt([&] {
            out.clear();
            status = run_under(c.load, trace, &out);
            vcd t = read_vcd(trace);
            return out.find("NG!") == std::string::npos && t.ok && t.steps.size() > 1 &&
                   t.steps[1].first < 100000u + slack_us;
        });
        ASSERT_EQ(status, 0) << out;
        check_one_key(trace, slack_us);
    }
}


// Frames back to back at the shortest pause for about six seconds: 27 ms at
// real-time priority in every 28, more than the kernel allows (950 ms a
// second) were each frame raised at once, and a throttled frame comes out
// stretched, NG.
// pulvane waits where a frame would break the allowance: every frame is OK.
TEST(CliTiming, ShortestPauseKeepsWithinTheRealTimeAllowance)
{
    std::string dir = make_tmpdir();
    std::string keys(200, 'U');
    FILE *f = fopen((dir + "/keys.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(keys.c_str(), f);
    fclose(f);
    std::string out;
    int status = run_pulvane(dir + "/t.vcd", { "-f" + dir + "/keys.txt", "--pause=1" }, &out);
    // A throttled frame waits out the rest of the kernel's period, up to
    // 50 ms; a loaded virtual machine's host takes a CPU for a millisecond or
    // so (seen: 1.3 ms under the sanitizers). Every attempt may meet the
    // host, so a frame late by less than 10 ms counts as sent here, and the
    // rest of every frame is checked. Six seconds unguarded would be
    // throttled some six times, each at a random point of its period: that
    // all of them end within 10 ms is as good as impossible.
    size_t ok = 0;
    for (size_t at = 0; (at = out.find("NG! (edge ", at)) != std::string::npos; at++) {
        size_t by = out.find("late by ", at);
        ASSERT_NE(by, std::string::npos) << out;
        EXPECT_LT(std::stoul(out.substr(by + 8)), 10000u) << "a frame throttled: " << out.substr(at, 40);
        ok++;
    }
    EXPECT_EQ(status, ok ? 2 : 0) << out;
    EXPECT_EQ(out.find("NG! ("), out.find("NG! (edge ")) << "an NG other than a late edge";
    for (size_t at = 0; (at = out.find("OK!\n", at)) != std::string::npos; at++)
        ok++;
    EXPECT_EQ(ok, 200u);
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.steps.size(), 1u + 200 * 36);
}
