// SPDX-License-Identifier: GPL-2.0-or-later
// QEMU's trace of the emulated parallel port's writes, stamped by the host,
// read back as the project's Value Change Dump of the data lines.
#pragma once

#include "tests/vcd.h"

#include <cstdint>
#include <string>
#include <vector>

// One write to the port: its host time in us, the register (0 data, 1 status,
// 2 control) and the byte.
struct port_write {
    uint64_t us;
    int reg;
    uint8_t val;
};

// Every parallel_ioport_write line of a log written with
// -trace enable=parallel_ioport_write,file=...; *bad counts the lines that are
// not such a line.
std::vector<port_write> read_qemu_log(const std::string &path, int *bad);

// Where the guest wrote marker n (A5 5A A5 n to the data register): the index
// of the first write after it, or -1.
long find_marker(const std::vector<port_write> &w, int n);

// The data register's writes from index from up to (not including) index to,
// as a dump whose times start at 0 at the first of them and that ends at the
// write at index to, when there is one.
vcd data_lines(const std::vector<port_write> &w, size_t from, size_t to);

// QEMU's trace of its PL061 GPIO controller (-trace enable=pl061*): from each
// pl061_update event, the eight lines' levels as a byte, bit k for line k,
// kept where it changes. A line set as an output has its data bit's level; an
// input is high, as the X1's pull-up holds a line that open-drain releases.
// *bad counts the lines that are neither a pl061 event nor anything else.
std::vector<port_write> read_pl061_log(const std::string &path, int *bad);

// Where the guest ended its marker of n pulses on line bit (bursts of pulses
// more than 20 ms apart): the index of the first write after it, or -1.
long find_pulses(const std::vector<port_write> &w, int bit, int n);

// The writes from index from up to index to, with only line bit kept (as bit
// 0), after the level that line had just before from, at that write's time.
std::vector<port_write> one_line(const std::vector<port_write> &w, size_t from, size_t to, int bit);
