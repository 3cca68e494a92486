// SPDX-License-Identifier: GPL-2.0-or-later
// The SPI line: frames rendered as bit streams, checked bit for bit against
// the frame as the keyboard's documentation draws it, and whole runs through
// main against a faked spidev that records every request.
#include "port/backend.h"
#include "tests/fake_spi_kernel.h"
#include "tests/load.h"
#include "tests/run_main.h"
#include "tests/sim_clock.h"
#include "tests/spi_bits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sched.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>


// The runs of word's frame as the transmitter hands them over.
static std::vector<line_run> frame_runs(uint16_t word)
{
    std::vector<line_run> runs = { { 1, 1000 }, { 0, 700 } };
    for (int bit = 15; bit >= 0; bit--) {
        runs.push_back({ 1, 250 });
        runs.push_back({ 0, (word >> bit) & 1 ? 1750u : 750u });
    }
    runs.push_back({ 1, 250 });
    return runs;
}

TEST(SpiRender, EveryFrameBitForBit)
{
    const struct {
        uint16_t word;
        uint32_t idle_after;
        bool inverted;
        size_t bytes, bits;
    } cases[] = {
        { 0x0000, 0, true, 225, 1795 },    // the shortest frame, 17.95 ms
        { 0xFFFF, 0, true, 425, 3395 },    // the longest, 33.95 ms
        { 0xBF41, 0, true, 337, 2695 },
        { 0xBF41, 0, false, 337, 2695 },   // through a non-inverting buffer
        { 0xBF41, 2000, true, 362, 2895 }, // with a release frame's gap after it
        { 0xFFFF, 2000, false, 450, 3595 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << std::dec << " idle " << c.idle_after
                                        << (c.inverted ? " inverted" : " direct"));
        std::vector<line_run> runs = frame_runs(c.word);
        uint8_t buf[SPI_MAX_FRAME_BYTES];
        size_t bits = 0;
        size_t len = spi_render(runs.data(), (int)runs.size(), c.idle_after, 10, c.inverted, buf, sizeof buf, &bits);
        EXPECT_EQ(len, c.bytes);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(spi_as_bits(buf, len), spi_frame_bits(c.word, c.idle_after, c.inverted));
    }
    // A run that is not a whole number of samples, and a stream that does
    // not fit, are refused.
    std::vector<line_run> odd = { { 1, 1000 }, { 0, 705 }, { 1, 250 } };
    uint8_t buf[SPI_MAX_FRAME_BYTES];
    size_t bits = 0;
    EXPECT_EQ(spi_render(odd.data(), (int)odd.size(), 0, 10, 1, buf, sizeof buf, &bits), 0u);
    std::vector<line_run> runs = frame_runs(0xFFFF);
    EXPECT_EQ(spi_render(runs.data(), (int)runs.size(), 0, 10, 1, buf, 424, &bits), 0u);
    EXPECT_EQ(spi_render(runs.data(), (int)runs.size(), 5, 10, 1, buf, sizeof buf, &bits), 0u);
}

static const char A_LINE[] = "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):";

// The measurement at the start: spidev's whole buffer of the idle level.
static std::string measure_bits(bool inverted)
{
    return std::string(SPI_MEASURE_BYTES * 8, inverted ? '0' : '1');
}

