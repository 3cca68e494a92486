// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/fake_usbfs_kernel.h"
#include "port/backend.h"
#include "port/muldiv.h"
#include "tests/sim_clock.h"
#include "tests/tmpdir.h"
#include "timing/rest.h"
#include "timing/timer.h"
#include "sender/x1key.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Code under test reaches this fake through the open and ioctl defined here, which take the place
// of the C library's at link time. A bulk write is parsed in one go by engine, which lays its bits
// and answers out on a timeline of simulated microseconds; read_in later jumps the clock to the
// next answer and hands it over. busy_until_us joins the two: data commands push it on, and
// answers are stamped with it. fake_usbfs_setup has to run first, since without chips both calls
// just pass through to the kernel, and it also clears the knobs and records left by an earlier
// test.
long fake_ftdi_skew_from = -1, fake_ftdi_skew_us;
int fake_ftdi_unknown_op;
long fake_ftdi_fail_write_at = -1, fake_ftdi_stop_at = -1;
long fake_ftdi_fixed_divisor = -1;
std::string fake_usbfs_log;
std::vector<std::pair<uint64_t, int>> fake_ftdi_pin;
std::vector<fake_data_command> fake_ftdi_data;

uint64_t trace_clock_ns(void)
{
    return rest_now_ns();
}

static uint64_t now_us(void)
{
    return trace_clock_ns() / 1000;
}

// A chip's state.
struct chip_state {
    fake_chip c;
    std::string node;
    // A bulk write reaches engine only while mpsse is set. The idle data pin is high, so a first
    // bit of 1 records no change.
    bool mpsse = false, div5 = true;
    uint16_t divisor = 0;
    int level = 1;
    uint64_t busy_until_us = 0; // its engine clocks bits out until then
    std::deque<std::pair<uint64_t, uint8_t>> answers; // bytes to send, from when
    // Counts the writes engine has parsed, for this chip alone, while data commands are numbered
    // across all chips by the size of fake_ftdi_data.
    int writes = 0;
};
static std::vector<chip_state> chips;
static std::string folder;

std::string fake_usbfs_setup(const std::vector<fake_chip> &list)
{
    folder = make_tmpdir();
    chips.clear();
    mkdir((folder + "/sys").c_str(), 0755);
    mkdir((folder + "/dev").c_str(), 0755);
    // A hub's folder and an interface's, which are no devices.
    mkdir((folder + "/sys/usb1").c_str(), 0755);
    mkdir((folder + "/sys/1-1:1.0").c_str(), 0755);
    int port = 1;
    for (const auto &c : list) {
        // The port number goes up with each chip whatever its bus, so two chips on bus 1 become
        // 1-1 and 1-2.
        std::string d = folder + "/sys/" + std::to_string(c.bus) + "-" + std::to_string(port++);
        mkdir(d.c_str(), 0755);
        char hex[8];
        std::ofstream(d + "/idVendor") << "0403\n";
        snprintf(hex, sizeof hex, "%04x", c.product);
        std::ofstream(d + "/idProduct") << hex << "\n";
        snprintf(hex, sizeof hex, "%04x", c.bcd_device);
        std::ofstream(d + "/bcdDevice") << hex << "\n";
        std::ofstream(d + "/busnum") << c.bus << "\n";
        std::ofstream(d + "/devnum") << c.dev << "\n";
        std::ofstream(d + "/speed") << c.speed << "\n";
        // A chip without a serial number gets no file at all, rather than an empty one.
        if (!c.serial.empty())
            std::ofstream(d + "/serial") << c.serial << "\n";
        char bus[8], dev[8];
        // Node names are padded to three digits: bus 1, device 5 is dev/001/005.
        snprintf(bus, sizeof bus, "%03u", c.bus);
        snprintf(dev, sizeof dev, "%03u", c.dev);
        mkdir((folder + "/dev/" + bus).c_str(), 0755);
        chip_state s;
        s.c = c;
        s.node = folder + "/dev/" + bus + "/" + dev;
        std::ofstream(s.node) << "usbfs";
        chips.push_back(s);
    }
    // Another maker's device, which is none of ours.
    mkdir((folder + "/sys/1-9").c_str(), 0755);
    std::ofstream(folder + "/sys/1-9/idVendor") << "046d\n";
    // The back-end's two settings are bare pointers into these strings, so the strings must
    // outlive this call; each later setup assigns them afresh and points the settings at them
    // again.
    static std::string sys, dev;
    sys = folder + "/sys";
    dev = folder + "/dev";
    usb_devices_dir = sys.c_str();
    usbfs_dir = dev.c_str();
    fake_ftdi_skew_from = -1;
    fake_ftdi_skew_us = 0;
    fake_ftdi_unknown_op = 0;
    fake_ftdi_fail_write_at = fake_ftdi_stop_at = -1;
    x1key_cancel = 0; // (a stop the fake asked for is over)
    fake_ftdi_fixed_divisor = -1;
    fake_usbfs_log.clear();
    fake_ftdi_pin.clear();
    fake_ftdi_data.clear();
    return folder;
}

