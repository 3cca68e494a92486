// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/vm/qemu_log.h"

#include <cstdio>
#include <cstring>
#include <fstream>

// Turns QEMU trace text into port_write records and cuts them into scenarios. Both readers yield
// the same record type, the PL061 one with reg fixed at 0, so searching and slicing work on plain
// indexes. find_marker and find_pulses return the index just past a marker, which fits as from or
// to of data_lines and one_line. A -1 cast to size_t selects nothing as from, but as to it takes
// everything that is left.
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
        // %n is not counted in the 5 and records where matching stopped, so a line with text after
        // the value is counted as bad.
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
        // The four writes must be adjacent records: a status or control write among them breaks
        // the match.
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
    // With data writes at 500 and 700 and w[to] at 900, the steps are at 0 and 200 and the end is
    // 400.
    if (!t.steps.empty() && to < w.size() && w[to].us > base)
        t.end = w[to].us - base;
    return t;
}

std::vector<port_write> read_pl061_log(const std::string &path, int *bad)
{
    std::vector<port_write> w;
    *bad = 0;
    std::ifstream f(path);
    std::string line;
    // TID@SECONDS.MICROSECONDS:pl061_update DEVICE GPIODIR 0x80 GPIODATA 0x0 pullups 0x0 floating 0x0
    while (std::getline(f, line)) {
        unsigned long tid, sec, usec;
        char event[32];
        int at = 0;
        if (sscanf(line.c_str(), "%lu@%lu.%lu:%31[a-z0-9_]%n", &tid, &sec, &usec, event, &at) != 4 ||
            strncmp(event, "pl061_", 6) != 0 || usec >= 1000000) {
            ++*bad;
            continue;
        }
        if (strcmp(event, "pl061_update") != 0)
            continue;
        const char *dir = strstr(line.c_str() + at, " GPIODIR ");
        unsigned d, v;
        if (!dir || sscanf(dir, " GPIODIR %x GPIODATA %x", &d, &v) != 2) {
            ++*bad;
            continue;
        }
        uint8_t level = (uint8_t)((d & v) | ~d);
        if (w.empty() || w.back().val != level)
            w.push_back({ (uint64_t)sec * 1000000 + usec, 0, level });
    }
    return w;
}

long find_pulses(const std::vector<port_write> &w, int bit, int n)
{
    // Bursts: pulses whose edges follow each other within 20 ms.
    int count = 0;
    long end = -1;
    uint64_t last = 0;
    if (w.empty())
        return -1;
    bool high = (w[0].val >> bit) & 1; // the level the record starts at
    // One step past the last record, so that a burst running to the end of the log is closed too.
    for (size_t i = 1; i <= w.size(); i++) {
        bool edge = i < w.size() && (((w[i].val >> bit) & 1) != high);
        // The count is compared only once a burst is over; otherwise the first three pulses of a
        // marker of 5 would pass for marker 3.
        if (i == w.size() || (edge && count && w[i].us - last >= 20000)) {
            if (count == n)
                return end;
            count = 0;
        }
        if (!edge)
            continue;
        high = !high;
        last = w[i].us;
        if (high)
            count++;
        else
            end = (long)i + 1;
    }
    return -1;
}

std::vector<port_write> one_line(const std::vector<port_write> &w, size_t from, size_t to, int bit)
{
    std::vector<port_write> out;
    // The level the line had when the window opened comes first.
    if (from > 0 && from <= w.size())
        out.push_back({ w[from - 1].us, 0, (uint8_t)((w[from - 1].val >> bit) & 1) });
    for (size_t i = from; i < to && i < w.size(); i++) {
        uint8_t v = (w[i].val >> bit) & 1;
        // A record may stem from a change on another line, which leaves this bit as it was.
        if (out.empty() || out.back().val != v)
            out.push_back({ w[i].us, 0, v });
    }
    return out;
}
