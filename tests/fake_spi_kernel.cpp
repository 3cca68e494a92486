// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/fake_spi_kernel.h"
#include "port/backend.h"
#include "port/muldiv.h"
#include "tests/sim_clock.h"
#include "tests/tmpdir.h"
#include "timing/rest.h"
#include "timing/timer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Plays the kernel's part for one SPI device by defining open() and ioctl() itself, and also
// supplies trace_clock_ns. fake_spi_setup makes the files, points the back-end at them and resets
// the settings and records, so a test changes the settings after it. Each transfer works out its
// length from its size, speed and pace, then passes that time on the simulated or the real clock,
// with the clock read before and after.
int fake_spi_open_errno, fake_spi_mode_errno, fake_spi_speed_errno;
long fake_spi_fail_at = -1;
double fake_spi_pace = 1.0;
int fake_spi_clocks_per_byte = 8;
long fake_spi_pace_from = -1;
double fake_spi_pace_then = 1.0;
int fake_spi_real_time;
std::vector<double> fake_spi_paces;
std::string fake_spi_log;
std::vector<std::vector<uint8_t>> fake_spi_transfers;
std::vector<uint64_t> fake_spi_starts_ns, fake_spi_ends_ns;

static uint64_t monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The clock the back-end times its transfers by: the simulated one, which a
// transfer moves on by its length, unless the test sleeps them for real.
uint64_t trace_clock_ns(void)
{
    return fake_spi_real_time ? monotonic_ns() : rest_now_ns();
}

// Empty until fake_spi_setup runs, and while it is empty no path or descriptor counts as the node.
static std::string folder;

std::string fake_spi_setup(long bufsiz)
{
    folder = make_tmpdir();
    std::ofstream(folder + "/spidev0.0") << "fake";
    std::ofstream(folder + "/bufsiz") << bufsiz << "\n";
    // The back-end's settings get only pointers to these strings, so they must outlive the call.
    static std::string dir, size_file;
    dir = folder;
    size_file = folder + "/bufsiz";
    spidev_dir = dir.c_str();
    spidev_bufsiz_path = size_file.c_str();
    fake_spi_open_errno = fake_spi_mode_errno = fake_spi_speed_errno = 0;
    fake_spi_fail_at = -1;
    fake_spi_pace = 1.0;
    fake_spi_clocks_per_byte = 8;
    fake_spi_pace_from = -1;
    fake_spi_pace_then = 1.0;
    fake_spi_real_time = 0;
    fake_spi_paces.clear();
    fake_spi_log.clear();
    fake_spi_transfers.clear();
    fake_spi_starts_ns.clear();
    fake_spi_ends_ns.clear();
    return folder;
}

static bool is_node(const char *path)
{
    return !folder.empty() && std::string(path) == folder + "/spidev0.0";
}

static bool is_node_fd(int fd)
{
    return !folder.empty() && fd_is(fd, folder + "/spidev0.0");
}

extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (is_node(path) && fake_spi_open_errno) {
        errno = fake_spi_open_errno;
        return -1;
    }
    // Made as a direct system call, since open() would lead back here.
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    // An SPI request on any other file is turned down here and does not reach the kernel; only
    // requests of other types are passed on.
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC || !is_node_fd(fd)) {
        if (_IOC_TYPE(request) == SPI_IOC_MAGIC) {
            errno = ENOTTY; // a file that is not an SPI device
            return -1;
        }
        return (int)syscall(SYS_ioctl, fd, request, arg);
    }
    if (request == SPI_IOC_WR_MODE) {
        log_append(&fake_spi_log, "MODE %u", *(uint8_t *)arg);
        errno = fake_spi_mode_errno;
        return fake_spi_mode_errno ? -1 : 0;
    }
    if (request == SPI_IOC_WR_BITS_PER_WORD) {
        log_append(&fake_spi_log, "BITS %u", *(uint8_t *)arg);
        return 0;
    }
    if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
        log_append(&fake_spi_log, "SPEED %u", *(uint32_t *)arg);
        errno = fake_spi_speed_errno;
        return fake_spi_speed_errno ? -1 : 0;
    }
    if (request == SPI_IOC_MESSAGE(1)) {
        auto *t = (struct spi_ioc_transfer *)arg;
        // The number of transfers kept so far is also this one's number, counted from 0. A failed
        // transfer is not kept, so the number stands still and later ones fail too.
        if (fake_spi_fail_at >= 0 && (long)fake_spi_transfers.size() >= fake_spi_fail_at) {
            log_append(&fake_spi_log, "TRANSFER failed");
            errno = ENODEV;
            return -1;
        }
        const uint8_t *b = (const uint8_t *)(uintptr_t)t->tx_buf;
        // The pace is chosen in rising order of precedence: fake_spi_pace, then fake_spi_pace_then
        // from its transfer on, then an entry in fake_spi_paces. With two entries there, transfers
        // 0 and 1 use them and transfer 2 goes back to the others.
        double pace = fake_spi_pace_from >= 0 && (long)fake_spi_transfers.size() >= fake_spi_pace_from
                          ? fake_spi_pace_then
                          : fake_spi_pace;
        if (fake_spi_transfers.size() < fake_spi_paces.size())
            pace = fake_spi_paces[fake_spi_transfers.size()];
        // The bytes are copied, as the caller may use its buffer again. This must follow the
        // choice of pace, because it raises the count that numbers the transfer.
        fake_spi_transfers.push_back(std::vector<uint8_t>(b, b + t->len));
        log_append(&fake_spi_log, "TRANSFER %u at %u", t->len, t->speed_hz);
        // 225 bytes at 100000 Hz with 8 clocks a byte and pace 1 take 18000000 ns, or 18 ms; with
        // 9 clocks, 20.25 ms. A speed of 0 is taken as 1 Hz to avoid dividing by it.
        uint64_t ns = (uint64_t)((double)t->len * fake_spi_clocks_per_byte * 1e9 / (t->speed_hz ? t->speed_hz : 1) *
                                 pace);
        fake_spi_starts_ns.push_back(trace_clock_ns());
        if (fake_spi_real_time) {
            struct timespec ts = { (time_t)(ns / 1000000000u), (long)(ns % 1000000000u) };
            nanosleep(&ts, nullptr);
        } else {
            // The simulated clock is moved in ticks, so the nanoseconds are converted at
            // ticks_per_sec first.
            sim_jump(mul_div_u64(ns, ticks_per_sec, 1000000000u));
        }
        fake_spi_ends_ns.push_back(trace_clock_ns());
        // As spidev does, a transfer that succeeds returns its length in bytes, not 0.
        return (int)t->len;
    }
    errno = EINVAL;
    return -1;
}
