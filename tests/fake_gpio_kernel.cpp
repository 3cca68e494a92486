// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/fake_gpio_kernel.h"
#include "port/backend.h"
#include "tests/tmpdir.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/gpio.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Plays the kernel's part for GPIO chips by defining open() and ioctl() itself, so the program's
// own calls to them land here. fake_gpio_setup makes a folder of plain files and resets the shared
// state; it must run first, since until then no path counts as a chip. open can refuse a chip's
// file by its table entry, and ioctl finds the chip behind a descriptor from the path it was
// opened by. A granted line request leaves its descriptor in fake_gpio_line_fd, and later SETs and
// GETs are recognised by that number.
int fake_gpio_request_errno;
std::string fake_gpio_log;
int fake_gpio_line_fd = -1;
long fake_gpio_fail_at = -1;
std::vector<fake_gpio_edge> fake_gpio_edges;
// Counts SETs and GETs only while fake_gpio_fail_at is 0 or more, because the increment stands
// behind that test; the count starts from the moment a test sets it.
static long accesses;
// The writing end of the last edge request's pipe. While it stays open, a reader that has taken
// all the edges finds an empty pipe, not the end of the file.
static int edges_writer = -1;

// Borrowed from fake_gpio_setup's caller, not copied: the array and the strings it points to must
// outlive every use of the fake.
static const fake_gpio_chip *chips;
static int nchips;
static std::string folder;

std::string fake_gpio_setup(const fake_gpio_chip *c, int n, bool shared)
{
    chips = c;
    nchips = n;
    folder = shared ? make_shared_tmpdir() : make_tmpdir();
    for (int i = 0; i < n; i++)
        std::ofstream(folder + "/gpiochip" + std::to_string(i)) << "fake";
    // gpio_dir gets only a pointer to the characters, so the string behind it must outlive this
    // call.
    static std::string dir;
    dir = folder;
    gpio_dir = dir.c_str();
    fake_gpio_log.clear();
    fake_gpio_request_errno = 0;
    fake_gpio_line_fd = -1;
    fake_gpio_fail_at = -1;
    fake_gpio_edges.clear();
    accesses = 0;
    return folder;
}

// The fixture chip whose node is at path, or -1.
static int chip_of_path(const char *path)
{
    std::string p = path, prefix = folder + "/gpiochip";
    if (folder.empty() || p.compare(0, prefix.size(), prefix) != 0)
        return -1;
    int n;
    char rest;
    // A result of 1 means the number ran to the end of the path: "gpiochip1" gives 1, while
    // "gpiochip1x" also fills rest and gives 2, and is refused.
    if (sscanf(p.c_str() + prefix.size(), "%d%c", &n, &rest) != 1 || n < 0 || n >= nchips)
        return -1;
    return n;
}

// A descriptor does not say which chip it is for, so the /proc link is read back to the path that
// was opened and matched like any other.
static int chip_of_fd(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not end the string with a zero, so one byte of path is kept free for it.
    ssize_t len = readlink(link, path, sizeof path - 1);
    if (len < 0)
        return -1;
    path[len] = '\0';
    return chip_of_path(path);
}

extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // The mode is there to be read only if the caller asked to create a file; otherwise there may
    // be no third argument.
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    int chip = chip_of_path(path);
    if (chip >= 0 && chips[chip].open_errno) {
        errno = chips[chip].open_errno;
        return -1;
    }
    // The system call is made directly, because calling open() here would come back to this
    // function.
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

// Answers for one line: those below nnamed take their name and user from the table, and the rest
// are nameless and free. A line with a consumer is flagged as used.
static void line_info(const fake_gpio_chip &c, struct gpio_v2_line_info *li)
{
    // The struct carries the question as well as the answer, so the offset is saved before the
    // rest is cleared.
    unsigned off = li->offset;
    memset(li, 0, sizeof *li);
    li->offset = off;
    if (off < c.nnamed && c.named) {
        snprintf(li->name, sizeof li->name, "%s", c.named[off].name);
        if (c.named[off].consumer) {
            snprintf(li->consumer, sizeof li->consumer, "%s", c.named[off].consumer);
            li->flags |= GPIO_V2_LINE_FLAG_USED;
        }
    }
    li->flags |= GPIO_V2_LINE_FLAG_INPUT;
}