// A whole run: the device set up, the controller's rate measured on the idle
// line, the idle level, then one transfer a frame, each the frame of its
// key, bit for bit.
TEST(SpiRun, EachFrameIsOneTransferOfItsBits)
{
    const struct {
        std::vector<std::string> args;
        bool inverted;
        std::string out;
        std::vector<std::string> transfers; // their bits
    } cases[] = {
        { { "--spi=0.0", "-c41" }, true, std::string(A_LINE) + "OK!\n",
          { measure_bits(true), "00000000", spi_frame_bits(0xBF41, 0, true) } },
        { { "--spi=@/spidev0.0", "--spi-polarity=direct", "-c41" }, false, std::string(A_LINE) + "OK!\n",
          { measure_bits(false), "11111111", spi_frame_bits(0xBF41, 0, false) } },
        { { "--spi=0.0", "--release", "-c41" }, true,
          std::string(A_LINE) + "OK!\nX1 KEY TX CTRL=0xFF , ASCII=0x00('.'):OK!\n",
          { measure_bits(true), "00000000", spi_frame_bits(0xBF41, 2000, true), spi_frame_bits(0xFF00, 0, true) } },
    };
    for (const auto &c : cases) {
        std::string dir = fake_spi_setup();
        std::vector<std::string> args = c.args;
        for (auto &a : args)
            if (a.find('@') != std::string::npos)
                a.replace(a.find('@'), 1, dir);
        SCOPED_TRACE(args[0] + " " + args[1]);
        std::string out;
        EXPECT_EQ(run_main(args, &out), 0);
        EXPECT_EQ(out, c.out);
        std::string log = "MODE 0\nBITS 8\nSPEED 100000\n";
        for (const auto &t : c.transfers)
            log += "TRANSFER " + std::to_string(t.size() / 8) + " at 100000\n";
        EXPECT_EQ(fake_spi_log, log);
        ASSERT_EQ(fake_spi_transfers.size(), c.transfers.size());
        for (size_t k = 0; k < c.transfers.size(); k++)
            EXPECT_EQ(spi_as_bits(fake_spi_transfers[k].data(), fake_spi_transfers[k].size()), c.transfers[k])
                << "transfer " << k;
    }
}

