// SPDX-License-Identifier: GPL-2.0-or-later
// Lines of a GPIO chip as the data register, through the kernel's GPIO
// character device (uAPI v2, Linux 5.10 on): one request for all the lines,
// and one ioctl per write, which sets every line at once. A line listened to
// is watched for both edges, which the kernel stamps as it takes the
// interrupt: the listener sleeps until one comes.
#include "port/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <ctime>
#include <unistd.h>

const char *gpio_dir = "/dev";

static int line_fd = -1;
static int nlines;
// The lines as the user knows them, "GPIO line gpiochip0:17", and the first
// access that failed.
static char line_label[4200];
static struct port_fault fault;

// The edges the kernel keeps for the line until they are read (it allows up
// to 16 for each of the 64 lines a request may have), and those read but
// not yet taken.
static const unsigned GPIO_EVENTS_KEPT = 1024;
static struct gpio_v2_line_event events[32];
static size_t events_read, events_taken;
// An edge is taken as having not come before a deadline only once the
// deadline is this far past, so that one the kernel was still delivering
// is not missed.
static const uint64_t EDGE_GRACE_NS = 5000000;

// One chip: its node, and what the kernel says of it.
struct chip {
    char path[4096];
    struct gpiochip_info info;
};

// The chips' numbers under gpio_dir, in order; returns how many (at most max).
static int chip_numbers(int *numbers, int max)
{
    return node_numbers(gpio_dir, "gpiochip", numbers, max);
}

// Opens the chip at path and reads its info. Returns the descriptor, or -1
// with errno.
static int open_chip(const char *path, struct chip *c)
{
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    memset(c, 0, sizeof *c);
    snprintf(c->path, sizeof c->path, "%s", path);
    if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &c->info) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// What a failure to open a chip's node means to the user.
static void chip_error(const char *path, int err, char *why, size_t why_len)
{
    if (err == EACCES || err == EPERM)
        snprintf(why, why_len,
                 "Can't open %s: %s; join group gpio and log in again, or give the chip to your group with a udev rule",
                 path, strerror(err));
    else
        snprintf(why, why_len, "Can't open %s: %s; is it a GPIO chip?", path, strerror(err));
}

// Opens every chip under gpio_dir in turn, by number, and calls
// found(number, path, fd, err) for it (fd -1 with err when it cannot be
// opened) until found returns 1: that chip's descriptor is returned, left
// open. Every other is closed. Returns -1 when found never said 1, with the
// number of chips in *chips when chips is not null.
template <typename F> static int each_chip(struct chip *c, int *chips, F found)
{
    int numbers[64];
    int n = chip_numbers(numbers, 64);
    if (chips)
        *chips = n;
    for (int i = 0; i < n; i++) {
        char path[4096];
        snprintf(path, sizeof path, "%s/gpiochip%d", gpio_dir, numbers[i]);
        int fd = open_chip(path, c);
        int err = fd < 0 ? errno : 0;
        if (found(numbers[i], (const char *)path, fd, err))
            return fd;
        if (fd >= 0)
            close(fd);
    }
    return -1;
}

// "gpiochip0 [pinctrl-bcm2711] (58 lines), ..." for every chip, or a note that
// there is none.
static void list_chips(char *buf, size_t len)
{
    buf[0] = '\0';
    size_t used = 0;
    struct chip c;
    int n;
    each_chip(&c, &n, [&](int number, const char *, int fd, int) {
        const char *comma = used ? ", " : "";
        int w = used >= len ? 0
                : fd >= 0   ? snprintf(buf + used, len - used, "%sgpiochip%d [%s] (%u lines)", comma, number,
                                       c.info.label, c.info.lines)
                            : snprintf(buf + used, len - used, "%sgpiochip%d", comma, number);
        used += w > 0 ? (size_t)w : 0;
        return 0; // every chip is listed, and closed
    });
    if (n == 0)
        snprintf(buf, len, "none: is the board's GPIO driver loaded?");
}

