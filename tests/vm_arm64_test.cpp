// SPDX-License-Identifier: GPL-2.0-or-later
// The aarch64 pulvane on a real kernel's GPIO driver: tests/vm/run_arm64.sh
// boots Debian's arm64 kernel in QEMU's virt machine, whose PL061 GPIO chip
// the built-in gpio-pl061 drives, and runs tests/vm/arm64_init.cpp there.
// QEMU's trace of the chip, stamped by the host's clock, says what the lines
// did; the guest's console says what pulvane printed.
#include "tests/vcd.h"
#include "tests/vm/frame_checks.h"
#include "tests/vm/qemu_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

static const std::string WORK = PULVANE_VM_WORK;
static const int SCENARIOS = 5;

struct vm_run {
    bool booted = false;
    std::string console;
    std::vector<std::string> section[SCENARIOS + 1];
    std::vector<port_write> lines; // the chip's eight lines, bit k for line k
    int bad_log_lines = 0;
    long mark[SCENARIOS + 1] = {};
};

static const vm_run &vm(void)
{
    static vm_run r;
    static bool done = false;
    if (done)
        return r;
    done = true;
    std::string cmd =
        "sh '" PULVANE_SOURCE_DIR "/tests/vm/run_arm64.sh' '" PULVANE_SOURCE_DIR "' '" + WORK + "' 2>&1";
    r.booted = system(cmd.c_str()) == 0;
    std::ifstream f(WORK + "/console.txt");
    std::string line;
    int at = 0;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        r.console += line + "\n";
        int n;
        if (sscanf(line.c_str(), "@@ scenario %d", &n) == 1 && n >= 1 && n <= SCENARIOS)
            at = n;
        else if (line == "@@ done")
            at = 0;
        else if (at)
            r.section[at].push_back(line);
    }
    r.lines = read_pl061_log(WORK + "/gpio.log", &r.bad_log_lines);
    for (int n = 1; n <= SCENARIOS; n++)
        r.mark[n] = find_pulses(r.lines, 7, n);
    return r;
}

// Scenario n's changes of the lines: from its marker to the next marker's
// first pulse on line 7.
static size_t window_begin(int n) { return (size_t)vm().mark[n]; }
static size_t window_end(int n)
{
    const auto &w = vm().lines;
    size_t i = window_begin(n);
    while (i < w.size() && ((w[i].val >> 7) & 1) == 0)
        i++;
    return i;
}

// Line 0 in scenario n. The PL061 cannot take an output's level before it is
// an output, so gpio-pl061 makes a line an output at its old data bit first
// and sets the level after: a push-pull request at the idle level pulls the
// line low for a few microseconds (QEMU models the chip so). With
// push_pull, that pulse at the request is checked for and set aside.
static vcd line0(int n, bool push_pull)
{
    std::vector<port_write> one = one_line(vm().lines, window_begin(n), window_end(n), 0);
    if (push_pull) {
        bool glitch = one.size() >= 3 && one[0].val == 1 && one[1].val == 0 && one[2].val == 1 &&
                      one[2].us - one[1].us < 50;
        EXPECT_TRUE(glitch) << "the PL061's pulse at a push-pull request";
        if (glitch)
            one.erase(one.begin() + 1, one.begin() + 3);
    }
    vcd t = data_lines(one, 0, one.size());
    write_vcd(WORK + "/scenario-" + std::to_string(n) + ".vcd", t);
    return t;
}

TEST(VmArm64, TheGuestRanEveryScenarioOnThePl061)
{
    const vm_run &r = vm();
    ASSERT_TRUE(r.booted) << r.console;
    EXPECT_NE(r.console.find("@@ chip gpiochip0 9030000.pl061 8\n"), std::string::npos) << r.console;
    EXPECT_EQ(r.bad_log_lines, 0);
    for (int n = 1; n <= SCENARIOS; n++) {
        EXPECT_GE(r.mark[n], 0) << "marker " << n;
        if (n > 1) {
            EXPECT_GT(r.mark[n], r.mark[n - 1]) << "marker " << n;
        }
    }
}

// Open-drain by the chip's name and by its number, push-pull by its label:
// the keys on the host's record of line 0 are the keys pulvane reported. An
// open-drain request makes no edge at all (the line is released, as idle).
TEST(VmArm64, KeysThroughAGpioLine)
{
    const struct {
        int n;
        const char *expect;
        bool push_pull;
    } cases[] = { { 1, "A", false }, { 2, "AB\r", true }, { 3, "AB\r", false } };
    for (const auto &c : cases) {
        SCOPED_TRACE("scenario " + std::to_string(c.n));
        ASSERT_GE(vm().mark[c.n], 0);
        check_frames(vm().section[c.n], line0(c.n, c.push_pull), c.expect, vm().console);
        // Only line 0 moves: the others keep their levels all through.
        const auto &w = vm().lines;
        for (size_t i = window_begin(c.n) + 1; i < window_end(c.n); i++)
            EXPECT_EQ((w[i].val ^ w[i - 1].val) & 0xFE, 0) << "write " << i;
    }
}

// A missing chip, a missing line and a line in use: one line each, status
// 255, and no line of the chip moves.
TEST(VmArm64, RefusalsDriveNothing)
{
    const std::vector<std::string> want = {
        "Can't find GPIO chip 'gpiochip5' (/dev/gpiochip5); /dev has gpiochip0 [9030000.pl061] (8 lines)",
        "@@ rc=255",
        "GPIO chip gpiochip0 [9030000.pl061] has no line 8: its lines are 0 to 7",
        "@@ rc=255",
        "Can't use GPIO line gpiochip0:1: it is in use by 'holder'; end that program, or free the line from its "
        "driver or overlay",
        "@@ rc=255",
    };
    EXPECT_EQ(without_times(vm().section[4]), want);
    ASSERT_GE(vm().mark[4], 0);
    const auto &w = vm().lines;
    // Line 0 never moves; line 1 only by the holder's own push-pull request
    // (the PL061's pulse, one low and back), before pulvane asks for it.
    std::vector<port_write> l0 = one_line(w, window_begin(4), window_end(4), 0);
    std::vector<port_write> l1 = one_line(w, window_begin(4), window_end(4), 1);
    EXPECT_LE(l0.size(), 1u);
    EXPECT_LE(l1.size(), 3u);
}
