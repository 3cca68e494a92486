// SPDX-License-Identifier: GPL-2.0-or-later
// An FTDI H-series chip's MPSSE as the line, through Linux usbfs: each frame
// is rendered as SPI's bit stream and clocked out of ADBUS1 by the chip at
// 100 kHz, as one data command in one bulk transfer that fits one packet,
// with a read of the pins after it. The chip answers that read once the
// frame is out, so the answer's arrival tells when the frame ended, and
// every frame is timed by it both ways. The kernel's ftdi_sio is detached
// from the interface while the line is open and given back at the end.
#include "port/backend.h"
#include "port/mpsse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

const char *usb_devices_dir = "/sys/bus/usb/devices";
const char *usbfs_dir = "/dev/bus/usb";

constexpr int IFNO = 0;            // channel A's interface
constexpr uint16_t CHANNEL = 1;    // channel A, as vendor requests name it
constexpr unsigned char EP_OUT = 0x02, EP_IN = 0x81;
constexpr unsigned CONTROL_MS = 1000;
constexpr size_t MEASURE_BYTES = MPSSE_FRAME_DATA_MAX; // 40.5 ms of idle line

static int fd = -1;
static int detached, claimed;
static char dev[4200], what[96];
static uint8_t idle_byte;
static struct port_fault fault;

// A sysfs attribute of device name: its first line into out.
static int attribute(const char *name, const char *attr, char *out, size_t len)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/%s/%s", usb_devices_dir, name, attr);
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    int ok = fgets(out, (int)len, f) != nullptr;
    fclose(f);
    if (ok)
        out[strcspn(out, "\n")] = '\0';
    return ok;
}

static unsigned long number(const char *name, const char *attr, int base)
{
    char text[32];
    return attribute(name, attr, text, sizeof text) ? strtoul(text, nullptr, base) : 0;
}

int ftdi_devices(struct ftdi_device *out, int max)
{
    DIR *d = opendir(usb_devices_dir);
    if (!d)
        return 0;
    int n = 0;
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        // Devices only: not "usb1" (a root hub) nor "1-1:1.0" (an interface).
        if (e->d_name[0] == '.' || strchr(e->d_name, ':') || strncmp(e->d_name, "usb", 3) == 0)
            continue;
        if (number(e->d_name, "idVendor", 16) != 0x0403)
            continue;
        struct ftdi_device f = {};
        f.chip = mpsse_chip_of((uint16_t)number(e->d_name, "idProduct", 16), (uint16_t)number(e->d_name, "bcdDevice", 16));
        if (f.chip == MPSSE_NONE)
            continue;
        if (strlen(e->d_name) >= sizeof f.name)
            continue;
        memcpy(f.name, e->d_name, strlen(e->d_name) + 1);
        f.bus = (unsigned)number(e->d_name, "busnum", 10);
        f.dev = (unsigned)number(e->d_name, "devnum", 10);
        f.speed = (unsigned)number(e->d_name, "speed", 10);
        if (!attribute(e->d_name, "serial", f.serial, sizeof f.serial))
            f.serial[0] = '\0';
        if (n < max)
            out[n] = f;
        n++;
    }
    closedir(d);
    // In bus and device order, as lsusb lists them.
    int k = n < max ? n : max;
    for (int i = 1; i < k; i++)
        for (int j = i; j > 0 && (out[j].bus * 1000 + out[j].dev < out[j - 1].bus * 1000 + out[j - 1].dev); j--) {
            struct ftdi_device t = out[j];
            out[j] = out[j - 1];
            out[j - 1] = t;
        }
    return n;
}

void ftdi_node(const struct ftdi_device *f, char *path, size_t len)
{
    snprintf(path, len, "%s/%03u/%03u", usbfs_dir, f->bus, f->dev);
}

static int vendor(uint8_t request, uint16_t value)
{
    struct usbdevfs_ctrltransfer c = {};
    c.bRequestType = 0x40;
    c.bRequest = request;
    c.wValue = value;
    c.wIndex = CHANNEL;
    c.timeout = CONTROL_MS;
    return ioctl(fd, USBDEVFS_CONTROL, &c) >= 0;
}

// One bulk transfer: its length, or -1 with the failure kept.
static int bulk(unsigned char ep, uint8_t *data, size_t len, unsigned timeout_ms)
{
    struct usbdevfs_bulktransfer b = {};
    b.ep = ep;
    b.len = (unsigned)len;
    b.timeout = timeout_ms;
    b.data = data;
    int n = ioctl(fd, USBDEVFS_BULK, &b);
    if (n < 0 && !(ep == EP_IN && errno == ETIMEDOUT))
        fault_note(&fault, ep == EP_IN ? "read" : "write");
    return n;
}

