// SPDX-License-Identifier: GPL-2.0-or-later
// An SPI controller's MOSI as the line, through the kernel's spidev: each
// frame is rendered as a bit stream and goes out in one transfer, clocked by
// the controller (fed by DMA where the transfer is long enough), so no edge
// depends on the CPU. Through an open-drain inverter MOSI high pulls the
// line low, and MOSI's resting level, low, is the idle line.
//
// Every edge is exact only if the controller runs at the rate asked for. A
// Raspberry Pi's divides the VPU core clock, which the firmware moves with
// load, and one that the CPU feeds byte by byte (no DMA) rests a clock after
// every byte. So the rate is measured at the start, on one long transfer of
// the idle line, and every frame's transfer is timed both ways.
#include "port/backend.h"
#include "port/muldiv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

const char *spidev_dir = "/dev";
const char *spidev_bufsiz_path = "/sys/module/spidev/parameters/bufsiz";

// (port.h: the only line that times whole frames keeps it)
uint32_t port_frame_slack_usec = PORT_FRAME_SLACK_USEC;

static int fd = -1;
static int inverted;
static uint8_t idle_byte;
static char dev[4096];
static struct port_fault fault;
static uint32_t measured_hz;

// One transfer of len bytes from buf: 1, or 0 with the failure kept.
static int transfer(const uint8_t *buf, size_t len)
{
    struct spi_ioc_transfer t = {};
    t.tx_buf = (unsigned long)buf;
    t.len = (uint32_t)len;
    t.speed_hz = SPI_SPEED_HZ;
    t.bits_per_word = 8;
    if (ioctl(fd, SPI_IOC_MESSAGE(1), &t) < 0) {
        fault_note(&fault, "write");
        return 0;
    }
    return 1;
}

// What a Raspberry Pi needs for its SPI clock to hold, said where a rate is
// refused.
static const char CORE_CLOCK_REMEDY[] =
    "the controller's clock follows the core clock, which the firmware moves: on a Raspberry Pi 1, 2, 3 or Zero "
    "put core_freq=250 in config.txt, on a Pi 4 or 400 core_freq_min=500 (/boot/firmware/config.txt on Bookworm, "
    "/boot/config.txt before), then reboot";

// Times one transfer of len bytes of the idle line and keeps the rate it
// shows in measured_hz. A rate more than 1 % off SPI_SPEED_HZ is refused
// (a one-line reason in why, 0) unless force. A wake-up late by a ms is
// 0.3 % of this transfer, so the measurement holds on a loaded machine too.
static int measure_rate(size_t len, int force, char *why, size_t why_len)
{
    static uint8_t idle_bytes[SPI_MEASURE_BYTES];
    memset(idle_bytes, inverted ? 0x00 : 0xFF, len);
    uint64_t took_ns = UINT64_MAX, nominal_ns = (uint64_t)len * 8 * SPI_SAMPLE_USEC * 1000;
    // A wake-up late by more than 1 % of the transfer (a loaded machine;
    // the caller raises the priority for it) makes it look slow, never fast:
    // a slow one is measured again, and the shortest of three counts.
    for (int tries = 0; tries < 3 && (tries == 0 || took_ns * 100 > nominal_ns * 101); tries++) {
        uint64_t start = trace_clock_ns();
            if (!transfer(idle_bytes, len)) {
            snprintf(why, why_len, "Can't write %s: %s; is the SPI device still there?", dev, strerror(fault.err));
            return 0;
        }
        uint64_t took = trace_clock_ns() - start;
        took_ns = took < took_ns ? took : took_ns;
    }
    if (took_ns == 0)
        took_ns = 1;
    uint64_t hz = mul_div_u64(SPI_SPEED_HZ, nominal_ns, took_ns);
    measured_hz = hz > UINT32_MAX ? UINT32_MAX : (uint32_t)hz;
    // Within 1 %: the gaps then stay within 18 us of their lengths.
    if (took_ns * 100 >= nominal_ns * 99 && took_ns * 100 <= nominal_ns * 101)
        return 1;
    if (force)
        return 1;
    // A rest of one clock after each byte makes every transfer 9/8 long.
    int paused = took_ns * 800 >= nominal_ns * 891 && took_ns * 800 <= nominal_ns * 909;
    snprintf(why, why_len, "The SPI clock of %s runs at %u Hz, not %u: %s; or give --force-port to send all the same",
             dev, (unsigned)measured_hz, (unsigned)SPI_SPEED_HZ,
             paused ? "this controller pauses a clock after each byte: it is not fed by DMA; check that the device "
                      "tree gives it a DMA channel"
                    : CORE_CLOCK_REMEDY);
    return 0;
}

uint32_t spi_measured_hz(void)
{
    return measured_hz;
}

static int forced;
static size_t measure_len;

static int spi_measure(char *why, size_t why_len)
{
    return measure_rate(measure_len, forced, why, why_len);
}

