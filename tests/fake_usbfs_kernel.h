// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's USB devices, faked at the open and ioctl calls, with FTDI
// H-series chips on them: sysfs's device folders and usbfs's nodes are files
// in a fixture folder, and each node plays the chip. Its vendor requests,
// driver detach and attach, claims and bulk transfers are recorded; its MPSSE
// parses what is written, clocks every data command's bits out of ADBUS1 at
// the rate its divisor and divide-by-5 give, and answers a read of the pins
// once the bits before it are out. It stands in for the clock the back-end
// times by (trace_clock_ns), on the simulated one, which a read that waits
// for an answer moves on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct fake_chip {
    unsigned bus, dev;
    uint16_t product, bcd_device;
    std::string serial;
    unsigned speed = 480;
    int open_errno = 0;       // what opening its node fails with
    bool driver_bound = true; // ftdi_sio has it
};
// Makes the fixture with these chips and points the back-end at it.
std::string fake_usbfs_setup(const std::vector<fake_chip> &chips);

// The answers to reads of the pins from the nth data command on (0 the
// first) come this many us sooner (negative) or later than its bits end.
extern long fake_ftdi_skew_from;
extern long fake_ftdi_skew_us;

// A chip's quirks: an opcode it does not know (0: none; 0x8A, as a
// full-speed FT2232D's engine), and a divisor it keeps whatever is set (-1:
// it takes the one set).
extern int fake_ftdi_unknown_op;
extern long fake_ftdi_fixed_divisor;

// From the nth bulk write on (0 the first), writes fail (ENODEV: the chip
// pulled out), or -1; and the data command (0 the first) during which a stop
// is asked, or -1.
extern long fake_ftdi_fail_write_at;
extern long fake_ftdi_stop_at;

// What each chip was asked, a line each: "DETACH 0", "CLAIM 0", "VENDOR
// 0x0B 0x0200", "RELEASE 0", "ATTACH 0"; "OUT n: ..." for each bulk write,
// its commands in words ("8A 97 8D 85 86:299 80:02/03 AA 87"; a data
// command "DATA n").
extern std::string fake_usbfs_log;
// The data pin's level changes (us on the simulated clock, level).
extern std::vector<std::pair<uint64_t, int>> fake_ftdi_pin;
// Each data command: its bytes, when its first bit went out and in which
// bulk write (0 the first) it came.
struct fake_data_command {
    std::vector<uint8_t> bytes;
    uint64_t start_us;
    int write;
    uint32_t rate_hz;
};
extern std::vector<fake_data_command> fake_ftdi_data;
