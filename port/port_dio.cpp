// SPDX-License-Identifier: GPL-2.0-or-later
// Direct I/O: ioperm on the one address, then in and out instructions.
// Needs CAP_SYS_RAWIO (root), and reaches any port, PCI cards included.
#include "port/backend.h"

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>

static uint16_t granted;
static uint16_t ngranted;
static int have;

int dio_open(uint16_t addr, uint16_t count, int *err)
{
    if (ioperm(addr, count, 1) != 0) {
        *err = errno;
        return 0;
    }
    granted = addr;
    ngranted = count;
    have = 1;
    return 1;
}

// Only the granted addresses may be touched: any other would fault.
void dio_out(uint16_t port, uint8_t value)
{
    if (have && port == granted)
        outb(value, port);
}

uint8_t dio_in(uint16_t port)
{
    return have && port >= granted && port - granted < ngranted ? inb(port) : 0xFF;
}

void dio_close(void)
{
    if (have)
        ioperm(granted, ngranted, 0);
    have = 0;
}

#else

int dio_open(uint16_t, uint16_t, int *err)
{
    *err = ENOSYS;
    return 0;
}

void dio_out(uint16_t, uint8_t)
{
}

uint8_t dio_in(uint16_t)
{
    return 0xFF;
}

void dio_close(void)
{
}

#endif

// An I/O instruction cannot fail: there is nothing to report.
static int close_port(char *, size_t)
{
    dio_close();
    return 1;
}

const struct port_backend dio_backend = {
    .out = dio_out,
    .in = dio_in,
    .close = close_port,
};
