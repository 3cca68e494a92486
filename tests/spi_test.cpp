// SPDX-License-Identifier: GPL-2.0-or-later
// The SPI line: frames rendered as bit streams, checked bit for bit against
// the frame as the keyboard's documentation draws it, and whole runs through
// main against a faked spidev that records every request.
#include "port/backend.h"
#include "tests/fake_spi_kernel.h"
#include "tests/run_main.h"
#include "tests/sim_clock.h"
#include "tests/spi_bits.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// A whole run: the device set up, the idle level, then one transfer a frame,
// each the frame of its key, bit for bit.
TEST(SpiRun, EachFrameIsOneTransferOfItsBits)
{
    const struct {
        std::vector<std::string> args;
        bool inverted;
        std::string out;
        std::vector<std::string> transfers; // their bits
    } cases[] = {
        { { "--spi=0.0", "-c41" }, true, std::string(A_LINE) + "OK!\n",
          { "00000000", spi_frame_bits(0xBF41, 0, true) } },
        { { "--spi=@/spidev0.0", "--spi-polarity=direct", "-c41" }, false, std::string(A_LINE) + "OK!\n",
          { "11111111", spi_frame_bits(0xBF41, 0, false) } },
        { { "--spi=0.0", "--release", "-c41" }, true,
          std::string(A_LINE) + "OK!\nX1 KEY TX CTRL=0xFF , ASCII=0x00('.'):OK!\n",
          { "00000000", spi_frame_bits(0xBF41, 2000, true), spi_frame_bits(0xFF00, 0, true) } },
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

// What cannot work is one line and status 255 with nothing sent; a transfer
// that fails ends the run; one that came out too fast is NG, as a late edge
// is on another line.
TEST(SpiRun, RefusalsFailuresAndAFastClock)
{
    const std::string refused_head;
    const struct {
        const char *what;
        std::vector<std::string> args;
        void (*arrange)(void);
        int status;
        std::string out; // @ stands for the fixture folder
        size_t frames;   // transfers of a frame that were made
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
        { "a transfer that failed", { "--spi=0.0", "-c41" }, [] { fake_spi_fail_at = 1; }, -1,
          std::string(A_LINE) + "NG! (the port failed)\nCan't write @/spidev0.0: No such device; is the SPI device "
                                "still there? The run ends here\n",
          0 },
        { "a clock twice as fast as asked", { "--spi=0.0", "-c41" }, [] { fake_spi_pace = 0.5; }, 2,
          std::string(A_LINE) + "NG! (the transfer took #### us of 26960: the SPI clock runs faster than 100000 Hz)\n",
          1 },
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
        // The time a transfer took is the real clock's: only its shape is checked.
        size_t hash = want.find("####");
        if (hash != std::string::npos) {
            ASSERT_GE(out.size(), want.size() - 4) << out;
            size_t digits = out.find(" us of", hash) - hash;
            EXPECT_GE(digits, 4u) << out;
            out.replace(hash, digits, "####");
        }
        EXPECT_EQ(out, want);
        EXPECT_EQ(fake_spi_transfers.size() > 1 ? fake_spi_transfers.size() - 1 : 0, c.frames) << fake_spi_log;
    }
    // spidev's buffer smaller than the longest frame is refused at the start.
    std::string dir = fake_spi_setup(256);
    std::string out;
    EXPECT_EQ(run_main({ "--spi=0.0", "-c41" }, &out), -1);
    EXPECT_EQ(out, "spidev takes at most 256 bytes a transfer (" + dir + "/bufsiz) and a frame needs 512; give the "
                   "kernel spidev.bufsiz=4096\n");
    EXPECT_TRUE(fake_spi_transfers.empty());
}

// The controller times the frames: a listing through it asks for real-time
// priority only for the calibration and never busy-waits on the counter
// between edges, however many keys it has.
TEST(SpiRun, NoRealTimeAndNoBusyWaitForTheFrames)
{
    std::string dir = fake_spi_setup();
    std::string keys = dir + "/keys.txt";
    std::ofstream(keys) << "10 PRINT\n";
    std::string out;
    ASSERT_EQ(run_main({ "--spi=0.0", "--pause=1", "-f" + keys }, &out), 0) << out;
    EXPECT_EQ(fake_spi_transfers.size(), 1u + 9) << "the idle level and nine keys";
    int after_file = sim_disables;
    unsigned long reads_file = sim_reads;
    ASSERT_EQ(run_main({ "--spi=0.0", "-c41" }, &out), 0) << out;
    EXPECT_EQ(sim_disables, after_file) << "a frame more raised the priority";
    EXPECT_EQ(sim_reads, reads_file) << "a frame more read the counter";
}
