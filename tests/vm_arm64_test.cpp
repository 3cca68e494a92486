// SPDX-License-Identifier: GPL-2.0-or-later
// The aarch64 pulvane on a real kernel's GPIO driver: tests/vm/run_arm64.sh
// boots Debian's arm64 kernel in QEMU's virt machine, whose PL061 GPIO chip
// the built-in gpio-pl061 drives, and runs tests/vm/arm64_init.cpp there.
// QEMU's trace of the chip, stamped by the host's clock, says what the lines
// did; the guest's console says what pulvane printed.
#include "tests/spi_bits.h"
#include "tests/vcd.h"
#include "tests/vm/frame_checks.h"
#include "tests/vm/qemu_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <regex>

static const std::string WORK = PULVANE_VM_WORK;
static const int SCENARIOS = 7;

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
    std::vector<std::string> got = without_times(vm().section[4]);
    // Then --list, with that line still held: the chip's eight lines and the
    // SPI device.
    std::vector<std::string> list(got.size() > want.size() ? got.begin() + (long)want.size() : got.end(), got.end());
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want);
    const std::vector<std::string> want_list = {
        "LINE                              OPTION              MAY OPEN NOW",
        "gpiochip0 [9030000.pl061] line 0  --gpio=gpiochip0:0  yes",
        "gpiochip0 [9030000.pl061] line 1  --gpio=gpiochip0:1  no: in use by 'holder'",
        "gpiochip0 [9030000.pl061] line 2  --gpio=gpiochip0:2  yes",
        "gpiochip0 [9030000.pl061] line 3  --gpio=gpiochip0:3  yes",
        "gpiochip0 [9030000.pl061] line 4  --gpio=gpiochip0:4  no: in use by 'sck'",
        "gpiochip0 [9030000.pl061] line 5  --gpio=gpiochip0:5  no: in use by 'mosi'",
        "gpiochip0 [9030000.pl061] line 6  --gpio=gpiochip0:6  no: in use by 'spi0 CS0'",
        "gpiochip0 [9030000.pl061] line 7  --gpio=gpiochip0:7  yes",
        "SPI device spidev0.0 (its MOSI)   --spi=0.0           yes",
        "@@ rc=0",
    };
    EXPECT_EQ(list, want_list);
    ASSERT_GE(vm().mark[4], 0);
    const auto &w = vm().lines;
    // Line 0 never moves; line 1 only by the holder's own push-pull request
    // (the PL061's pulse, one low and back), before pulvane asks for it.
    std::vector<port_write> l0 = one_line(w, window_begin(4), window_end(4), 0);
    std::vector<port_write> l1 = one_line(w, window_begin(4), window_end(4), 1);
    EXPECT_LE(l0.size(), 1u);
    EXPECT_LE(l1.size(), 3u);
}

// The SPI bus that spi-gpio makes of lines 4 (SCK), 5 (MOSI) and 6 (chip
// select, active low) of the PL061, read back from the host's record as
// each transfer's bits: MOSI at every rising edge of SCK while the chip is
// selected. levels_ok says whether MOSI was low, the idle line through the
// inverter, whenever the chip was not selected.
static std::vector<std::string> spi_transfers(int n, bool *levels_ok)
{
    const auto &w = vm().lines;
    std::vector<std::string> transfers;
    *levels_ok = true;
    bool selected = false;
    for (size_t i = window_begin(n); i < window_end(n); i++) {
        uint8_t prev = i ? w[i - 1].val : 0, now = w[i].val;
        bool cs = ((now >> 6) & 1) == 0;
        if (cs && !selected)
            transfers.push_back("");
        selected = cs;
        if (selected && !((prev >> 4) & 1) && ((now >> 4) & 1))
            transfers.back() += (now >> 5) & 1 ? '1' : '0';
        if (!selected && ((now >> 5) & 1))
            *levels_ok = false;
    }
    return transfers;
}

