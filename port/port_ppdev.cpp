// SPDX-License-Identifier: GPL-2.0-or-later
// A parallel port the kernel's parport driver knows, reached through ppdev:
// /dev/parportN, claimed for the whole run (not exclusively). This needs no
// root, only membership of group lp.
#include "port/backend.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

const char *ppdev_dir = "/dev";
unsigned ppdev_claim_usec = 1000000;

static int fd = -1;
static uint16_t base;
static char dev[4096];
static struct port_fault fault;
static volatile sig_atomic_t claim_timed_out;

static void on_alarm(int)
{
    claim_timed_out = 1;
}

// PPCLAIM sleeps while another program holds the port, and ppdev serves every
// ioctl under one lock, so that program could not even release it while we
// wait. An interval timer ends the wait with EINTR.
static int claim(int *err)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = on_alarm; // no SA_RESTART: the claim must end
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old);
    claim_timed_out = 0;
    struct itimerval t = {};
    t.it_value.tv_sec = ppdev_claim_usec / 1000000;
    t.it_value.tv_usec = ppdev_claim_usec % 1000000;
    setitimer(ITIMER_REAL, &t, nullptr);

    int r = ioctl(fd, PPCLAIM);
    *err = errno;

    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    if (r != 0 && *err == EINTR && claim_timed_out)
        *err = ETIMEDOUT;
    return r == 0;
}

int ppdev_open(int n, uint16_t port_base, int *err, const char **step)
{
    snprintf(dev, sizeof dev, "%s/parport%d", ppdev_dir, n);
    fault = {};
    fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        *step = "";
        return 0;
    }
    if (!claim(err)) {
        *step = "PPCLAIM: ";
        close(fd);
        fd = -1;
        return 0;
    }
    base = port_base;
    return 1;
}

static void check(int r, const char *op)
{
    if (r != 0)
        fault_note(&fault, op);
}

void ppdev_out(uint16_t port, uint8_t value)
{
    unsigned char v = value;
    if (fault.op)
        return;
    // The status register is read-only: a write to it goes nowhere, as on the hardware.
    if (port == base)
        check(ioctl(fd, PPWDATA, &v), "write");
    else if (port == base + 2)
        check(ioctl(fd, PPWCONTROL, &v), "write");
}

uint8_t ppdev_in(uint16_t port)
{
    unsigned char v = 0xFF;
    if (fault.op)
        return v;
    if (port == base)
        check(ioctl(fd, PPRDATA, &v), "read");
    else if (port == base + 1)
        check(ioctl(fd, PPRSTATUS, &v), "read");
    else if (port == base + 2)
        check(ioctl(fd, PPRCONTROL, &v), "read");
    return v;
}

int ppdev_failed(char *why, size_t why_len)
{
    char what[4200];
    snprintf(what, sizeof what, "%s (port 0x%X)", dev, base);
    return fault_said(&fault, what, "is the port still there", why, why_len);
}

void ppdev_close(void)
{
    ioctl(fd, PPRELEASE);
    close(fd);
    fd = -1;
}

static int close_port(char *, size_t)
{
    ppdev_close();
    return 1;
}

const struct port_backend ppdev_backend = {
    .out = ppdev_out,
    .in = ppdev_in,
    .failed = ppdev_failed,
    .close = close_port,
};