// The whole run's timeline on the fake's clock: the measurement, the idle
// byte, the 100 ms settle, then each transfer after the rest before it (the
// release gap inside the key's own transfer), each as long as its bits. At
// real-time priority a listing's rests are slept between the transfers;
// without it each rest is idle line at the end of the key's last transfer,
// so that what is timed is long beside a late wake-up.
TEST(SpiRun, TheTimelineBetweenTransfers)
{
    const struct {
        int raised;
        // The lengths, in us: the measurement, the idle byte, then A (with
        // its release gap), its release, RETURN, its release, B, its release.
        uint64_t length_us[8];
        // The rest before each transfer from the one before's end, in us.
        uint64_t rest_us[8];
    } cases[] = {
        { 1, { 327680, 80, 28960, 26000, 30000, 26000, 28960, 26000 }, { 0, 0, 100000, 0, 30000, 0, 230000, 0 } },
        { 0, { 327680, 80, 28960, 56000, 30000, 256000, 28960, 56000 }, { 0, 0, 100000, 0, 0, 0, 0, 0 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raised ? "at real-time priority" : "without it");
        std::string dir = fake_spi_setup();
        std::string keys = dir + "/keys.txt";
        std::ofstream(keys) << "A\nB";
        std::string out;
        sim_raised = c.raised;
        ASSERT_EQ(run_main({ "--spi=0.0", "--release", "--pause=30", "--line-pause=200", "-f" + keys }, &out), 0)
            << out;
        sim_raised = 0;
        ASSERT_EQ(fake_spi_starts_ns.size(), 8u) << fake_spi_log;
        for (size_t k = 0; k < 8; k++) {
            SCOPED_TRACE("transfer " + std::to_string(k));
            EXPECT_NEAR((double)(fake_spi_ends_ns[k] - fake_spi_starts_ns[k]) / 1000, (double)c.length_us[k], 1);
            if (k) {
                EXPECT_NEAR((double)(fake_spi_starts_ns[k] - fake_spi_ends_ns[k - 1]) / 1000, (double)c.rest_us[k],
                            5);
            }
        }
    }
}

// What cannot work is one line and status 255 with nothing sent; a transfer
// that fails ends the run.
TEST(SpiRun, RefusalsAndFailures)
{
    const struct {
        const char *what;
        std::vector<std::string> args;
        void (*arrange)(void);
        int status;
        std::string out; // @ stands for the fixture folder
        size_t transfers;
    } cases[] = {
        { "no such device", { "--spi=1.0", "-c41" }, [] {}, -1,
          "Can't open @/spidev1.0: No such file or directory; enable SPI (dtparam=spi=on on a Raspberry Pi), or "
          "check --spi\n",
          0 },
        { "no right to it", { "--spi=0.0", "-c41" }, [] { fake_spi_open_errno = EACCES; }, -1,
          "Can't open @/spidev0.0: Permission denied; join group spi and log in again\n", 0 },
        { "not an SPI device", { "--spi=@/bufsiz", "-c41" }, [] {}, -1,
          "@/bufsiz is not an SPI device; give --spi a /dev/spidevB.C\n", 0 },
        { "a speed it refuses", { "--spi=0.0", "-c41" }, [] { fake_spi_speed_errno = EINVAL; }, -1,
          "Can't set @/spidev0.0 to 100000 Hz: Invalid argument\n", 0 },
        { "the measurement's transfer failed", { "--spi=0.0", "-c41" }, [] { fake_spi_fail_at = 0; }, -1,
          "Can't write @/spidev0.0: No such device; is the SPI device still there?\n", 0 },
        { "a frame's transfer failed", { "--spi=0.0", "-c41" }, [] { fake_spi_fail_at = 2; }, -1,
          std::string(A_LINE) + "NG! (the port failed)\nCan't write @/spidev0.0: No such device; is the SPI device "
                                "still there? The run ends here\n",
          2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = fake_spi_setup();
        c.arrange();
        std::vector<std::string> args = c.args;
        for (auto &a : args)
            if (a.find('@') != std::string::npos)
                a.replace(a.find('@'), 1, dir);
        std::string out;
        EXPECT_EQ(run_main(args, &out), c.status);
        std::string want = c.out;
        for (size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, dir);
        EXPECT_EQ(out, want);
        EXPECT_EQ(fake_spi_transfers.size(), c.transfers) << fake_spi_log;
    }
    // spidev's buffer smaller than the longest frame is refused at the start.
    std::string dir = fake_spi_setup(256);
    std::string out;
    EXPECT_EQ(run_main({ "--spi=0.0", "-c41" }, &out), -1);
    EXPECT_EQ(out, "spidev takes at most 256 bytes a transfer (" + dir + "/bufsiz) and a frame needs 512; give the "
                   "kernel spidev.bufsiz=4096\n");
    EXPECT_TRUE(fake_spi_transfers.empty());
    // One between the two is measured on all it takes.
    fake_spi_setup(1024);
    EXPECT_EQ(run_main({ "--spi=0.0", "-c41" }, &out), 0) << out;
    ASSERT_FALSE(fake_spi_transfers.empty());
    EXPECT_EQ(fake_spi_transfers[0].size(), 1024u);
}

static const std::string CORE_REMEDY =
    "the controller's clock follows the core clock, which the firmware moves: on a Raspberry Pi 1, 2, 3 or Zero put "
    "core_freq=250 in config.txt, on a Pi 4 or 400 core_freq_min=500 (/boot/firmware/config.txt on Bookworm, "
    "/boot/config.txt before), then reboot; or give --force-port to send all the same\n";
static const std::string DMA_REMEDY =
    "this controller pauses a clock after each byte: it is not fed by DMA; check that the device tree gives it a DMA "
    "channel; or give --force-port to send all the same\n";

// The controller's rate, measured at the start on the fake's clock: within
// 1 % either way it is taken, beyond it refused with the board's remedy
// (told apart when the controller rests a clock after each byte), unless
// --force-port, which sends and reports every frame as its time makes it.
// Each frame is timed both ways: faster than 90 % of its length, or slower
// than 110 % and 10 ms (1 ms where the transfer is waited for at real-time
// priority), is NG. Each threshold has a row just inside and one just outside
// it.
TEST(SpiRun, TheClockIsCheckedAtTheStartAndOnEveryFrame)
{
    const std::string clock_of = "The SPI clock of @/spidev0.0 runs at ";
    const std::string faster = "NG! (the transfer took #### us of 26960: the SPI clock runs faster than 100000 Hz)\n",
                      slower = "NG! (the transfer took #### us of 26960: the SPI clock runs slower than 100000 Hz)\n";
    const struct {
        const char *what;
        double pace;       // at the start
        int clocks;        // a byte's clocks
        double then;       // from the idle byte on (0: as at the start)
        bool force;
        int status;
        std::string out;
        int raised = 0;    // the transfers waited for at real-time priority
    } cases[] = {
        { "the rate asked", 1.0, 8, 0, false, 0, std::string(A_LINE) + "OK!\n" },
        { "0.9 % slow", 1.009, 8, 0, false, 0, std::string(A_LINE) + "OK!\n" },
        { "1.1 % slow", 1.011, 8, 0, false, -1, clock_of + "98911 Hz, not 100000: " + CORE_REMEDY },
        { "0.9 % fast", 0.991, 8, 0, false, 0, std::string(A_LINE) + "OK!\n" },
        { "1.1 % fast", 0.989, 8, 0, false, -1, clock_of + "101112 Hz, not 100000: " + CORE_REMEDY },
        { "half speed", 2.0, 8, 0, false, -1, clock_of + "50000 Hz, not 100000: " + CORE_REMEDY },
        { "a Pi Zero's core at 400 MHz, not 250", 0.625, 8, 0, false, -1,
          clock_of + "160000 Hz, not 100000: " + CORE_REMEDY },
        { "a clock after each byte", 1.0, 9, 0, false, -1, clock_of + "88888 Hz, not 100000: " + DMA_REMEDY },
        { "half speed, forced", 2.0, 8, 0, true, 2, std::string(A_LINE) + slower },
        { "2.5 times as fast, forced", 0.4, 8, 0, true, 2, std::string(A_LINE) + faster },
        { "a clock after each byte, forced", 1.0, 9, 0, true, 0, std::string(A_LINE) + "OK!\n" },
        // The rate that changes after the start: each frame's own time.
        { "a frame 47.05 % long: inside 110 % and 10 ms", 1.0, 8, 1.4705, false, 0, std::string(A_LINE) + "OK!\n" },
        { "a frame 47.15 % long: outside", 1.0, 8, 1.4715, false, 2, std::string(A_LINE) + slower },
        { "at real-time priority, 13.65 % long: inside 110 % and 1 ms", 1.0, 8, 1.1365, false, 0,
          std::string(A_LINE) + "OK!\n", 1 },
        { "at real-time priority, 13.75 % long: outside", 1.0, 8, 1.1375, false, 2, std::string(A_LINE) + slower, 1 },
        { "a frame at 90.01 %: inside", 1.0, 8, 0.9001, false, 0, std::string(A_LINE) + "OK!\n" },
        { "a frame at 89.99 %: outside", 1.0, 8, 0.8999, false, 2, std::string(A_LINE) + faster },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = fake_spi_setup();
        fake_spi_pace = c.pace;
        fake_spi_clocks_per_byte = c.clocks;
        if (c.then > 0) {
            fake_spi_pace_from = 1;
            fake_spi_pace_then = c.then;
        }
        std::vector<std::string> args = { "--spi=0.0", "-c41" };
        if (c.force)
            args.push_back("--force-port");
        std::string out;
        sim_raised = c.raised;
        EXPECT_EQ(run_main(args, &out), c.status);
        sim_raised = 0;
        std::string want = c.out;
        for (size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, dir);
        size_t hash = want.find("####");
        if (hash != std::string::npos && out.size() > hash && out.find(" us of", hash) != std::string::npos)
            out.replace(hash, out.find(" us of", hash) - hash, "####");
        EXPECT_EQ(out, want);
        // A refused run sent nothing but the measurement: three tries of it
        // when it is slow, one when it is fast.
        if (c.status == -1) {
            EXPECT_EQ(fake_spi_transfers.size(), c.pace > 1 || c.clocks > 8 ? 3u : 1u) << fake_spi_log;
        }
    }
}

// The measurement at the start is made again while it looks slow (a late
// wake-up only ever lengthens it), three tries at most, and the shortest
// counts: a first try made late is not the rate, while tries that are all
// slow are.
TEST(SpiRun, TheShortestOfTheMeasurementsTriesCounts)
{
    const struct {
        const char *what;
        std::vector<double> tries;
        int status;
        size_t measured; // transfers of the measurement
    } cases[] = {
        { "the first try true: no other", { 1.0 }, 0, 1 },
        { "the first try late, the second true", { 1.05, 1.0 }, 0, 2 },
        { "two late, the third true", { 1.3, 1.05, 1.0 }, 0, 3 },
        { "the second try within 1 %: no third", { 1.3, 1.005, 1.2 }, 0, 2 },
        { "every try slow", { 1.05, 1.05, 1.05 }, -1, 3 },
        { "every try slow, the first the least", { 1.05, 1.3, 1.2 }, -1, 3 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = fake_spi_setup();
        fake_spi_paces = c.tries;
        std::string out;
        EXPECT_EQ(run_main({ "--spi=0.0", "-c41" }, &out), c.status) << out;
        size_t measured = 0;
        while (measured < fake_spi_transfers.size() && fake_spi_transfers[measured].size() == SPI_MEASURE_BYTES)
            measured++;
        EXPECT_EQ(measured, c.measured) << fake_spi_log;
        if (c.status == -1) {
            EXPECT_EQ(out, "The SPI clock of " + dir + "/spidev0.0 runs at 95238 Hz, not 100000: " + CORE_REMEDY);
        } else {
            EXPECT_EQ(out, std::string(A_LINE) + "OK!\n");
        }
    }
}

// Busy-CPU load with transfers slept for real: no frame is taken for a slow
// clock, with no real-time priority (10 ms allowed), and with it for real
// (1 ms allowed), where this user may have it. (The first run is forced
// past the measurement, which it makes without the priority a real run has.)
static void no_false_ng_under_load(int raised);

TEST(SpiRun, NoFalseNgOnABusyMachine)
{
#ifdef PULVANE_UNDER_EMULATOR
    GTEST_SKIP() << "an emulator's wake-ups are not a board's; the native builds run this";
#endif
    for (int raised : { 0, 2 }) {
        SCOPED_TRACE(raised ? "at real-time priority" : "without it");
        struct sched_param p = {};
        p.sched_priority = 50;
        if (raised && sched_setscheduler(0, SCHED_FIFO, &p) != 0) {
            std::printf("(not at real-time priority: this user may not have it)\n");
            continue;
        }
        p.sched_priority = 0;
        sched_setscheduler(0, SCHED_OTHER, &p);
        no_false_ng_under_load(raised);
    }
}

static void no_false_ng_under_load(int raised)
{
    std::string out;
    int status = -1;
    // A virtual machine's host may take the CPU from the guest for
    // milliseconds, at any priority: a run with an NG frame is made again,
    // three times in all; a fault that makes every run NG still fails.
    for (int attempt = 0; attempt < 3 && status != 0; attempt++) {
        if (attempt)
            usleep(500000);
        std::string dir = fake_spi_setup();
        fake_spi_real_time = 1;
        std::string keys = dir + "/keys.txt";
        std::ofstream(keys) << "10 PRINT";
        cpu_set_t mine, one;
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        int cpu = last_cpu();
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        std::vector<pid_t> busy = start_busy(4, cpu);
        sched_setaffinity(0, sizeof one, &one);
        sim_raised = raised;
        status = run_main({ "--spi=0.0", "--force-port", "--pause=1", "-f" + keys }, &out);
        sim_raised = 0;
        sched_setaffinity(0, sizeof mine, &mine);
        stop_busy(busy);
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("NG!"), std::string::npos) << out;
    // A measurement that a late wake-up made look slow was made again, up to
    // three times in all.
    size_t tries = 0;
    while (tries < fake_spi_transfers.size() && fake_spi_transfers[tries].size() == SPI_MEASURE_BYTES)
        tries++;
    EXPECT_GE(tries, 1u);
    EXPECT_LE(tries, 3u);
    EXPECT_EQ(fake_spi_transfers.size() - tries, 1u + 8) << "the idle level and eight keys";
}

// The controller times the frames: a listing through it never busy-waits on
// the counter between edges, however many keys it has, and raises the
// priority once a frame, to wait for its transfer (and once for the
// calibration and once for the measurement).
TEST(SpiRun, NoBusyWaitForTheFrames)
{
    std::string dir = fake_spi_setup();
    std::string keys = dir + "/keys.txt";
    std::ofstream(keys) << "10 PRINT\n";
    std::string out;
    ASSERT_EQ(run_main({ "--spi=0.0", "--pause=1", "-f" + keys }, &out), 0) << out;
    EXPECT_EQ(fake_spi_transfers.size(), 2u + 9) << "the measurement, the idle level and nine keys";
    EXPECT_EQ(sim_disables, 2 + 9);
    unsigned long reads_file = sim_reads;
    ASSERT_EQ(run_main({ "--spi=0.0", "-c41" }, &out), 0) << out;
    EXPECT_EQ(sim_disables, 2 + 1);
    EXPECT_EQ(sim_reads, reads_file) << "a frame more read the counter";
}

// A clock slower by a quarter or a half, from the first frame (past the
// measurement with --force-port) or from a later one on (the core clock
// moved mid-run), is NG on every frame it slows, the shortest (0x0000) and
// the longest (0xFFFF) alike: waited for at real-time priority, a frame is
// timed within 1 ms; without it, a listing's rest is carried in the key's
// transfer, so that 10 ms of wake-up is small beside what is timed.
TEST(SpiRun, AQuarterSlowIsNgOnTheShortestFrameToo)
{
    const std::string frame_of[] = { "X1 KEY TX CTRL=0x00 , ASCII=0x00('.'):", "X1 KEY TX CTRL=0xFF , ASCII=0xFF('\xff'):" };
    for (int raised : { 1, 0 })
        for (int longest : { 0, 1 })
            for (double pace : { 1.25, 1.5 })
                for (long from : { 0L, 3L }) { // the pace from the first transfer, or from the second key's
                    std::string what = std::string(raised ? "at real-time priority" : "without it") +
                                       (longest ? ", 0xFFFF" : ", 0x0000") + ", pace " + std::to_string(pace) +
                                       (from ? " from the second key" : " from the start");
                    SCOPED_TRACE(what);
                    std::string dir = fake_spi_setup();
                    std::string keys = dir + "/keys.bin";
                    std::ofstream(keys) << std::string(3, longest ? '\xff' : '\0');
                    fake_spi_pace_from = from;
                    fake_spi_pace_then = pace;
                    sim_raised = raised;
                    std::string out;
                    int status = run_main({ "--spi=0.0", "--force-port", longest ? "-c0,ff" : "-c0,0", "-f" + keys },
                                          &out);
                    sim_raised = 0;
                    EXPECT_EQ(status, 2) << out;
                    // Each report line: OK before the pace changed, NG from then on.
                    size_t at = 0;
                    for (int k = 0; k < 3; k++) {
                        size_t line = out.find(frame_of[longest], at);
                        ASSERT_NE(line, std::string::npos) << out;
                        size_t end = out.find('\n', line);
                        std::string rest = out.substr(line + frame_of[longest].size(), end - line - frame_of[longest].size());
                        bool slowed = from == 0 || k >= 1;
                        if (slowed)
                            EXPECT_NE(rest.find("NG! (the transfer took"), std::string::npos) << "key " << k << ": " << rest;
                        else
                            EXPECT_EQ(rest, "OK!") << "key " << k;
                        EXPECT_EQ(rest.find("faster"), std::string::npos) << rest;
                        at = end;
                    }
                }
}