int spi_open(const char *arg, int direct, int force, uint8_t idle, char *why, size_t why_len)
{
    if (arg[0] == '/' || (arg[0] == '.' && arg[1] == '/'))
        snprintf(dev, sizeof dev, "%s", arg);
    else
        snprintf(dev, sizeof dev, "%s/spidev%s", spidev_dir, arg);
    fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        snprintf(why, why_len, "Can't open %s: %s%s", dev, strerror(err),
                 err == EACCES || err == EPERM ? "; join group spi and log in again"
                 : err == ENOENT               ? "; enable SPI (dtparam=spi=on on a Raspberry Pi), or check --spi"
                                               : "");
        return 0;
    }
    uint8_t mode = SPI_MODE_0, word = 8;
    uint32_t speed = SPI_SPEED_HZ;
    long bufsiz = 0;
    FILE *f;
    const char *failed = ioctl(fd, SPI_IOC_WR_MODE, &mode) != 0                ? "mode 0"
                         : ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &word) != 0     ? "8 bits a word"
                         : ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) != 0     ? "100000 Hz"
                                                                                : nullptr;
    if (failed) {
        int err = errno;
        if (err == ENOTTY)
            snprintf(why, why_len, "%s is not an SPI device; give --spi a /dev/spidevB.C", dev);
        else
            snprintf(why, why_len, "Can't set %s to %s: %s", dev, failed, strerror(err));
        goto refused;
    }
    // spidev refuses a transfer longer than its buffer.
    f = fopen(spidev_bufsiz_path, "r");
    if (f) {
        if (fscanf(f, "%ld", &bufsiz) != 1)
            bufsiz = 0;
        fclose(f);
    }
    if (bufsiz > 0 && (size_t)bufsiz < SPI_MAX_FRAME_BYTES) {
        snprintf(why, why_len,
                 "spidev takes at most %ld bytes a transfer (%s) and a frame needs %zu; give the kernel "
                 "spidev.bufsiz=4096",
                 bufsiz, spidev_bufsiz_path, SPI_MAX_FRAME_BYTES);
        goto refused;
    }
    inverted = !direct;
    idle_byte = idle;
    fault = {};
    measured_hz = 0;
    forced = force;
    // The longest transfer spidev takes, up to 0.33 s: the line is idle all
    // along, so the X1 sees nothing of it.
    measure_len = bufsiz > 0 && (size_t)bufsiz < SPI_MEASURE_BYTES ? (size_t)bufsiz : SPI_MEASURE_BYTES;
    return 1;

refused:
    close(fd);
    fd = -1;
    return 0;
}

// A write sets the line's resting level: MOSI stays at the last bit sent.
static void spi_out(uint16_t, uint8_t value)
{
    uint8_t level = (value == idle_byte) == (inverted != 0) ? 0x00 : 0xFF;
    if (!fault.op)
        transfer(&level, 1);
}

// What one transfer holds beyond the longest frame and its release gap.
static uint32_t spi_idle_room(void)
{
    return measure_len > SPI_MAX_FRAME_BYTES ? (uint32_t)(measure_len - SPI_MAX_FRAME_BYTES) * 8 * SPI_SAMPLE_USEC : 0;
}

static int spi_frame(const struct line_run *runs, int n, uint32_t idle_after_usec, char *why, size_t why_len)
{
    static uint8_t buf[SPI_MEASURE_BYTES];
    size_t bits;
    size_t cap = measure_len > SPI_MAX_FRAME_BYTES ? measure_len : SPI_MAX_FRAME_BYTES;
    size_t len = spi_render(runs, n, idle_after_usec, SPI_SAMPLE_USEC, inverted, buf, cap, &bits);
    if (len == 0) {
        snprintf(why, why_len, "the frame is not a whole number of %u us samples", (unsigned)SPI_SAMPLE_USEC);
        return 0;
    }
    if (fault.op)
        return 0;
    // The controller is the clock: a transfer much shorter than its bits at
    // the speed asked means a faster clock, and every gap too short; one
    // longer than the thread's wake-up can make it (port_frame_slack_usec),
    // a slower clock.
    uint64_t start = trace_clock_ns();
    if (!transfer(buf, len))
        return 0;
    uint64_t took_us = (trace_clock_ns() - start) / 1000, nominal_us = (uint64_t)len * 8 * SPI_SAMPLE_USEC;
    const char *clock = took_us * 10 < nominal_us * 9                                        ? "faster"
                        : took_us * 100 > nominal_us * (100 + SPI_SLOW_PERCENT) + (uint64_t)port_frame_slack_usec * 100 ? "slower"
                                                                                                 : nullptr;
    if (clock) {
        snprintf(why, why_len, "the transfer took %llu us of %llu: the SPI clock runs %s than %u Hz",
                 (unsigned long long)took_us, (unsigned long long)nominal_us, clock, (unsigned)SPI_SPEED_HZ);
        return 0;
    }
    return 1;
}

static int spi_failed(char *why, size_t why_len)
{
    return fault_said(&fault, dev, "is the SPI device still there", why, why_len);
}

static int spi_close(char *, size_t)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    return 1;
}

const struct port_backend spi_backend = {
    .out = spi_out,
    .in = [](uint16_t) -> uint8_t { return 0xFF; },
    .failed = spi_failed,
    .close = spi_close,
    .frame = spi_frame,
    .measure = spi_measure,
    .idle_room = spi_idle_room,
};
