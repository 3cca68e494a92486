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
#include <sys/stat.h>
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

// What cannot work is one line and status 255, having asked the chip
// nothing it cannot take back, and given its driver back.
TEST(FtdiRun, Refusals)
{
    fake_chip slow = FT232H, locked = FT232H, old = FT2232H;
    slow.speed = 12;
    locked.open_errno = EACCES;
    old.bcd_device = 0x0500; // an FT2232D: a full-speed chip
    old.speed = 12;
    const std::string given_back = "VENDOR 0x0B 0x0000\nRELEASE 0\nATTACH 0\n";
    const struct {
        const char *what;
        std::vector<fake_chip> chips;
        std::vector<std::string> args;
        void (*arrange)(void);
        std::string out; // @ stands for the fixture folder
        bool opened;     // the chip was asked something (and given back)
    } cases[] = {
        { "none attached", {}, { "--ftdi", "-c41" }, [] {},
          "No FTDI FT232H, FT2232H or FT4232H is attached (none in @/sys)\n", false },
        { "a full-speed FT2232D", { old }, { "--ftdi", "-c41" }, [] {},
          "Can't use the FT2232D at 001:007: it is on a 12 Mbit/s link, and a frame needs a USB 2.0 high-speed one (a "
          "packet of 512 bytes holds a whole frame; one of 64 would stretch it); plug it into a USB 2.0 port, not "
          "through a USB 1.1 hub\n",
          false },
        { "several, none named", { FT2232H, FT232H, FT4232H }, { "--ftdi", "-c41" }, [] {},
          "Several FTDI devices are attached: give one, as --ftdi=001:004 (FT232H, serial FT4XQ1), --ftdi=001:007 "
          "(FT2232H, serial FT9ZZ2), --ftdi=002:003 (FT4232H)\n",
          false },
        { "a name none has", { FT232H }, { "--ftdi=003:001", "-c41" }, [] {},
          "No FTDI device is 003:001: give --ftdi=BUS:DEV as lsusb shows it, or its serial number\n", false },
        { "no right to it", { locked }, { "--ftdi", "-c41" }, [] {},
          "Can't open the FT232H at 001:004 (@/dev/001/004): Permission denied; join group plugdev and log in again "
          "(the package's udev rule gives these chips to it)\n",
          false },
        { "a full-speed link", { slow }, { "--ftdi", "-c41" }, [] {},
          "Can't use the FT232H at 001:004: it is on a 12 Mbit/s link, and a frame needs a USB 2.0 high-speed one (a "
          "packet of 512 bytes holds a whole frame; one of 64 would stretch it); plug it into a USB 2.0 port, not "
          "through a USB 1.1 hub\n",
          false },
        { "an engine without the 60 MHz clock", { FT232H }, { "--ftdi", "-c41" }, [] { fake_ftdi_unknown_op = 0x8A; },
          "the FT232H at 001:004 does not take command 0x8A: it is no H-series chip's engine\n", true },
        { "a divisor not taken", { FT232H }, { "--ftdi", "-c41" }, [] { fake_ftdi_fixed_divisor = 1499; },
          "The clock of the FT232H at 001:004 runs at 20000 Hz, not 100000: its divisor was not taken\n", true },
        { "--ftdi with --spi", { FT232H }, { "--ftdi", "--spi=0.0", "-c41" }, [] {},
          "--ftdi and --spi cannot be given together: each says how the keys leave; give one\n", false },
        { "--ftdi with --listen", { FT232H }, { "--ftdi", "--listen" }, [] {},
          "--ftdi and --listen cannot be given together: an FTDI line only sends\n", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = fake_usbfs_setup(c.chips);
        c.arrange();
        std::string out;
        EXPECT_EQ(run_main(c.args, &out), -1);
        std::string want = c.out;
        for (size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, dir);
        EXPECT_EQ(out, want);
        if (c.opened) {
            EXPECT_EQ(fake_usbfs_log.compare(0, 17, "DETACH 0\nCLAIM 0\n"), 0) << fake_usbfs_log;
            ASSERT_GE(fake_usbfs_log.size(), given_back.size());
            EXPECT_EQ(fake_usbfs_log.substr(fake_usbfs_log.size() - given_back.size()), given_back) << fake_usbfs_log;
        } else {
            EXPECT_EQ(fake_usbfs_log, "");
        }
        EXPECT_TRUE(fake_ftdi_data.size() <= 3) << "no frame went out";
    }
}

// Every frame is timed by the answer to the read after it: one that comes
// clearly sooner than the frame's bits, or later than them and the
// allowance, is NG, and the run goes on.
TEST(FtdiRun, AnAnswerTooSoonOrTooLateIsNg)
{
    const struct {
        long skew_us;
        const char *said; // the report after the key, or "" for OK
    } cases[] = {
        { 0, "OK!" },
        { -2000, "OK!" },
        { -9000, "NG! (the frame's answer came sooner than its 26960 us: it took 17959 us)" },
        { 11000, "OK!" },
        { 15000, "NG! (the frame's answer came later than its 26960 us: it took 41959 us)" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.skew_us);
        fake_usbfs_setup({ FT232H });
        fake_ftdi_skew_from = 3; // the key's frame, after the three of the measurement
        fake_ftdi_skew_us = c.skew_us;
        std::string out;
        run_main({ "--ftdi", "-c41" }, &out);
        EXPECT_EQ(out.substr(0, out.find('\n')), std::string(A_LINE) + c.said) << out;
        EXPECT_EQ(fake_usbfs_log.find("WHILE A FRAME GOES OUT"), std::string::npos) << fake_usbfs_log;
    }
}

// The engine's bytes: the status bytes stripped from each packet, and the
// answer that says it is in step.
TEST(Mpsse, StatusBytesAndTheEngineInStep)
{
    uint8_t buf[1100];
    for (size_t i = 0; i < sizeof buf; i++)
        buf[i] = (uint8_t)i;
    // Two full packets and one of 76: 510 + 510 + 74 bytes of data.
    EXPECT_EQ(mpsse_strip(buf, sizeof buf, 512), 1094u);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[509], (uint8_t)511);
    EXPECT_EQ(buf[510], (uint8_t)(514 & 0xFF));
    uint8_t status_only[2] = { 0x32, 0x60 };
    EXPECT_EQ(mpsse_strip(status_only, 2, 512), 0u);
    uint8_t refused;
    const uint8_t good[] = { 0xFA, 0xAA }, bad[] = { 0xFA, 0x8A, 0xFA, 0xAA }, none[] = { 0x02 };
    EXPECT_TRUE(mpsse_in_step(good, 2, &refused));
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(mpsse_in_step(bad, 4, &refused));
    EXPECT_EQ(refused, 0x8A);
    EXPECT_FALSE(mpsse_in_step(none, 1, &refused));
    uint8_t data[MPSSE_FRAME_DATA_MAX + 1] = {}, out[MPSSE_PACKET];
    EXPECT_EQ(mpsse_frame(data, MPSSE_FRAME_DATA_MAX, out), MPSSE_PACKET);
    EXPECT_EQ(mpsse_frame(data, MPSSE_FRAME_DATA_MAX + 1, out), 0u) << "a frame fits one packet";
    EXPECT_EQ(mpsse_chip_of(0x6010, 0x0500), MPSSE_FT2232D);
    EXPECT_EQ(mpsse_chip_of(0x6001, 0x0600), MPSSE_NONE) << "an FT232R has no MPSSE";
    EXPECT_EQ(mpsse_chip_of(0x6010, 0x0700), MPSSE_FT2232H);
}