// Reads until want bytes of data came (the status bytes stripped) or
// timeout_ms passed: how many came.
static size_t answer(uint8_t *out, size_t want, unsigned timeout_ms)
{
    static uint8_t buf[MPSSE_PACKET];
    size_t got = 0;
    uint64_t until = trace_clock_ns() + (uint64_t)timeout_ms * 1000000u;
    while (got < want && trace_clock_ns() < until && !fault.op) {
        int n = bulk(EP_IN, buf, sizeof buf, timeout_ms);
        if (n <= 0)
            continue;
        size_t d = mpsse_strip(buf, (size_t)n, MPSSE_PACKET);
        size_t take = d < want - got ? d : want - got;
        memcpy(out + got, buf, take);
        got += take;
    }
    return got;
}

static void give_back(void)
{
    if (fd < 0)
        return;
    if (claimed) {
        vendor(0x0B, 0x0000); // the serial mode again: the pins let go
        int ifno = IFNO;
        ioctl(fd, USBDEVFS_RELEASEINTERFACE, &ifno);
    }
    if (detached) {
        struct usbdevfs_ioctl c = {};
        c.ifno = IFNO;
        c.ioctl_code = USBDEVFS_CONNECT;
        ioctl(fd, USBDEVFS_IOCTL, &c);
    }
    close(fd);
    fd = -1;
    claimed = detached = 0;
}

// The device WHICH names among those found: -1 with the reason in why.
static int choose(const char *which, const struct ftdi_device *all, int n, char *why, size_t why_len)
{
    if (n == 0) {
        snprintf(why, why_len, "No FTDI FT232H, FT2232H or FT4232H is attached (none in %s)", usb_devices_dir);
        return -1;
    }
    int found = -1, matches = 0;
    for (int i = 0; i < n; i++) {
        char bd[16];
        snprintf(bd, sizeof bd, "%03u:%03u", all[i].bus, all[i].dev);
        if (!which[0] || strcmp(which, bd) == 0 || (all[i].serial[0] && strcmp(which, all[i].serial) == 0)) {
            found = i;
            matches++;
        }
    }
    if (matches == 1)
        return found;
    if (matches == 0) {
        snprintf(why, why_len, "No FTDI device is %s: give --ftdi=BUS:DEV as lsusb shows it, or its serial number", which);
        return -1;
    }
    size_t at = (size_t)snprintf(why, why_len, "Several FTDI devices are attached: give one, as");
    for (int i = 0; i < n && at < why_len; i++)
        at += (size_t)snprintf(why + at, why_len - at, "%s --ftdi=%03u:%03u (%s%s%s)", i ? "," : "", all[i].bus, all[i].dev,
                               mpsse_chip_name(all[i].chip), all[i].serial[0] ? ", serial " : "", all[i].serial);
    return -1;
}

int ftdi_open(const char *which, uint8_t idle, char *why, size_t why_len)
{
    static struct ftdi_device all[16];
    int n = ftdi_devices(all, 16);
    n = n < 16 ? n : 16;
    int k = choose(which, all, n, why, why_len);
    if (k < 0)
        return 0;
    const struct ftdi_device &f = all[k];
    snprintf(what, sizeof what, "the %s at %03u:%03u", mpsse_chip_name(f.chip), f.bus, f.dev);
    if (f.speed != 480 || f.chip == MPSSE_FT2232D) {
        snprintf(why, why_len,
                 "Can't use %s: it is on a %u Mbit/s link, and a frame needs a USB 2.0 high-speed one (a packet of "
                 "512 bytes holds a whole frame; one of 64 would stretch it); plug it into a USB 2.0 port, not "
                 "through a USB 1.1 hub",
                 what, f.speed);
        return 0;
    }
    ftdi_node(&f, dev, sizeof dev);
    fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        snprintf(why, why_len, "Can't open %s (%s): %s%s", what, dev, strerror(err),
                 err == EACCES || err == EPERM ? "; join group plugdev and log in again (the package's udev rule "
                                                 "gives these chips to it)"
                                               : "");
        return 0;
    }
    fault = {};
    struct usbdevfs_ioctl c = {};
    c.ifno = IFNO;
    c.ioctl_code = USBDEVFS_DISCONNECT;
    // (ENODATA: no driver had it)
    if (ioctl(fd, USBDEVFS_IOCTL, &c) == 0)
        detached = 1;
    int ifno = IFNO;
    if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &ifno) != 0) {
        int err = errno;
        give_back();
        snprintf(why, why_len, "Can't claim %s: %s%s", what, strerror(err),
                 err == EBUSY ? "; another program has it open" : "");
        return 0;
    }
    claimed = 1;
    static uint8_t setup[32], reply[64];
    size_t len = mpsse_setup(f.chip == MPSSE_FT232H, setup);
    const char *failed = !vendor(0x00, 0)         ? "reset"
                         : !vendor(0x09, 1)       ? "set its latency timer"
                         : !vendor(0x0B, 0x0000)  ? "reset its bit mode"
                         : !vendor(0x0B, 0x0200)  ? "enter MPSSE mode"
                         : !vendor(0x00, 1) || !vendor(0x00, 2) ? "purge its buffers"
                         : bulk(EP_OUT, setup, len, CONTROL_MS) != (int)len ? "write its set-up"
                                                                          : nullptr;
    size_t got = failed ? 0 : answer(reply, 2, CONTROL_MS);
    uint8_t refused;
    if (!failed && (!mpsse_in_step(reply, got, &refused) || refused)) {
        give_back();
        if (refused)
            snprintf(why, why_len, "%s does not take command 0x%02X: it is no H-series chip's engine", what, refused);
        else
            snprintf(why, why_len, "%s did not answer its set-up: is it an FT232H, FT2232H or FT4232H?", what);
        return 0;
    }
    if (failed) {
        int err = errno;
        give_back();
        snprintf(why, why_len, "Can't %s %s: %s; is it still there?", failed, what, strerror(err));
        return 0;
    }
    idle_byte = idle;
    return 1;
}

