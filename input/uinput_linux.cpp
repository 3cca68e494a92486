// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard made of an X1's, through the kernel's uinput: a device of key
// events alone, every key a PC keyboard has, and no EV_REP, so that the
// kernel repeats nothing and the X1's own repeats are the only ones.
#include "input/uinput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

const char *uinput_path = "/dev/uinput";

static int fd = -1;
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
    struct uinput_setup us = {};
    us.id.bustype = BUS_VIRTUAL;
    us.id.vendor = 0x1209;
    us.id.product = 0x0001;
    snprintf(us.name, sizeof us.name, "%s", name);
    int ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0;
    for (int k = 1; ok && k < KEY_MAX && k < 256; k++)
        ok = ioctl(fd, UI_SET_KEYBIT, k) == 0;
    ok = ok && ioctl(fd, UI_DEV_SETUP, &us) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        snprintf(why, why_len, "Can't make a keyboard through %s: %s", uinput_path, strerror(errno));
        close(fd);
        fd = -1;
        return 0;
    }
    return 1;
}

static int put(int type, int code, int value, char *why, size_t why_len)
{
    if (write_err == 0) {
        struct input_event ev = {};
        ev.type = (unsigned short)type;
        ev.code = (unsigned short)code;
        ev.value = value;
        if (write(fd, &ev, sizeof ev) != (ssize_t)sizeof ev)
            write_err = errno ? errno : EIO;
    }
    if (write_err)
        snprintf(why, why_len, "Can't write %s: %s; the keyboard it made is gone. The run ends here", uinput_path,
                 strerror(write_err));
    return write_err == 0;
}

int uinput_key(int keycode, int value, char *why, size_t why_len)
{
    return put(EV_KEY, keycode, value, why, why_len);
}

int uinput_sync(char *why, size_t why_len)
{
    return put(EV_SYN, SYN_REPORT, 0, why, why_len);
}

void uinput_close(void)
{
    if (fd < 0)
        return;
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
    fd = -1;
}
