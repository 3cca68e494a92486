// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/fake_evdev_kernel.h"
#include "input/keyboards.h"
#include "tests/tmpdir.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// Stands in for a keyboard's event device by defining ioctl and read for the whole test program. A
// test's key changes go into a bitmap of held keys and a queue of events; read drains the queue
// and ioctl reports the bitmap. Both act only on descriptors of the node file that the setup
// function creates, and pass others to the real system calls, so setup has to come first.
int fake_evdev_grabbed;
static std::string node;
static std::deque<struct input_event> queue;
static unsigned char state[KEY_CNT / 8 + 1];

std::string fake_evdev_setup(void)
{
    // Static because input_dir keeps a pointer into this string after the function returns.
    static std::string dir;
    dir = make_tmpdir();
    node = dir + "/event0";
    std::ofstream(node) << "fake";
    input_dir = dir.c_str();
    queue.clear();
    memset(state, 0, sizeof state);
    fake_evdev_grabbed = 0;
    return node;
}

static void put_state(int code, int down)
{
    // One bit for each code: code 30 is bit 6 of byte 3.
    if (down)
        state[code / 8] |= (unsigned char)(1u << (code % 8));
    else
        state[code / 8] &= (unsigned char)~(1u << (code % 8));
}

static void queue_event(int type, int code, int value)
{
    struct input_event ev = {};
    struct timespec ts;
    // Stamps are on the monotonic clock whatever clock the reader picks, since EVIOCSCLOCKID is
    // accepted without a look at its argument.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ev.input_event_sec = ts.tv_sec;
    ev.input_event_usec = ts.tv_nsec / 1000;
    ev.type = (unsigned short)type;
    ev.code = (unsigned short)code;
    ev.value = value;
    queue.push_back(ev);
}

void fake_evdev_key(int code, int down)
{
    put_state(code, down);
    queue_event(EV_KEY, code, down);
    queue_event(EV_SYN, SYN_REPORT, 0);
}

// Changes the held keys without queuing their events and discards what was still unread. The
// reader sees only SYN_DROPPED and its closing report, and can learn the new state only by asking
// with EVIOCGKEY.
void fake_evdev_drop(const std::vector<std::pair<int, int>> &lost_changes)
{
    for (const auto &c : lost_changes)
        put_state(c.first, c.second);
    queue.clear();
    queue_event(EV_SYN, SYN_DROPPED, 0);
    queue_event(EV_SYN, SYN_REPORT, 0);
}

static bool is_node_fd(int fd)
{
    return fd_is(fd, node);
}

// Copies what a bit or string ioctl gives, as the kernel does: at most the
// caller's size; returns the length copied.
static int give(void *arg, unsigned long request, const void *what, size_t len)
{
    // The caller's buffer size is encoded in the request number. With the 97 bytes of state, a
    // 96-byte buffer gets 96, and a 128-byte one gets 97 followed by 31 zero bytes.
    size_t room = _IOC_SIZE(request);
    memset(arg, 0, room);
    size_t n = len < room ? len : room;
    memcpy(arg, what, n);
    return (int)n;
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    // Goes straight to the system call, as calling ioctl here would come back to this function.
    if (_IOC_TYPE(request) != 'E' || !is_node_fd(fd))
        return (int)syscall(SYS_ioctl, fd, request, arg);
    unsigned nr = _IOC_NR(request);
    if (request == EVIOCGVERSION) {
        *(int *)arg = EV_VERSION;
        return 0;
    }
    if (request == EVIOCGID) {
        struct input_id id = { BUS_USB, 0x1209, 0x0002, 1 };
        memcpy(arg, &id, sizeof id);
        return 0;
    }
    if (request == EVIOCGRAB) {
        // The argument is a plain number passed as a pointer: nonzero grabs, zero lets go.
        fake_evdev_grabbed = arg != nullptr;
        return 0;
    }
    if (request == EVIOCSCLOCKID)
        return 0;
    if (_IOC_DIR(request) != _IOC_READ)
        return 0;
    // From here on only the number is compared, because the full request also holds the caller's
    // buffer size.
    if (nr == _IOC_NR(EVIOCGNAME(0))) {
        static const char name[] = "fake keyboard";
        return give(arg, request, name, sizeof name);
    }
    if (nr == _IOC_NR(EVIOCGPHYS(0)) || nr == _IOC_NR(EVIOCGUNIQ(0))) {
        errno = ENOENT;
        return -1;
    }
    if (nr == _IOC_NR(EVIOCGKEY(0)))
        return give(arg, request, state, sizeof state);
    if (nr == _IOC_NR(EVIOCGBIT(0, 0))) {
        unsigned char types[EV_CNT / 8 + 1] = {};
        types[0] = 1u << EV_SYN | 1u << EV_KEY;
        return give(arg, request, types, sizeof types);
    }
    if (nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) {
        unsigned char keys[KEY_CNT / 8 + 1] = {};
        // Codes 1 to 255 only, so no button codes, which start at 256.
        for (int k = 1; k < 256; k++)
            keys[k / 8] |= (unsigned char)(1u << (k % 8));
        return give(arg, request, keys, sizeof keys);
    }
    // Every other bit set, state or property: none.
    return give(arg, request, "", 0);
}

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
    if (!is_node_fd(fd))
        return (ssize_t)syscall(SYS_read, fd, buf, n);
    size_t got = 0;
    // Hands out whole events only; one that does not fit stays queued for the next read.
    while (!queue.empty() && got + sizeof(struct input_event) <= n) {
        memcpy((char *)buf + got, &queue.front(), sizeof(struct input_event));
        queue.pop_front();
        got += sizeof(struct input_event);
    }
    // Answers as a non-blocking device with nothing waiting does; returning 0 would mean end of
    // file.
    if (got == 0) {
        errno = EAGAIN;
        return -1;
    }
    return (ssize_t)got;
}
