// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboards through Linux input events, read with libevdev: every
// /dev/input/event* node that reports the letter keys, grabbed so that the
// console or the desktop does not also get the typing, its events stamped on
// CLOCK_MONOTONIC. A keyboard unplugged is given up; inotify on /dev/input
// says when one comes (back), and it is taken then. libevdev keeps each
// keyboard's keys as they are, through the kernel's dropped events
// (SYN_DROPPED) too; after those, and after the process was stopped (Ctrl-Z,
// which gives the keyboards back until it continues, and whose typing meanwhile
// went to the shell), what differs from the keys handed over is handed over
// as changes.
#include "input/keyboards.h"
#include "input/key_bits.h"
#include "input/uinput.h"
#include "port/port.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/input.h>
#include <csignal>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

const char *input_dir = "/dev/input";

constexpr int MAX_KEYBOARDS = INPUT_MAX_KEYBOARDS;
// A slot a keyboard keeps while it is there, so that its number stays.
static struct keyboard {
    int fd; // -1: a free slot
    struct libevdev *dev;
    char path[512];
    unsigned char ignored[KEY_BYTES]; // keys down when it was found, until they go up
    unsigned char down[KEY_BYTES];    // keys handed over as down
    int resync;                       // libevdev's keys are to be compared with those handed over
} boards[MAX_KEYBOARDS];
static int watch_fd = -1;
static const char *wanted; // the device asked for, or null for every keyboard

// Ctrl-Z: the keyboards are given back while the process is stopped.
static volatile sig_atomic_t suspend_asked;
static struct sigaction tstp_before;
static int tstp_caught;

static void on_tstp(int)
{
    suspend_asked = 1;
}

// libevdev says nothing itself: what a run has to say is on the report.
static void quiet(const struct libevdev *, enum libevdev_log_priority, void *, const char *, int, const char *,
                  const char *, va_list)
{
}

// A reader of the node open on fd, or null where it is no input device.
static struct libevdev *reader(int fd)
{
    struct libevdev *dev = libevdev_new();
    if (!dev)
        return nullptr;
    libevdev_set_device_log_function(dev, quiet, LIBEVDEV_LOG_ERROR, nullptr);
    if (libevdev_set_fd(dev, fd) != 0) {
        libevdev_free(dev);
        return nullptr;
    }
    return dev;
}

// Whether dev is a keyboard: it reports the keys from A to Z.
static int is_keyboard(const struct libevdev *dev)
{
    for (int k : { KEY_A, KEY_Q, KEY_Z, KEY_M })
        if (!libevdev_has_event_code(dev, EV_KEY, (unsigned)k))
            return 0;
    return 1;
}

// Whether the node at path, read by dev, is the device asked for: by its
// path, the path a /dev/input/by-id/ link points to, or its own name.
static int is_wanted(const char *path, const struct libevdev *dev)
{
    if (!wanted)
        return 1;
    // "event3" alone: the node of that name, as --list gives it.
    const char *base = strrchr(path, '/');
    if (!strchr(wanted, '/') && strcmp(base ? base + 1 : path, wanted) == 0)
        return 1;
    char a[PATH_MAX], b[PATH_MAX];
    if (realpath(path, a) && realpath(wanted, b) && strcmp(a, b) == 0)
        return 1;
    const char *name = libevdev_get_name(dev);
    return name && strcmp(name, wanted) == 0;
}

static int already_open(const char *path)
{
    for (const auto &k : boards)
        if (k.fd >= 0 && strcmp(k.path, path) == 0)
            return 1;
    return 0;
}

static struct keyboard *free_slot(void)
{
    for (auto &k : boards)
        if (k.fd < 0)
            return &k;
    return nullptr;
}

// Opens and grabs the node at path if it is a keyboard that is wanted.
// Returns 1 when it was taken, 0 when it is none, or -1 with errno when it
// could not be opened.
static int take(const char *path)
{
    struct keyboard *k = free_slot();
    if (!k || already_open(path))
        return 0;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct libevdev *dev = reader(fd);
    if (!dev) {
        close(fd);
        return 0;
    }
    if (!is_keyboard(dev) || !is_wanted(path, dev) || libevdev_set_clock_id(dev, CLOCK_MONOTONIC) != 0 ||
        libevdev_grab(dev, LIBEVDEV_GRAB) != 0) {
        libevdev_free(dev);
        close(fd);
        return 0;
    }
    k->fd = fd;
    k->dev = dev;
    snprintf(k->path, sizeof k->path, "%s", path);
    memset(k->ignored, 0, sizeof k->ignored);
    memset(k->down, 0, sizeof k->down);
    k->resync = 0;
    for (int code = 0; code < KEY_CNT; code++)
        key_bit_put(k->ignored, code, libevdev_get_event_value(dev, EV_KEY, (unsigned)code) != 0);
    return 1;
}