// --list has a row for each chip: the option that names it, the chip, its
// serial number, and whether this user may open it (no other line here: the
// other kinds' folders are the fixture's, empty).
TEST(FtdiRun, ListHasARowForEachChip)
{
    fake_chip slow = FT2232H;
    slow.speed = 12;
    std::string dir = fake_usbfs_setup({ FT232H, slow });
    static std::string empty;
    empty = dir + "/empty";
    mkdir(empty.c_str(), 0755);
    std::ofstream(dir + "/ioports") << "";
    gpio_dir = spidev_dir = ppdev_dir = parport_proc_root = pci_devices_dir = empty.c_str();
    static std::string ioports;
    ioports = dir + "/ioports";
    ioports_path = ioports.c_str();
    std::string out;
    EXPECT_EQ(run_main({ "--list" }, &out), 0);
    EXPECT_EQ(out, "LINE                                      OPTION          MAY OPEN NOW\n"
                   "FTDI FT232H, serial FT4XQ1 (its ADBUS1)   --ftdi=001:004  yes\n"
                   "FTDI FT2232H, serial FT9ZZ2 (its ADBUS1)  --ftdi=001:007  no: on a 12 Mbit/s link; plug it into a USB "
                   "2.0 port\n");
    EXPECT_EQ(fake_usbfs_log, "") << "listing asks the chips nothing";
}

// A stop asked while a frame goes out waits for its answer, and only then
// reaches the chip: the line is left idle and the driver given back. A chip
// pulled out mid-run ends the run, and is given back as far as it can be.
TEST(FtdiRun, AStopOrAFailureMidRunGivesTheDriverBack)
{
    fake_usbfs_setup({ FT232H });
    fake_ftdi_stop_at = 3; // the first key's frame
    std::string out;
    EXPECT_EQ(run_main({ "--ftdi", "--pause=5", "--text=ABC" }, &out), 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), std::string(A_LINE) + "OK!\n");
    EXPECT_EQ(fake_ftdi_data.size(), 4u) << "no frame after the stop";
    EXPECT_EQ(fake_usbfs_log.find("WHILE A FRAME GOES OUT"), std::string::npos) << fake_usbfs_log;
    const std::string tail = frame_out(fake_ftdi_data.back().bytes.size()) + "\nVENDOR 0x0B 0x0000\nRELEASE 0\nATTACH 0\n";
    ASSERT_GE(fake_usbfs_log.size(), tail.size());
    EXPECT_EQ(fake_usbfs_log.substr(fake_usbfs_log.size() - tail.size()), tail) << fake_usbfs_log;
    ASSERT_FALSE(fake_ftdi_pin.empty());
    EXPECT_EQ(fake_ftdi_pin.back().second, 1) << "the line is left idle";

    fake_usbfs_setup({ FT232H });
    fake_ftdi_fail_write_at = 5; // set-up, three measurements, the idle line: then the frame
    EXPECT_EQ(run_main({ "--ftdi", "-c41" }, &out), -1);
    EXPECT_EQ(out, std::string(A_LINE) + "NG! (the port failed)\nCan't write the FT232H at 001:004: No such device; is it "
                                         "still there? The run ends here\n");
    const std::string given_back = "OUT failed\nVENDOR 0x0B 0x0000\nRELEASE 0\nATTACH 0\n";
    ASSERT_GE(fake_usbfs_log.size(), given_back.size());
    EXPECT_EQ(fake_usbfs_log.substr(fake_usbfs_log.size() - given_back.size()), given_back) << fake_usbfs_log;
}