// Keys through spidev on the kernel's spi-gpio. spi-gpio clocks as fast as
// the emulated CPU lets it, whatever speed is asked (some 46 kHz here, each
// edge a write that QEMU records): the measurement at the start (all of
// spidev's buffer of the idle level) refuses it, naming the rate it found
// and the remedy, with nothing else sent (on a host fast enough for the
// emulator to hit the rate, it sends its key instead). With --force-port
// every transfer is, bit for bit, the measurement, the idle level and then
// each key's frame (with the release gap) and its release frame, each frame
// reported NG for its clock (or OK, should the emulator hit the rate), and
// MOSI rests at the idle level around them.
TEST(VmArm64, KeysThroughSpidevOnSpiGpio)
{
    const vm_run &r = vm();
    ASSERT_NE(r.console.find("@@ spidev0.0\n"), std::string::npos) << r.console;
    ASSERT_GE(r.mark[5], 0);
    const std::vector<std::string> &out = r.section[5];
    const std::regex report("X1 KEY TX CTRL=0x(..) , ASCII=0x(..)\\('.'\\):(OK!|NG! \\(the transfer took [0-9]+ us of "
                            "[0-9]+: the SPI clock runs (faster|slower) than 100000 Hz\\))"),
        // (an emulator that happens to run at 8/9 of the rate reads as a
        // controller that pauses after each byte)
        refusal("The SPI clock of /dev/spidev0.0 runs at ([0-9]+) Hz, not 100000: (the controller's clock follows the "
                "core clock, .*|this controller pauses a clock after each byte: .*); or give --force-port to send all "
                "the same"),
        place("/keys.txt:1:[1-3]: the key above was NG|[1-3] NG keys? in /keys.txt, on line 1( \\([23] keys\\))?: "
              "check it on the X1");
    std::vector<std::string> sent, rc;
    int refusals = 0;
    for (const std::string &line : out) {
        std::smatch m;
        if (std::regex_match(line, m, report))
            sent.push_back(m[1].str() + m[2].str());
        else if (std::regex_match(line, m, refusal))
            refusals++;
        else if (std::regex_match(line, place))
            continue; // a listing names where its NG keys are
        else if (line.compare(0, 6, "@@ rc=") == 0)
            rc.push_back(line.substr(6, line.find(' ', 6) - 6));
        else
            ADD_FAILURE() << "a line no report has: " << line;
    }
    ASSERT_EQ(rc.size(), 2u);
    // Under a host that lets the emulated CPU run fast enough, spi-gpio hits
    // the rate, and the first run sends its key as any run would.
    const bool refused = refusals == 1;
    EXPECT_LE(refusals, 1);
    if (refused) {
        EXPECT_EQ(rc[0], "255");
    } else {
        EXPECT_TRUE(rc[0] == "0" || rc[0] == "2") << rc[0];
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], "BF41");
        sent.erase(sent.begin());
    }
    EXPECT_TRUE(rc[1] == "0" || rc[1] == "2") << rc[1];
    const std::vector<std::string> want_sent = { "BF41", "FF00", "BF42", "FF00", "BF0D", "FF00" };
    EXPECT_EQ(sent, want_sent);
    bool levels_ok = false;
    std::vector<std::string> transfers = spi_transfers(5, &levels_ok);
    // Each run's measurement: one to three tries of the idle level; a run not
    // refused then sets the line idle and sends.
    const std::string measurement(4096 * 8, '0');
    auto skip_measurement = [&](size_t least, size_t most) {
        size_t tries = 0;
        while (tries < transfers.size() && transfers[tries] == measurement)
            tries++;
        EXPECT_GE(tries, least);
        EXPECT_LE(tries, most);
        transfers.erase(transfers.begin(), transfers.begin() + (long)tries);
    };
    std::vector<std::string> want;
    if (refused) {
        skip_measurement(2, 6);
    } else {
        skip_measurement(1, 3);
        ASSERT_GE(transfers.size(), 2u);
        EXPECT_EQ(transfers[0], "00000000");
        EXPECT_EQ(transfers[1], spi_frame_bits(0xBF41, 0, true));
        transfers.erase(transfers.begin(), transfers.begin() + 2);
        skip_measurement(1, 3);
    }
    want.push_back("00000000");
    for (uint16_t key : { 0xBF41, 0xBF42, 0xBF0D }) {
        want.push_back(spi_frame_bits(key, 2000, true));
        want.push_back(spi_frame_bits(0xFF00, 0, true));
    }
    ASSERT_EQ(transfers.size(), want.size());
    for (size_t k = 0; k < want.size(); k++)
        EXPECT_EQ(transfers[k], want[k]) << "transfer " << k;
    EXPECT_TRUE(levels_ok) << "MOSI left the idle level outside a transfer";
}

// Listening on a line by the kernel's edge events, on the PL061's own
// interrupts: the line of QEMU's power button, which the host presses twice
// (high for 100 ms each). Each press's falling edge starts a frame whose
// header low never ends, read NG at the header's bound exactly, since the
// receiver goes by the kernel's stamps. Idle, the listener sleeps: its CPU
// time over three seconds is next to none.
TEST(VmArm64, ListensByTheKernelsEdgeEvents)
{
    const std::vector<std::string> &out = vm().section[6];
    const std::string ng = "X1 KEY RX CTRL=0x00 , ASCII=0x00('.'):NG! (segment 1, 1100 us)";
    std::vector<std::string> reports;
    long idle_ms = -1;
    for (const std::string &line : out) {
        long ms;
        if (sscanf(line.c_str(), "@@ idle cpu %ld ms in 3000 ms", &ms) == 1)
            idle_ms = ms;
        else if (line.compare(0, 3, "@@ ") != 0)
            reports.push_back(line);
    }
    const std::vector<std::string> want = {
        "Listening on GPIO line gpiochip0:3: it ends after 2 frames or with Ctrl-C", ng, ng };
    EXPECT_EQ(reports, want) << vm().console;
    EXPECT_NE(std::find(out.begin(), out.end(), "@@ rc=2"), out.end()) << vm().console;
    EXPECT_GE(idle_ms, 0) << vm().console;
    EXPECT_LE(idle_ms, 150) << "of CPU in three idle seconds";
    std::cout << "idle listener: " << idle_ms << " ms of CPU in 3000 ms\n";
}