// Takes every keyboard under input_dir. Returns how many it took, with the
// first node it could not open in denied (errno in *err).
static int take_all(char *denied, size_t denied_len, int *err)
{
    DIR *d = opendir(input_dir);
    if (!d)
        return 0;
    int taken = 0;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (strncmp(e->d_name, "event", 5) != 0)
            continue;
        char path[512];
        snprintf(path, sizeof path, "%s/%s", input_dir, e->d_name);
        int got = take(path);
        if (got > 0)
            taken++;
        else if (got < 0 && denied && !denied[0]) {
            *err = errno;
            snprintf(denied, denied_len, "%s", path);
        }
    }
    closedir(d);
    return taken;
}

// Whether the device asked for is there: a node's name alone is one under
// input_dir, not in the working directory.
static int wanted_exists(void)
{
    char path[1024];
    if (!strchr(wanted, '/'))
        snprintf(path, sizeof path, "%s/%s", input_dir, wanted);
    else
        snprintf(path, sizeof path, "%s", wanted);
    return access(path, F_OK) == 0;
}

int input_open(const char *device, char *why, size_t why_len)
{
    for (auto &k : boards)
        k.fd = -1;
    wanted = device && device[0] ? device : nullptr;
    // The folder itself may come only with the first input device: its
    // parent is watched for it.
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd >= 0) {
        char parent[512];
        snprintf(parent, sizeof parent, "%s", input_dir);
        char *slash = strrchr(parent, '/');
        if (slash && slash != parent) {
            *slash = '\0';
            inotify_add_watch(watch_fd, parent, IN_CREATE);
        }
        inotify_add_watch(watch_fd, input_dir, IN_CREATE | IN_ATTRIB);
    }
    char denied[512] = "";
    int err = 0;
    int taken = take_all(denied, sizeof denied, &err);
    if (taken == 0 && denied[0] && err == EACCES) {
        snprintf(why, why_len,
                 "Can't open %s: %s; keyboards belong to group input: join it (sudo adduser $USER input), then log "
                 "in again",
                 denied, strerror(err));
        input_close();
        return 0;
    }
    if (taken == 0 && wanted && wanted_exists()) {
        snprintf(why, why_len, "%s is no keyboard pulvane can read: it reports no letter keys, or another program "
                               "has grabbed it",
                 wanted);
        input_close();
        return 0;
    }
    // Ctrl-Z must not leave the keyboards grabbed by a stopped process; a
    // Ctrl-Z ignored when the run started (no job control) stays ignored.
    struct sigaction sa = {};
    sa.sa_handler = on_tstp; // no SA_RESTART: the wait for a key ends at once
    sigemptyset(&sa.sa_mask);
    suspend_asked = 0;
    tstp_caught = sigaction(SIGTSTP, nullptr, &tstp_before) == 0 && tstp_before.sa_handler != SIG_IGN &&
                  sigaction(SIGTSTP, &sa, nullptr) == 0;
    return 1;
}

int input_keyboards(void)
{
    int n = 0;
    for (const auto &k : boards)
        n += k.fd >= 0;
    return n;
}

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// Gives keyboard i up: it went away, or the run ends.
static void drop(int i)
{
    libevdev_free(boards[i].dev);
    boards[i].dev = nullptr;
    close(boards[i].fd);
    boards[i].fd = -1;
}

// The first key of keyboard i whose state differs from what was handed over,
// as a change into *c: 1, or 0 when none does (the resync is done).
static int resync_one(int i, struct input_change *c)
{
    struct keyboard *k = &boards[i];
    for (int code = 0; code < KEY_CNT; code++) {
        int is_down = libevdev_get_event_value(k->dev, EV_KEY, (unsigned)code) != 0;
        if (key_bit(k->ignored, code)) {
            if (!is_down)
                key_bit_put(k->ignored, code, 0);
            continue;
        }
        if (is_down == key_bit(k->down, code))
            continue;
        key_bit_put(k->down, code, is_down);
        c->t_ns = now_ns();
        c->code = code;
        c->down = is_down;
        c->keyboard = i;
        return 1;
    }
    k->resync = 0;
    return 0;
}

