// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's side of the GPIO character device, faked at the open and ioctl
// calls: chips are files named gpiochipN in a fixture folder, described by
// fake_chips; every GPIO request is recorded and answered from that table.
// Any other open or ioctl goes to the kernel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct fake_gpio_line {
    const char *name;     // "" for a line with no name
    const char *consumer; // nullptr for a free line
};

struct fake_gpio_chip {
    const char *label;
    unsigned lines;
    const fake_gpio_line *named; // the first lines' names and users, or nullptr
    unsigned nnamed;
    int open_errno; // what opening its node fails with, or 0
};

// Makes a fixture folder with a node for each chip (gpiochip0 ...) and points
// the back-end at it; returns the folder, one every user can reach with
// shared.
std::string fake_gpio_setup(const fake_gpio_chip *chips, int n, bool shared = false);

// What the line request fails with (0: it is granted).
extern int fake_gpio_request_errno;
// The requests in order: "REQUEST gpiochip0 17,27 OUTPUT|OPEN_DRAIN values 01 mask 03 by pulvane",
// "SET 01 mask 03", "GET mask 03", one a line.
extern std::string fake_gpio_log;
// From the line's access number fake_gpio_fail_at on (0 the first SET or
// GET; -1 never), every one fails with ENODEV, as for a board unplugged.
extern long fake_gpio_fail_at;
// The descriptor the last granted request handed out, or -1.
extern int fake_gpio_line_fd;

// The edges a line requested with edge detection reports, in order, each
// stamped as the kernel would on the monotonic clock. The line reads low
// (bit 0 of 0x5A) before the first.
struct fake_gpio_edge {
    uint64_t t_ns;
    int rising;
};
extern std::vector<fake_gpio_edge> fake_gpio_edges;