// Clocks data out as one command and waits for the read after it: the time
// from the write to the answer in *took_us, or 0 with the failure kept.
static int clock_out(const uint8_t *data, size_t len, uint64_t *took_us)
{
    static uint8_t cmd[MPSSE_PACKET];
    size_t n = mpsse_frame(data, len, cmd);
    uint8_t pins;
    uint64_t start = trace_clock_ns();
    // (the answer is waited for, whatever comes: nothing may reach the chip
    // while the frame is still going out)
    if (bulk(EP_OUT, cmd, n, CONTROL_MS) != (int)n || answer(&pins, 1, CONTROL_MS + (unsigned)(len * 8 / 100)) != 1) {
        fault_note(&fault, "read");
        return 0;
    }
    *took_us = (trace_clock_ns() - start) / 1000;
    return 1;
}

static int ftdi_measure(char *why, size_t why_len)
{
    static uint8_t idle_bytes[MEASURE_BYTES];
    memset(idle_bytes, 0xFF, sizeof idle_bytes);
    uint64_t nominal_us = (uint64_t)MEASURE_BYTES * 8 * SPI_SAMPLE_USEC, took_us = UINT64_MAX;
    for (int tries = 0; tries < 3; tries++) {
        uint64_t t;
        if (!clock_out(idle_bytes, sizeof idle_bytes, &t)) {
            fault_said(&fault, what, "is it still there", why, why_len);
            return 0;
        }
        took_us = t < took_us ? t : took_us;
    }
    if (took_us * 10 >= nominal_us * 9 && took_us * 100 <= nominal_us * (100 + SPI_SLOW_PERCENT) + port_frame_slack_usec * 100)
        return 1;
    snprintf(why, why_len, "The clock of %s runs at %llu Hz, not %u: its divisor was not taken", what,
             (unsigned long long)(took_us ? (uint64_t)MEASURE_BYTES * 8 * 1000000 / took_us : 0), (unsigned)SPI_SPEED_HZ);
    return 0;
}

// A write sets the line's resting level: ADBUS1 high for idle.
static void ftdi_out(uint16_t, uint8_t value)
{
    uint8_t cmd[3] = { 0x80, (uint8_t)(value == idle_byte ? 0x02 : 0x00), 0x03 };
    if (!fault.op)
        bulk(EP_OUT, cmd, sizeof cmd, CONTROL_MS);
}

static int ftdi_frame(const struct line_run *runs, int n, uint32_t idle_after_usec, char *why, size_t why_len)
{
    static uint8_t data[MPSSE_FRAME_DATA_MAX];
    size_t bits;
    size_t len = spi_render(runs, n, idle_after_usec, SPI_SAMPLE_USEC, 0, data, sizeof data, &bits);
    if (len == 0) {
        snprintf(why, why_len, "the frame is not a whole number of %u us samples", (unsigned)SPI_SAMPLE_USEC);
        return 0;
    }
    uint64_t took_us;
    if (fault.op || !clock_out(data, len, &took_us))
        return 0;
    // The chip is the clock: an answer much sooner than the frame's bits at
    // 100 kHz means a faster clock; one later than the frame and the
    // allowance, a slower one (or a frame stretched).
    uint64_t nominal_us = (uint64_t)len * 8 * SPI_SAMPLE_USEC;
    const char *clock = took_us * 10 < nominal_us * 9 ? "sooner"
                        : took_us * 100 > nominal_us * (100 + SPI_SLOW_PERCENT) + (uint64_t)port_frame_slack_usec * 100
                            ? "later"
                            : nullptr;
    if (clock) {
        snprintf(why, why_len, "the frame's answer came %s than its %llu us: it took %llu us", clock,
                 (unsigned long long)nominal_us, (unsigned long long)took_us);
        return 0;
    }
    return 1;
}

static int ftdi_failed(char *why, size_t why_len)
{
    return fault_said(&fault, what, "is it still there", why, why_len);
}

static int ftdi_close(char *, size_t)
{
    give_back();
    return 1;
}

const struct port_backend ftdi_backend = {
    .out = ftdi_out,
    .in = [](uint16_t) -> uint8_t { return 0xFF; },
    .failed = ftdi_failed,
    .close = ftdi_close,
    .frame = ftdi_frame,
    .measure = ftdi_measure,
};