// Reads past libevdev's replay of a keyboard's lost events, which brings its
// keys up to date, for them to be compared with the keys handed over.
static void catch_up(struct keyboard *k)
{
    struct input_event ev;
    while (libevdev_next_event(k->dev, LIBEVDEV_READ_FLAG_SYNC, &ev) == LIBEVDEV_READ_STATUS_SYNC) {
    }
    k->resync = 1;
}

// Reads one event of keyboard i into *c: 1 a key's change, 0 none (or one
// that is not a key's), -1 the keyboard went away.
static int read_one(int i, struct input_change *c)
{
    struct keyboard *k = &boards[i];
    struct input_event ev;
    int rc = libevdev_next_event(k->dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
    if (rc == -EAGAIN || rc == -EINTR)
        return 0;
    if (rc < 0)
        return -1;
    // Events were lost: libevdev reads the keys held again, and what it
    // would replay of the difference is left to the comparison with what was
    // handed over.
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        catch_up(k);
        return 0;
    }
    // The kernel's own repeats (value 2) are dropped: the session times its own.
    if (ev.type != EV_KEY || ev.value == 2 || ev.code >= KEY_CNT)
        return 0;
    if (key_bit(k->ignored, ev.code)) {
        // Down before the keyboard was found: it counts once it has gone up.
        if (ev.value == 0)
            key_bit_put(k->ignored, ev.code, 0);
        return 0;
    }
    key_bit_put(k->down, ev.code, ev.value != 0);
    c->t_ns = (uint64_t)ev.input_event_sec * 1000000000u + (uint64_t)ev.input_event_usec * 1000u;
    c->code = ev.code;
    c->down = ev.value != 0;
    c->keyboard = i;
    return 1;
}

// Ctrl-Z: every keyboard given back, the process stopped as the signal would
// have stopped it; once it continues, the keyboards taken again and their keys
// read again.
static void suspend(void)
{
    suspend_asked = 0;
    for (const auto &k : boards)
        if (k.fd >= 0)
            libevdev_grab(k.dev, LIBEVDEV_UNGRAB);
    struct sigaction dfl = {}, mine;
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &mine);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &mine, nullptr);
    // What was typed meanwhile went to the shell: it is read past, and only
    // the keys held now count.
    for (auto &k : boards)
        if (k.fd >= 0) {
            libevdev_grab(k.dev, LIBEVDEV_GRAB);
            struct input_event ev;
            int rc;
            while ((rc = libevdev_next_event(k.dev, LIBEVDEV_READ_FLAG_NORMAL, &ev)) >= 0)
                if (rc == LIBEVDEV_READ_STATUS_SYNC)
                    catch_up(&k);
            libevdev_next_event(k.dev, LIBEVDEV_READ_FLAG_FORCE_SYNC, &ev);
            catch_up(&k);
        }
}

int input_next(uint64_t until_ns, struct input_change *c, int (*stop)(void))
{
    for (;;) {
        if (stop && stop())
            return -1;
        if (suspend_asked)
            suspend();
        for (int i = 0; i < MAX_KEYBOARDS; i++) {
            if (boards[i].fd < 0)
                continue;
            if (boards[i].resync && resync_one(i, c))
                return 1;
            int got = read_one(i, c);
            if (got < 0) {
                drop(i);
                // A keyboard plugged in again may have its node already,
                // under the same name, seen while the old one was still held.
                take_all(nullptr, 0, nullptr);
                c->t_ns = now_ns();
                c->code = INPUT_GONE;
                c->down = 0;
                c->keyboard = i;
                return 1;
            }
            if (got > 0)
                return 1;
        }
        uint64_t now = now_ns();
        if (until_ns != UINT64_MAX && now >= until_ns)
            return 0;
        // Asleep until a key, a node or the deadline, in spells of a quarter
        // second at most, so that a stop is seen even if it came just before.
        struct pollfd p[MAX_KEYBOARDS + 1];
        int n = 0;
        for (const auto &k : boards)
            if (k.fd >= 0)
                p[n++] = { k.fd, POLLIN, 0 };
        if (watch_fd >= 0)
            p[n++] = { watch_fd, POLLIN, 0 };
        int wait_ms = 250;
        if (until_ns != UINT64_MAX && until_ns - now < 250000000u)
            wait_ms = (int)((until_ns - now + 999999) / 1000000);
        poll(p, (nfds_t)n, wait_ms);
        if (watch_fd >= 0 && (p[n - 1].revents & POLLIN)) {
            char buf[4096];
            while (read(watch_fd, buf, sizeof buf) > 0) {
            }
            inotify_add_watch(watch_fd, input_dir, IN_CREATE | IN_ATTRIB);
            take_all(nullptr, 0, nullptr);
        }
    }
}