// The pointer is into chips, so it holds only until the next setup refills that vector.
static chip_state *by_path(const char *path)
{
    for (auto &s : chips)
        if (s.node == path)
            return &s;
    return nullptr;
}

// The chip is looked up from the descriptor on every call, so no table of open descriptors has to
// be kept in step with open and close.
static chip_state *by_fd(int fd)
{
    for (auto &s : chips)
        if (fd_is(fd, s.node))
            return &s;
    return nullptr;
}

extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // The third argument exists only with O_CREAT; reading it otherwise would be undefined.
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    chip_state *s = by_path(path);
    if (s && s->c.open_errno) {
        errno = s->c.open_errno;
        return -1;
    }
    // A direct system call, because calling open here would come straight back to this function.
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

// Bits a second: with divide-by-5 on, divisor 299 gives 12000000 / (300 * 2) = 20000, or 50 us a
// bit; with it off, the same divisor gives 100000.
static uint32_t rate_hz(const chip_state &s)
{
    uint32_t divisor = fake_ftdi_fixed_divisor >= 0 ? (uint32_t)fake_ftdi_fixed_divisor : s.divisor;
    return (uint32_t)((s.div5 ? 12000000u : 60000000u) / ((1u + divisor) * 2u));
}

// The engine runs what one bulk write brought.
static void engine(chip_state &s, const uint8_t *b, size_t len)
{
    std::string words;
    char w[32];
    uint64_t now = now_us();
    // An idle engine starts now; a busy one queues the new commands behind its last bit. If it is
    // busy until 5000 and now is 3000, the first new bit goes out at 5000.
    if (s.busy_until_us < now)
        s.busy_until_us = now;
    for (size_t i = 0; i < len;) {
        uint8_t op = b[i];
        bool known = op != fake_ftdi_unknown_op &&
                     (op == 0x11 || op == 0x86 || op == 0x80 || op == 0x9E || op == 0x81 || op == 0x8A || op == 0x8B ||
                      op == 0x97 || op == 0x8D || op == 0x85 || op == 0x87);
        if (!known) {
            // An opcode the engine does not know (as 0xAA, sent to see that
            // it is in step).
            s.answers.push_back({ s.busy_until_us, 0xFA });
            // The answer is 0xFA and then the opcode itself. Only one byte is skipped, so whatever
            // follows is parsed as commands.
            s.answers.push_back({ s.busy_until_us, op });
            snprintf(w, sizeof w, "%02X", op);
            i++;
        } else if (op == 0x11 && i + 3 <= len) {
            // The length is sent low byte first and less one: 02 00 means three bytes.
            size_t n = (size_t)(b[i + 1] | b[i + 2] << 8) + 1;
            if (i + 3 + n > len)
                n = len - i - 3; // (the rest would come in another write)
            uint32_t hz = rate_hz(s);
            uint64_t t = s.busy_until_us;
            long k = (long)fake_ftdi_data.size();
            fake_ftdi_data.push_back({ std::vector<uint8_t>(b + i + 3, b + i + 3 + n), t, s.writes, hz });
            for (size_t j = 0; j < n; j++)
                for (int bit = 7; bit >= 0; bit--) {
                    // Highest bit first, and only changes are recorded. From a high pin at 50 us a
                    // bit, 0x0F gives low at t and high at t + 200.
                    int level = b[i + 3 + j] >> bit & 1;
                    if (level != s.level)
                        fake_ftdi_pin.push_back({ t, level });
                    s.level = level;
                    t += 1000000u / hz;
                }
            s.busy_until_us = t;
            if (k == fake_ftdi_stop_at)
                x1key_cancel = 1; // a stop, asked while the frame goes out
            // The skew comes after the bits are laid out, so the recorded pin changes stay true
            // while a following pin read is answered early or late. Commands queued behind it in
            // the same write shift too.
            if (fake_ftdi_skew_from >= 0 && k >= fake_ftdi_skew_from)
                s.busy_until_us = (uint64_t)((long long)s.busy_until_us + fake_ftdi_skew_us);
            snprintf(w, sizeof w, "DATA %zu", n);
            i += 3 + n;
        } else if (op == 0x86 && i + 3 <= len) {
            s.divisor = (uint16_t)(b[i + 1] | b[i + 2] << 8);
            snprintf(w, sizeof w, "86:%u", s.divisor);
            i += 3;
        } else if ((op == 0x80 || op == 0x9E) && i + 3 <= len) {
            if (op == 0x80) {
                // Bit 1 of the value is the data pin, so 0x02 sets it high. It changes once the
                // bits queued before it are out.
                int level = b[i + 1] >> 1 & 1;
                if (level != s.level)
                    fake_ftdi_pin.push_back({ s.busy_until_us, level });
                s.level = level;
            }
            snprintf(w, sizeof w, "%02X:%02X/%02X", op, b[i + 1], b[i + 2]);
            i += 3;
        } else if (op == 0x81) {
            // The level is the one left by the commands parsed so far, put back in bit 1: high
            // answers 0x02.
            s.answers.push_back({ s.busy_until_us, (uint8_t)(s.level << 1) });
            snprintf(w, sizeof w, "81");
            i++;
        } else if (op == 0x8A || op == 0x8B || op == 0x97 || op == 0x8D || op == 0x85 || op == 0x87) {
            // 0x8A turns divide-by-5 off and 0x8B turns it on; the other opcodes here are only
            // logged.
            if (op == 0x8A || op == 0x8B)
                s.div5 = op == 0x8B;
            snprintf(w, sizeof w, "%02X", op);
            i++;
        } else {
            snprintf(w, sizeof w, "%02X?", op); // a command cut short
            i = len;
        }
        words += (words.empty() ? "" : " ") + std::string(w);
    }
    log_append(&fake_usbfs_log, "OUT %zu: %s", len, words.c_str());
    s.writes++;
}

