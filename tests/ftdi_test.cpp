// SPDX-License-Identifier: GPL-2.0-or-later
// The FTDI line: whole runs through main against a faked usbfs whose nodes
// play FT232H, FT2232H and FT4232H chips, the MPSSE's commands parsed and its
// data pin rendered at the rate the chip was set to; and the engine's bytes.
#include "port/backend.h"
#include "port/mpsse.h"
#include "tests/fake_usbfs_kernel.h"
#include "tests/run_main.h"
#include "tests/spi_bits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

static const fake_chip FT232H = { 1, 4, 0x6014, 0x0900, "FT4XQ1", 480, 0, true };
static const fake_chip FT2232H = { 1, 7, 0x6010, 0x0700, "FT9ZZ2", 480, 0, true };
static const fake_chip FT4232H = { 2, 3, 0x6011, 0x0800, "", 480, 0, true };

static const char A_LINE[] = "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):";

// What a run asks of a chip from its open to its end, with the data
// commands' lengths between.
static std::string log_of(bool drive_zero, const std::vector<std::string> &between)
{
    std::string log = "DETACH 0\nCLAIM 0\nVENDOR 0x00 0x0000\nVENDOR 0x09 0x0001\nVENDOR 0x0B 0x0000\n"
                      "VENDOR 0x0B 0x0200\nVENDOR 0x00 0x0001\nVENDOR 0x00 0x0002\n";
    log += drive_zero ? "OUT 15: 8A 97 8D 85 86:299 80:02/03 9E:02/00 AA 87\n" : "OUT 12: 8A 97 8D 85 86:299 80:02/03 AA 87\n";
    for (int i = 0; i < 3; i++)
        log += "OUT 512: DATA 507 81 87\n"; // the clock measured
    for (const auto &b : between)
        log += b + "\n";
    return log + "VENDOR 0x0B 0x0000\nRELEASE 0\nATTACH 0\n";
}

static std::string frame_out(size_t bytes)
{
    return "OUT " + std::to_string(bytes + 5) + ": DATA " + std::to_string(bytes) + " 81 87";
}

// Each chip, and a key, a release and a listing: every frame one data
// command of its own bulk write, at 100 kHz, its bits the frame's (a 1 the
// line high), and the chip's requests in order, the driver given back.
TEST(FtdiRun, EachFrameIsOneCommandOfOneWrite)
{
    const struct {
        const char *what;
        std::vector<fake_chip> chips;
        std::vector<std::string> args;
        bool drive_zero;
        std::string out;
        std::vector<uint16_t> words;
    } cases[] = {
        { "FT232H, one key", { FT232H }, { "--ftdi", "-c41" }, true, std::string(A_LINE) + "OK!\n", { 0xBF41 } },
        { "FT2232H by bus:dev", { FT232H, FT2232H }, { "--ftdi=001:007", "--release", "-c41" }, false,
          std::string(A_LINE) + "OK!\nX1 KEY TX CTRL=0xFF , ASCII=0x00('.'):OK!\n", { 0xBF41, 0xFF00 } },
        { "FT4232H, no serial", { FT4232H }, { "--ftdi=", "-c5A" }, false, "X1 KEY TX CTRL=0xBF , ASCII=0x5A('Z'):OK!\n",
          { 0xBF5A } },
        { "FT232H by serial, a listing", { FT2232H, FT232H }, { "--ftdi=FT4XQ1", "--pause=5", "--text=AB" }, true,
          std::string(A_LINE) + "OK!\nX1 KEY TX CTRL=0xBF , ASCII=0x42('B'):OK!\n", { 0xBF41, 0xBF42 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_usbfs_setup(c.chips);
        std::string out;
        EXPECT_EQ(run_main(c.args, &out), 0);
        EXPECT_EQ(out, c.out);
        ASSERT_EQ(fake_ftdi_data.size(), 3 + c.words.size());
        std::vector<std::string> between = { "OUT 3: 80:02/03" }; // the line set idle
        for (size_t k = 0; k < c.words.size(); k++) {
            const auto &d = fake_ftdi_data[3 + k];
            // (a release's frame follows its key's gap in the key's command)
            std::string want = spi_frame_bits(c.words[k], 0, false);
            std::string got = spi_as_bits(d.bytes.data(), d.bytes.size());
            EXPECT_EQ(got.substr(0, want.size()), want) << "frame " << k;
            EXPECT_EQ(got.find('0', want.size()), std::string::npos) << "padded with idle line";
            EXPECT_EQ(d.rate_hz, 100000u);
            EXPECT_EQ(d.write, fake_ftdi_data[2].write + 1 + (int)k + 1) << "one write a frame";
            between.push_back(frame_out(d.bytes.size()));
        }
        EXPECT_EQ(fake_usbfs_log, log_of(c.drive_zero, between));
    }
}