// The /dev/input/by-id/ name of the node at path, if it has one.
static int by_id(const char *path, char *name, size_t len)
{
    char dir[512], real[PATH_MAX], target[PATH_MAX];
    snprintf(dir, sizeof dir, "%s/by-id", input_dir);
    if (!realpath(path, real))
        return 0;
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    int found = 0;
    struct dirent *e;
    while (!found && (e = readdir(d)) != nullptr) {
        char link[1024];
        snprintf(link, sizeof link, "%s/%s", dir, e->d_name);
        if (e->d_name[0] != '.' && realpath(link, target) && strcmp(target, real) == 0) {
            snprintf(name, len, "%s", link);
            found = 1;
        }
    }
    closedir(d);
    return found;
}

// Every keyboard there is, and every input device this user cannot open.
static int keyboard_rows(void (*row)(const struct line_entry *e, void *arg), void *arg)
{
    int numbers[256];
    int n = node_numbers(input_dir, "event", numbers, 256);
    int rows = 0;
    for (int i = 0; i < n; i++) {
        char path[512];
        snprintf(path, sizeof path, "%s/event%d", input_dir, numbers[i]);
        struct line_entry l = {};
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            snprintf(l.what, sizeof l.what, "input device event%d, unreadable", numbers[i]);
            snprintf(l.option, sizeof l.option, "--evdev=event%d", numbers[i]);
            snprintf(l.access, sizeof l.access, "no: %s", errno == EACCES ? "join group input" : strerror(errno));
            row(&l, arg);
            rows++;
            continue;
        }
        struct libevdev *dev = reader(fd);
        char name[256] = "";
        int keyboard = dev && is_keyboard(dev);
        if (keyboard)
            snprintf(name, sizeof name, "%s", libevdev_get_name(dev) ? libevdev_get_name(dev) : "");
        libevdev_free(dev);
        close(fd);
        if (!keyboard)
            continue;
        char id[1024];
        snprintf(l.what, sizeof l.what, "keyboard '%.64s' (event%d)", name, numbers[i]);
        if (by_id(path, id, sizeof id) && strlen(id) < sizeof l.option - 8)
            snprintf(l.option, sizeof l.option, "--evdev=%.119s", id);
        else
            snprintf(l.option, sizeof l.option, "--evdev=event%d", numbers[i]);
        snprintf(l.access, sizeof l.access, "yes");
        row(&l, arg);
        rows++;
    }
    return rows;
}

// The keyboard an X1's can be made into (--uinput), where the kernel has
// uinput: whether this user may make it now.
static int uinput_row(void (*row)(const struct line_entry *e, void *arg), void *arg)
{
    if (access(uinput_path, F_OK) != 0)
        return 0;
    struct line_entry l = {};
    snprintf(l.what, sizeof l.what, "the X1's keyboard as this PC's, through uinput");
    snprintf(l.option, sizeof l.option, "--listen --uinput");
    line_rights(uinput_path, l.access, sizeof l.access);
    row(&l, arg);
    return 1;
}

int input_list(void (*row)(const struct line_entry *e, void *arg), void *arg)
{
    return keyboard_rows(row, arg) + uinput_row(row, arg);
}

void input_close(void)
{
    for (int i = 0; i < MAX_KEYBOARDS; i++) {
        if (boards[i].fd < 0)
            continue;
        libevdev_grab(boards[i].dev, LIBEVDEV_UNGRAB);
        drop(i);
    }
    if (watch_fd >= 0)
        close(watch_fd);
    watch_fd = -1;
    if (tstp_caught)
        sigaction(SIGTSTP, &tstp_before, nullptr);
    tstp_caught = 0;
}