// Joins the names of the set bits with "|" in the table's order, not the request's. A flag missing
// from the table leaves no trace in the log, and "0" stands for no known flag.
static std::string flag_names(uint64_t f)
{
    std::string s;
    const struct {
        uint64_t bit;
        const char *name;
    } names[] = { { GPIO_V2_LINE_FLAG_INPUT, "INPUT" },         { GPIO_V2_LINE_FLAG_OUTPUT, "OUTPUT" },
                  { GPIO_V2_LINE_FLAG_OPEN_DRAIN, "OPEN_DRAIN" }, { GPIO_V2_LINE_FLAG_OPEN_SOURCE, "OPEN_SOURCE" },
                  { GPIO_V2_LINE_FLAG_ACTIVE_LOW, "ACTIVE_LOW" }, { GPIO_V2_LINE_FLAG_BIAS_PULL_UP, "PULL_UP" },
                  { GPIO_V2_LINE_FLAG_EDGE_RISING, "RISING" },    { GPIO_V2_LINE_FLAG_EDGE_FALLING, "FALLING" } };
    for (const auto &n : names)
        if (f & n.bit)
            s += (s.empty() ? "" : "|") + std::string(n.name);
    return s.empty() ? "0" : s;
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (_IOC_TYPE(request) != 0xB4)
        return (int)syscall(SYS_ioctl, fd, request, arg);

    // This comes before the look-up by path, since a line's descriptor is a pipe or an eventfd and
    // links to no chip file. The test for 0 or more keeps a descriptor of -1 from matching when no
    // line is granted.
    if (fd == fake_gpio_line_fd && fd >= 0) {
        auto *v = (struct gpio_v2_line_values *)arg;
        // With fake_gpio_fail_at at 2, the accesses numbered 0 and 1 pass and the third and later
        // ones fail.
        if ((request == GPIO_V2_LINE_SET_VALUES_IOCTL || request == GPIO_V2_LINE_GET_VALUES_IOCTL) &&
            fake_gpio_fail_at >= 0 && accesses++ >= fake_gpio_fail_at) {
            log_append(&fake_gpio_log, "ENODEV for %s", request == GPIO_V2_LINE_SET_VALUES_IOCTL ? "SET" : "GET");
            errno = ENODEV;
            return -1;
        }
        if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
            log_append(&fake_gpio_log, "SET %02llX mask %02llX", (unsigned long long)v->bits, (unsigned long long)v->mask);
            return 0;
        }
        if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
            log_append(&fake_gpio_log, "GET mask %02llX", (unsigned long long)v->mask);
            // Every line has a fixed level, cut to those asked for: mask 03 gives 02, so bit 0
            // reads low and bit 1 high.
            v->bits = 0x5A & v->mask;
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
    int chip = chip_of_fd(fd);
    if (chip < 0) {
        errno = ENOTTY;
        return -1;
    }
    const fake_gpio_chip &c = chips[chip];
    switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL: {
        auto *info = (struct gpiochip_info *)arg;
        memset(info, 0, sizeof *info);
        snprintf(info->name, sizeof info->name, "gpiochip%d", chip);
        snprintf(info->label, sizeof info->label, "%s", c.label);
        info->lines = c.lines;
        return 0;
    }
    case GPIO_V2_GET_LINEINFO_IOCTL: {
        auto *li = (struct gpio_v2_line_info *)arg;
        if (li->offset >= c.lines) {
            errno = EINVAL;
            return -1;
        }
        line_info(c, li);
        return 0;
    }
    case GPIO_V2_GET_LINE_IOCTL: {
        auto *req = (struct gpio_v2_line_request *)arg;
        std::string offsets;
        for (unsigned k = 0; k < req->num_lines && k < GPIO_V2_LINES_MAX; k++)
            offsets += (k ? "," : "") + std::to_string(req->offsets[k]);
        std::string attrs;
        for (unsigned k = 0; k < req->config.num_attrs && k < GPIO_V2_LINE_NUM_ATTRS_MAX; k++) {
            const auto &a = req->config.attrs[k];
            char buf[64];
            if (a.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
                snprintf(buf, sizeof buf, " values %02llX mask %02llX", (unsigned long long)a.attr.values,
                         (unsigned long long)a.mask);
            else
                snprintf(buf, sizeof buf, " attr %u", a.attr.id);
            attrs += buf;
        }
        // Logged before any check, so a refused request shows in the log too.
        log_append(&fake_gpio_log, "REQUEST gpiochip%d %s %s%s by %.32s", chip, offsets.c_str(), flag_names(req->config.flags).c_str(),
                 attrs.c_str(), req->consumer);
        for (unsigned k = 0; k < req->num_lines; k++)
            if (req->offsets[k] >= c.lines) {
                errno = EINVAL;
                return -1;
            }
        // The offsets are checked first: a line the chip lacks gives EINVAL even when the test has
        // set another error.
        if (fake_gpio_request_errno) {
            errno = fake_gpio_request_errno;
            return -1;
        }
        if (req->config.flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) {
            // Edges come on the request's descriptor: a pipe holding them
            // all, its writing end kept open as a line's would be.
            int p[2];
            if (pipe2(p, O_CLOEXEC) != 0)
                return -1;
            // The edges are all written before the caller has the reading end, so together they
            // must fit in the pipe, or write would wait for a reader that can't come.
            for (const auto &e : fake_gpio_edges) {
                struct gpio_v2_line_event ev = {};
                ev.timestamp_ns = e.t_ns;
                ev.id = e.rising ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
                ev.offset = req->offsets[0];
                if (write(p[1], &ev, sizeof ev) != (ssize_t)sizeof ev)
                    return -1;
            }
            // The earlier request's writer is closed only now that the new pipe is filled; its
            // reader then meets the end of the file.
            if (edges_writer >= 0)
                close(edges_writer);
            edges_writer = p[1];
            req->fd = p[0];
        } else {
            // Without edges nothing is read from the line, but the caller still needs a real
            // descriptor to hold and close.
            req->fd = eventfd(0, EFD_CLOEXEC);
        }
        // One line request is known at a time: a new grant takes the place of the one before,
        // whose descriptor no longer answers SET or GET.
        fake_gpio_line_fd = req->fd;
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}
