// A parallel port the kernel's parport driver knows, reached through ppdev:
// /dev/parportN, claimed for the whole run (not exclusively). This needs no
// root, only membership of group lp.
#include "port/backend.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int fd = -1;
static uint16_t base;

int ppdev_open(int n, uint16_t port_base, int *err, const char **step)
{
    char dev[32];
    snprintf(dev, sizeof dev, "/dev/parport%d", n);
    fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        *step = "";
        return 0;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        *err = errno;
        *step = "PPCLAIM: ";
        close(fd);
        fd = -1;
        return 0;
    }
    base = port_base;
    return 1;
}

void ppdev_out(uint16_t port, uint8_t value)
{
    unsigned char v = value;
    // The status register is read-only: a write to it goes nowhere, as on the hardware.
    if (port == base)
        ioctl(fd, PPWDATA, &v);
    else if (port == base + 2)
        ioctl(fd, PPWCONTROL, &v);
}

uint8_t ppdev_in(uint16_t port)
{
    unsigned char v = 0xFF;
    if (port == base)
        ioctl(fd, PPRDATA, &v);
    else if (port == base + 1)
        ioctl(fd, PPRSTATUS, &v);
    else if (port == base + 2)
        ioctl(fd, PPRCONTROL, &v);
    return v;
}

void ppdev_close(void)
{
    ioctl(fd, PPRELEASE);
    close(fd);
    fd = -1;
}
