// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/vm/qemu_log.h"

#include <cstdio>
#include <fstream>

std::vector<port_write> read_qemu_log(const std::string &path, int *bad)
{
    std::vector<port_write> w;
    *bad = 0;
    std::ifstream f(path);
    std::string line;
    // TID@SECONDS.MICROSECONDS:parallel_ioport_write write [SW] addr 0xAA val 0xVV
    while (std::getline(f, line)) {
        unsigned long tid, sec, usec;
        unsigned addr, val;
        int end = 0;
        if (sscanf(line.c_str(), "%lu@%lu.%lu:parallel_ioport_write write [SW] addr %x val %x%n", &tid, &sec, &usec,
                   &addr, &val, &end) == 5 &&
            (size_t)end == line.size() && addr <= 2 && val <= 0xFF && usec < 1000000)
            w.push_back({ (uint64_t)sec * 1000000 + usec, (int)addr, (uint8_t)val });
        else
            ++*bad;
    }
    return w;
}

long find_marker(const std::vector<port_write> &w, int n)
{
    const int want[4] = { 0xA5, 0x5A, 0xA5, n };
    for (size_t i = 0; i + 4 <= w.size(); i++) {
        size_t k = 0;
        while (k < 4 && w[i + k].reg == 0 && w[i + k].val == want[k])
            k++;
        if (k == 4)
            return (long)(i + 4);
    }
    return -1;
}

vcd data_lines(const std::vector<port_write> &w, size_t from, size_t to)
{
    vcd t;
    t.ok = true;
    t.comment = "the data register's writes in QEMU's log, host time";
    uint64_t base = 0;
    for (size_t i = from; i < to && i < w.size(); i++) {
        if (w[i].reg != 0)
            continue;
        if (t.steps.empty())
            base = w[i].us;
        t.steps.push_back({ w[i].us - base, w[i].val });
    }
    // The line kept its last level until the next write of any register.
    t.end = t.steps.empty() ? 0 : t.steps.back().first;
    if (!t.steps.empty() && to < w.size() && w[to].us > base)
        t.end = w[to].us - base;
    return t;
}
