// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's spidev, faked at the open and ioctl calls: the device nodes are
// files in a fixture folder; every SPI request on them is recorded and
// answered as the test sets, and a transfer takes as long as its bits would
// at the speed asked (times fake_spi_pace, with fake_spi_clocks_per_byte),
// on the simulated clock: the fake stands in for the clock the back-end
// times its transfers by (trace_clock_ns) and moves it on by each transfer.
// With fake_spi_real_time the transfer is slept for real and timed by the
// monotonic clock instead. Any other open or ioctl goes to the kernel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Makes a fixture folder with the node spidev0.0 and a bufsiz file holding
// bufsiz, and points the back-end at both; returns the folder.
std::string fake_spi_setup(long bufsiz = 4096);

extern int fake_spi_open_errno;     // what opening the node fails with, or 0
extern int fake_spi_mode_errno;     // what SPI_IOC_WR_MODE fails with, or 0
extern int fake_spi_speed_errno;    // what SPI_IOC_WR_MAX_SPEED_HZ fails with, or 0
extern long fake_spi_fail_at;       // the transfer (0 the first) from which all fail, or -1
extern double fake_spi_pace;        // how long a transfer takes, against its nominal length
extern int fake_spi_clocks_per_byte; // 8, or 9 for a controller that rests a clock after each byte
extern long fake_spi_pace_from;     // the transfer (0 the first) from which fake_spi_pace_then holds, or -1
extern double fake_spi_pace_then;
extern int fake_spi_real_time;      // sleep each transfer for real, timed by CLOCK_MONOTONIC
// The pace of transfer k (0 the first), for k below its size, in place of the
// above: a measurement whose tries take different times.
extern std::vector<double> fake_spi_paces;

// "MODE 0", "BITS 8", "SPEED 100000", "TRANSFER 225 at 100000", "TRANSFER failed", one a line.
extern std::string fake_spi_log;
// Every transfer's bytes, in order, and when it began and ended (ns, on the
// clock the back-end reads).
extern std::vector<std::vector<uint8_t>> fake_spi_transfers;
extern std::vector<uint64_t> fake_spi_starts_ns, fake_spi_ends_ns;