// Finds the chip that text names and opens it: a path, a number, a name or a
// label. Returns the descriptor, or -1 with the reason in why.
static int find_chip(const char *text, struct chip *c, char *why, size_t why_len)
{
    char path[4096];
    if (text[0] == '/' || (text[0] == '.' && text[1] == '/')) {
        snprintf(path, sizeof path, "%s", text);
    } else if (gpio_line_number(text) >= 0) {
        snprintf(path, sizeof path, "%s/gpiochip%s", gpio_dir, text);
    } else if (strncmp(text, "gpiochip", 8) == 0 && gpio_line_number(text + 8) >= 0) {
        snprintf(path, sizeof path, "%s/%s", gpio_dir, text);
    } else {
        // A name or a label, as gpiodetect lists them.
        int fd = each_chip(c, nullptr, [&](int, const char *, int chip_fd, int) {
            return chip_fd >= 0 && (strcmp(text, c->info.name) == 0 || strcmp(text, c->info.label) == 0);
        });
        if (fd >= 0)
            return fd;
        char chips[1024];
        list_chips(chips, sizeof chips);
        snprintf(why, why_len, "Can't find GPIO chip '%s'; %s has %s", text, gpio_dir, chips);
        return -1;
    }
    int fd = open_chip(path, c);
    if (fd >= 0)
        return fd;
    if (errno == ENOENT) {
        char chips[1024];
        list_chips(chips, sizeof chips);
        snprintf(why, why_len, "Can't find GPIO chip '%s' (%s); %s has %s", text, path, gpio_dir, chips);
    } else {
        chip_error(path, errno, why, why_len);
    }
    return -1;
}

// The offset of the line named name on the chip, or -1.
static int line_by_name(int fd, const struct chip *c, const char *name)
{
    for (unsigned off = 0; off < c->info.lines; off++) {
        struct gpio_v2_line_info li = {};
        li.offset = off;
        if (ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &li) == 0 && strncmp(li.name, name, sizeof li.name) == 0)
            return (int)off;
    }
    return -1;
}

// With no chip given, the first chip (by number) with a line of that name.
static int find_line_anywhere(const char *name, struct chip *c, int *offset, char *why, size_t why_len)
{
    int denied = 0, n;
    char denied_path[4096] = "";
    int fd = each_chip(c, &n, [&](int, const char *path, int chip_fd, int err) {
        if (chip_fd < 0) {
            if (err == EACCES || err == EPERM) {
                denied = err;
                snprintf(denied_path, sizeof denied_path, "%s", path);
            }
            return 0;
        }
        return (*offset = line_by_name(chip_fd, c, name)) >= 0 ? 1 : 0;
    });
    if (fd >= 0)
        return fd;
    // A chip we may not open could hold it: say so rather than "no such line".
    if (denied)
        chip_error(denied_path, denied, why, why_len);
    else if (n == 0)
        snprintf(why, why_len, "Can't find GPIO line '%s': %s has no GPIO chip; is the board's GPIO driver loaded?",
                 name, gpio_dir);
    else
        snprintf(why, why_len,
                 "Can't find GPIO line '%s' on any chip in %s; list the lines with gpioinfo, or give CHIP:OFFSET",
                 name, gpio_dir);
    return -1;
}

static const char *chip_name(const struct chip *c)
{
    return c->info.name[0] ? c->info.name : c->path;
}