// A read: the two status bytes and what is due by then; one that would
// bring nothing waits for the next answer (up to the timeout) or, with none
// coming, a latency timer's 1 ms.
static int read_in(chip_state &s, uint8_t *data, size_t len, unsigned timeout_ms)
{
    uint64_t now = now_us();
    if (!s.answers.empty() && s.answers.front().first > now) {
        uint64_t wait = s.answers.front().first - now;
        // When the answer is due after the timeout, the clock moves by the timeout alone and the
        // read returns just the status bytes, leaving the answer queued.
        if (wait > (uint64_t)timeout_ms * 1000)
            wait = (uint64_t)timeout_ms * 1000;
        sim_jump(mul_div_u64(wait * 1000, ticks_per_sec, 1000000000u));
    } else if (s.answers.empty()) {
        sim_jump(mul_div_u64(1000000, ticks_per_sec, 1000000000u));
    }
    // The time is read again because the jump has made answers due.
    now = now_us();
    size_t n = 0;
    if (len >= 2) {
        data[n++] = 0x32;
        data[n++] = 0x60;
    }
    // Answers leave in the order they were queued, and those that do not fit in len stay for the
    // next read.
    while (n < len && !s.answers.empty() && s.answers.front().first <= now) {
        data[n++] = s.answers.front().second;
        s.answers.pop_front();
    }
    return (int)n;
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    // usbfs requests carry the type letter 'U'. Other requests, and descriptors that are no chip's
    // node, go to the real kernel.
    chip_state *s = _IOC_TYPE(request) == 'U' ? by_fd(fd) : nullptr;
    if (!s)
        return (int)syscall(SYS_ioctl, fd, request, arg);
    if (request == USBDEVFS_IOCTL) {
        auto *c = (struct usbdevfs_ioctl *)arg;
        if (c->ioctl_code == USBDEVFS_DISCONNECT) {
            // A second detach without an attach between them fails, as there is no driver left to
            // take off.
            if (!s->c.driver_bound) {
                errno = ENODATA;
                return -1;
            }
            s->c.driver_bound = false;
            log_append(&fake_usbfs_log, "DETACH %d", c->ifno);
            return 0;
        }
        if (c->ioctl_code == USBDEVFS_CONNECT) {
            s->c.driver_bound = true;
            log_append(&fake_usbfs_log, "ATTACH %d", c->ifno);
            return 0;
        }
    } else if (request == USBDEVFS_CLAIMINTERFACE) {
        log_append(&fake_usbfs_log, "CLAIM %d", *(int *)arg);
        return 0;
    } else if (request == USBDEVFS_RELEASEINTERFACE) {
        log_append(&fake_usbfs_log, "RELEASE %d", *(int *)arg);
        return 0;
    } else if (request == USBDEVFS_CONTROL) {
        auto *c = (struct usbdevfs_ctrltransfer *)arg;
        // Checked before the request takes effect, so the log shows a request that came while bits
        // were still going out.
        if (now_us() < s->busy_until_us)
            log_append(&fake_usbfs_log, "WHILE A FRAME GOES OUT:");
        log_append(&fake_usbfs_log, "VENDOR 0x%02X 0x%04X", c->bRequest, c->wValue);
        if (c->bRequest == 0x0B) {
            // The mode is the high byte of the value: 0x0200 turns the engine on and another mode
            // turns it off. Either way divide-by-5 comes back on, while the divisor stays.
            s->mpsse = (c->wValue >> 8) == 0x02;
            s->div5 = true;
        }
        // A non-zero value drops the answers still queued; zero leaves them to be read.
        if (c->bRequest == 0x00 && c->wValue != 0)
            s->answers.clear();
        return 0;
    } else if (request == USBDEVFS_BULK) {
        auto *b = (struct usbdevfs_bulktransfer *)arg;
        if (b->ep == 0x02) {
            // A failed write is not counted, so once this point is reached each later write fails
            // too.
            if (fake_ftdi_fail_write_at >= 0 && s->writes >= fake_ftdi_fail_write_at) {
                log_append(&fake_usbfs_log, "OUT failed");
                errno = ENODEV;
                return -1;
            }
            if (s->mpsse)
                engine(*s, (const uint8_t *)b->data, b->len);
            // Outside MPSSE mode the bytes are accepted in full but neither parsed, logged nor
            // counted.
            return (int)b->len;
        }
        if (b->ep == 0x81)
            return read_in(*s, (uint8_t *)b->data, b->len, b->timeout);
    }
    // Reached by requests, driver codes and endpoints not handled above.
    errno = EINVAL;
    return -1;
}
