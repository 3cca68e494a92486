// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard made of an X1's, through the kernel's uinput, described to
// libevdev and made by it: a device of key events alone, every key a PC
// keyboard has, and no EV_REP, so that the kernel repeats nothing and the
// X1's own repeats are the only ones. The node is opened here, so that a
// refusal can say whose it is.
#include "input/uinput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

const char *uinput_path = "/dev/uinput";

static int fd = -1;
static struct libevdev_uinput *made;
static int write_err;

int uinput_open(const char *name, char *why, size_t why_len)
{
    write_err = 0;
    fd = open(uinput_path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        snprintf(why, why_len, "Can't open %s: %s%s", uinput_path, strerror(err),
                 err == EACCES || err == EPERM ? "; it belongs to group input with the package's udev rule: join it "
                                                 "(sudo adduser $USER input), then log in again"
                 : err == ENOENT               ? "; load the uinput module (sudo modprobe uinput)"
                                               : "");
        return 0;
    }
    int err = ENOMEM;
    struct libevdev *dev = libevdev_new();
    if (dev) {
        libevdev_set_name(dev, name);
        libevdev_set_id_bustype(dev, BUS_VIRTUAL);
        libevdev_set_id_vendor(dev, 0x1209);
        libevdev_set_id_product(dev, 0x0001);
        err = 0;
        for (unsigned k = 1; err == 0 && k < KEY_MAX && k < 256; k++)
            err = -libevdev_enable_event_code(dev, EV_KEY, k, nullptr);
        if (err == 0)
            err = -libevdev_uinput_create_from_device(dev, fd, &made);
        // The device made keeps no hold on its description.
        libevdev_free(dev);
    }
    if (err != 0) {
        snprintf(why, why_len, "Can't make a keyboard through %s: %s", uinput_path, strerror(err));
        made = nullptr;
        close(fd);
        fd = -1;
        return 0;
    }
    return 1;
}

static int put(unsigned type, unsigned code, int value, char *why, size_t why_len)
{
    if (write_err == 0) {
        int rc = libevdev_uinput_write_event(made, type, code, value);
        if (rc < 0)
            write_err = -rc;
    }
    if (write_err)
        snprintf(why, why_len, "Can't write %s: %s; the keyboard it made is gone. The run ends here", uinput_path,
                 strerror(write_err));
    return write_err == 0;
}

int uinput_key(int keycode, int value, char *why, size_t why_len)
{
    return put(EV_KEY, (unsigned)keycode, value, why, why_len);
}

int uinput_sync(char *why, size_t why_len)
{
    return put(EV_SYN, SYN_REPORT, 0, why, why_len);
}

void uinput_close(void)
{
    if (fd < 0)
        return;
    // Destroys the device; the node, opened here, is closed here.
    libevdev_uinput_destroy(made);
    made = nullptr;
    close(fd);
    fd = -1;
}