// Finds the chip and the offset of every line of s: 1 with the chip open in
// *fd, or 0 with the reason in why (and no chip open).
static int resolve(const struct gpio_want *s, struct chip *c, int *fd, int *offsets, char *why, size_t why_len)
{
    int first = 0;
    if (s->chip[0]) {
        *fd = find_chip(s->chip, c, why, why_len);
    } else if (gpio_line_number(s->line[0]) >= 0) {
        snprintf(why, why_len, "Can't tell which chip line %s is on: give CHIP:%s, as gpiochip0:%s, or the line's name",
                 s->line[0], s->line[0], s->line[0]);
        return 0;
    } else {
        *fd = find_line_anywhere(s->line[0], c, &offsets[0], why, why_len);
        first = 1;
    }
    if (*fd < 0)
        return 0;
    for (int k = first; k < s->lines; k++) {
        int off = gpio_line_number(s->line[k]);
        if (off < 0 && (off = line_by_name(*fd, c, s->line[k])) < 0) {
            snprintf(why, why_len, "Can't find GPIO line '%s' on %s [%s]; list its lines with gpioinfo %s",
                     s->line[k], chip_name(c), c->info.label, chip_name(c));
            return 0;
        }
        if ((unsigned)off >= c->info.lines) {
            snprintf(why, why_len, "GPIO chip %s [%s] has no line %d: its lines are 0 to %u", chip_name(c),
                     c->info.label, off, c->info.lines - 1);
            return 0;
        }
        offsets[k] = off;
    }
    return 1;
}

// Refuses a line given twice, and a line in use, with its user's name, before
// any request.
static int check_free(const struct gpio_want *s, const struct chip *c, int fd, const int *offsets, char *why,
                      size_t why_len)
{
    for (int k = 0; k < s->lines; k++)
        for (int j = 0; j < k; j++)
            if (offsets[j] == offsets[k]) {
                snprintf(why, why_len, "GPIO line %s:%d is given twice (%s and %s)", chip_name(c), offsets[k],
                         s->line[j], s->line[k]);
                return 0;
            }
    for (int k = 0; k < s->lines; k++) {
        struct gpio_v2_line_info li = {};
        li.offset = (unsigned)offsets[k];
        if (ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &li) == 0 && (li.flags & GPIO_V2_LINE_FLAG_USED)) {
            snprintf(why, why_len,
                     "Can't use GPIO line %s:%d: it is in use by '%.32s'; end that program, or free the line from "
                     "its driver or overlay",
                     chip_name(c), offsets[k], li.consumer[0] ? li.consumer : "the kernel");
            return 0;
        }
    }
    return 1;
}

// Requests the lines, all at once: the request's descriptor, or -1 with the
// reason in why.
static int request(const struct gpio_want *s, const struct chip *c, int fd, const int *offsets, int push_pull,
                   uint8_t idle, int input, char *why, size_t why_len)
{
    struct gpio_v2_line_request req = {};
    for (int k = 0; k < s->lines; k++)
        req.offsets[k] = (unsigned)offsets[k];
    req.num_lines = (unsigned)s->lines;
    snprintf(req.consumer, sizeof req.consumer, "pulvane");
    if (input) {
        // A line that idles high, as the keyboard's does: pulled up when
        // nothing drives it.
        req.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_EDGE_RISING |
                           GPIO_V2_LINE_FLAG_EDGE_FALLING;
        // Room for many frames' edges, should the listener fall behind;
        // each is stamped on the monotonic clock, the default.
        req.event_buffer_size = GPIO_EVENTS_KEPT;
    } else {
        req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT | (push_pull ? 0 : GPIO_V2_LINE_FLAG_OPEN_DRAIN);
        // Requested at the idle levels, so that the request makes no edge.
        req.config.num_attrs = 1;
        req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        req.config.attrs[0].attr.values = idle & ((1u << s->lines) - 1);
        req.config.attrs[0].mask = (1u << s->lines) - 1;
    }
    if (ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &req) != 0) {
        int err = errno;
        snprintf(why, why_len, "Can't request GPIO line %s:%d%s: %s%s", chip_name(c), offsets[0],
                 s->lines > 1 ? " and the others" : "", strerror(err),
                 err == EBUSY ? "; another program holds it" : "");
        return -1;
    }
    return req.fd;
}

