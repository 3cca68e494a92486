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