int gpio_open(const struct gpio_want *s, int push_pull, uint8_t idle, int input, char *why, size_t why_len)
{
    struct chip c;
    int offsets[GPIO_MAX_LINES];
    int fd = -1, lines = -1;
    if (resolve(s, &c, &fd, offsets, why, why_len) && check_free(s, &c, fd, offsets, why, why_len))
        lines = request(s, &c, fd, offsets, push_pull, idle, input, why, why_len);
    if (fd >= 0)
        close(fd); // the request holds the lines on its own
    if (lines < 0)
        return 0;
    line_fd = lines;
    nlines = s->lines;
    snprintf(line_label, sizeof line_label, "%s %s:%d%s", s->lines > 1 ? "GPIO lines" : "GPIO line", chip_name(&c),
             offsets[0], s->lines > 1 ? " and the others" : "");
    fault = {};
    return 1;
}

void gpio_out(uint8_t value)
{
    struct gpio_v2_line_values v = {};
    v.mask = (1u << nlines) - 1;
    v.bits = value & v.mask;
    if (!fault.op && ioctl(line_fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) != 0)
        fault_note(&fault, "write");
}

uint8_t gpio_in(void)
{
    struct gpio_v2_line_values v = {};
    v.mask = (1u << nlines) - 1;
    if (fault.op)
        return 0xFF;
    if (ioctl(line_fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v) != 0) {
        fault_note(&fault, "read");
        return 0xFF;
    }
    return (uint8_t)(v.bits | ~v.mask);
}

static uint64_t monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void gpio_edge_start(uint64_t *t_ns, int *high)
{
    events_read = events_taken = 0;
    *t_ns = monotonic_ns();
    *high = gpio_in() & 1;
}

int gpio_edge(uint64_t until_ns, uint64_t *t_ns, int *high, int (*stop)(void))
{
    for (;;) {
        if (fault.op)
            return -1;
        if (events_taken < events_read) {
            const struct gpio_v2_line_event *e = &events[events_taken];
            if (e->timestamp_ns >= until_ns)
                return 0;
            events_taken++;
            *t_ns = e->timestamp_ns;
            *high = e->id == GPIO_V2_LINE_EVENT_RISING_EDGE;
            return 1;
        }
        if (stop && stop())
            return -1;
        // Asleep until an edge comes or the deadline is past, in spells of
        // a quarter second at most, so that a stop is seen even if it came
        // just before the sleep. An edge already there is read first, past
        // deadline or not.
        int wait_ms = 250;
        uint64_t end = until_ns == UINT64_MAX ? UINT64_MAX : until_ns + EDGE_GRACE_NS;
        if (end != UINT64_MAX) {
            uint64_t now = monotonic_ns();
            if (now >= end)
                wait_ms = 0;
            else if (end - now < 250000000u)
                wait_ms = (int)((end - now + 999999) / 1000000);
        }
        struct pollfd p = { line_fd, POLLIN, 0 };
        int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno != EINTR) {
            fault_note(&fault, "read");
            return -1;
        }
        if (ready == 0 && end != UINT64_MAX && monotonic_ns() >= end)
            return 0;
        if (ready <= 0)
            continue;
        ssize_t n = read(line_fd, events, sizeof events);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENODEV;
            fault_note(&fault, "read");
            return -1;
        }
        events_read = (size_t)n / sizeof events[0];
        events_taken = 0;
    }
}

int gpio_failed(char *why, size_t why_len)
{
    return fault_said(&fault, line_label, "is the adapter still there", why, why_len);
}

// The lines go back to the kernel; most chips keep the last (idle) level.
void gpio_close(void)
{
    if (line_fd >= 0)
        close(line_fd);
    line_fd = -1;
}

static int close_lines(char *, size_t)
{
    gpio_close();
    return 1;
}

const struct port_backend gpio_backend = {
    .out = [](uint16_t, uint8_t value) { gpio_out(value); }, // every address is the data register
    .in = [](uint16_t) { return gpio_in(); },
    .failed = gpio_failed,
    .close = close_lines,
};

// A line listened to: its edges as the kernel stamped them.
const struct port_backend gpio_edges_backend = {
    .out = [](uint16_t, uint8_t) {}, // an input has nothing to write
    .in = [](uint16_t) { return gpio_in(); },
    .failed = gpio_failed,
    .close = close_lines,
    .edge_start = gpio_edge_start,
    .edge = gpio_edge,
};
