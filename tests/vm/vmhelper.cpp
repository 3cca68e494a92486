// SPDX-License-Identifier: GPL-2.0-or-later
// What the guest's test script needs beyond BusyBox, run inside the VM only:
//   vmhelper readback          root: the data register at 0x378 keeps what is written
//   vmhelper marker N          root: writes A5 5A A5 N to 0x378, where the host
//                              splits its record of the port into scenarios
//   vmhelper timed CMD...      runs CMD and prints "@@ rc=R ms=M"
//   vmhelper asuser UID GID GROUP[,GROUP] CMD...  runs CMD as that user, in those groups too
//   vmhelper keyboard GID                makes a virtual keyboard with uinput, its node in
//                                        group GID, and types the keyboard scenario on it
//   vmhelper keyboard-overflow GID PID   the same, and overflows the events of the reader
//                                        PID (stopped meanwhile) with a key held
//   vmhelper keyboard-suspend GID CMD... makes a virtual keyboard, runs CMD (an --evdev
//                                        run) in the foreground of a terminal of its own,
//                                        as a shell with job control would, and types
//                                        on it around a Ctrl-Z and a SIGCONT, saying
//                                        whether the keyboard is grabbed at each step
//   vmhelper record-uinput               waits for pulvane's keyboard made with uinput,
//                                        grabs it and prints its key events until it goes
//   vmhelper hold MODE SECONDS opens /dev/parport0 and holds it: MODE shared
//                              claims it; excl claims it with PPEXCL and releases
//                              it, keeping the exclusive registration
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <dirent.h>
#include <sys/stat.h>
#include <linux/input.h>
#include <linux/ppdev.h>
#include <linux/uinput.h>
#include <termios.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

static const unsigned short DATA = 0x378;

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000 + (double)ts.tv_nsec / 1e6;
}

static int readback(void)
{
    if (ioperm(DATA, 1, 1) != 0) {
        printf("@@ readback: ioperm: %s\n", strerror(errno));
        return 1;
    }
    int ok = 1;
    for (unsigned v : { 0x55u, 0xAAu, 0x01u }) {
        outb((unsigned char)v, DATA);
        ok &= inb(DATA) == v;
    }
    printf("@@ readback %s\n", ok ? "ok" : "FAILED");
    return !ok;
}

static int marker(int n)
{
    if (ioperm(DATA, 1, 1) != 0) {
        printf("@@ marker: ioperm: %s\n", strerror(errno));
        return 1;
    }
    for (int v : { 0xA5, 0x5A, 0xA5, n })
        outb((unsigned char)v, DATA);
    return 0;
}

static int timed(char **cmd)
{
    fflush(stdout);
    double t0 = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execv(cmd[0], cmd);
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("@@ rc=%d ms=%.0f\n", rc, now_ms() - t0);
    return 0;
}

static int asuser(uid_t uid, gid_t gid, const char *list, char **cmd)
{
    gid_t groups[8];
    int n = 0;
    for (const char *p = list; *p && n < 8; p = strchr(p, ',') ? strchr(p, ',') + 1 : p + strlen(p))
        groups[n++] = (gid_t)atoi(p);
    if (setgroups((size_t)n, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        printf("@@ asuser: %s\n", strerror(errno));
        return 1;
    }
    execv(cmd[0], cmd);
    printf("@@ asuser: exec: %s\n", strerror(errno));
    return 127;
}

static int hold(const char *mode, int seconds)
{
    int fd = open("/dev/parport0", O_RDWR);
    if (fd < 0) {
        printf("@@ hold: open: %s\n", strerror(errno));
        return 1;
    }
    int excl = strcmp(mode, "excl") == 0;
    if (excl && ioctl(fd, PPEXCL) != 0) {
        printf("@@ hold: PPEXCL: %s\n", strerror(errno));
        return 1;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        printf("@@ hold: PPCLAIM: %s\n", strerror(errno));
        return 1;
    }
    // An exclusive registration outlives the claim: others' claims now fail.
    if (excl && ioctl(fd, PPRELEASE) != 0) {
        printf("@@ hold: PPRELEASE: %s\n", strerror(errno));
        return 1;
    }
    printf("@@ holding %s\n", mode);
    fflush(stdout);
    sleep((unsigned)seconds);
    int rc = excl ? 0 : ioctl(fd, PPRELEASE);
    printf("@@ released %s rc=%d\n", mode, rc);
    close(fd);
    return 0;
}

static void emit(int fd, int code, int value);
static char keyboard_node[300]; // the last keyboard's event node

// A virtual keyboard through /dev/uinput, as a USB one would appear: its
// event node is given to group gid, as udev would. With held, that key is
// down before anyone but root can open the node.
static int make_keyboard(gid_t gid, int held = 0)
{
    int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        printf("@@ keyboard: /dev/uinput: %s\n", strerror(errno));
        return -1;
    }
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    for (int k = 1; k < 256; k++)
        ioctl(fd, UI_SET_KEYBIT, k);
    struct uinput_setup us = {};
    us.id.bustype = BUS_USB;
    us.id.vendor = 0x1209;
    us.id.product = 0x0001;
    snprintf(us.name, sizeof us.name, "pulvane test keyboard");
    if (ioctl(fd, UI_DEV_SETUP, &us) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
        printf("@@ keyboard: create: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    // The node devtmpfs made for it, root's alone until given to the group.
    char sys[128];
    if (ioctl(fd, UI_GET_SYSNAME(sizeof sys), sys) < 0) {
        printf("@@ keyboard: sysname: %s\n", strerror(errno));
        return fd;
    }
    char dir[256];
    snprintf(dir, sizeof dir, "/sys/devices/virtual/input/%s", sys);
    for (int tries = 0; tries < 200; tries++) {
        DIR *d = opendir(dir);
        struct dirent *e;
        char node[300] = "";
        while (d && (e = readdir(d)) != nullptr)
            if (strncmp(e->d_name, "event", 5) == 0)
                snprintf(node, sizeof node, "/dev/input/%s", e->d_name);
        if (d)
            closedir(d);
        if (node[0] && access(node, F_OK) == 0) {
            if (held)
                emit(fd, held, 1);
            chown(node, 0, gid);
            chmod(node, 0660);
            printf("@@ keyboard at %s\n", node);
            snprintf(keyboard_node, sizeof keyboard_node, "%s", node);
            return fd;
        }
        usleep(10000);
    }
    printf("@@ keyboard: no node\n");
    return fd;
}

static void emit(int fd, int code, int value)
{
    struct input_event ev[2] = {};
    ev[0].type = EV_KEY;
    ev[0].code = (unsigned short)code;
    ev[0].value = value;
    ev[1].type = EV_SYN;
    ev[1].code = SYN_REPORT;
    (void)!write(fd, ev, sizeof ev);
}

static void tap(int fd, int code, int ms)
{
    emit(fd, code, 1);
    usleep((useconds_t)ms * 1000);
    emit(fd, code, 0);
}

// Ctrl+Alt+End, which ends pulvane, and the keyboard unplugged.
static int end_session(int fd)
{
    emit(fd, KEY_LEFTCTRL, 1);
    emit(fd, KEY_LEFTALT, 1);
    usleep(50000);
    emit(fd, KEY_END, 1);
    usleep(300000);
    emit(fd, KEY_END, 0);
    emit(fd, KEY_LEFTALT, 0);
    emit(fd, KEY_LEFTCTRL, 0);
    usleep(300000);
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
    printf("@@ typed\n");
    return 0;
}

// The keyboard scenario: keys, Shift, the ten-key pad, a key held for a
// second, a game key; the keyboard unplugged and plugged in again with a
// key already down, which goes up; a key; and Ctrl+Alt+End, which ends
// pulvane.
static int keyboard(gid_t gid)
{
    int fd = make_keyboard(gid);
    if (fd < 0)
        return 1;
    usleep(700000);
    tap(fd, KEY_A, 100);
    usleep(300000);
    emit(fd, KEY_LEFTSHIFT, 1);
    usleep(100000);
    tap(fd, KEY_A, 100);
    usleep(100000);
    emit(fd, KEY_LEFTSHIFT, 0);
    usleep(300000);
    tap(fd, KEY_KP1, 100);
    usleep(300000);
    tap(fd, KEY_B, 1000);
    usleep(300000);
    tap(fd, KEY_Q, 100);
    usleep(300000);
    printf("@@ unplugged\n");
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
    usleep(500000);
    // Plugged in with X already down: X counts only once it has gone up.
    fd = make_keyboard(gid, KEY_X);
    if (fd < 0)
        return 1;
    usleep(700000);
    emit(fd, KEY_X, 0);
    usleep(300000);
    tap(fd, KEY_C, 100);
    usleep(300000);
    return end_session(fd);
}

// The reader pid stopped while D goes down and then far more events come
// than its buffer holds (a key of no X1 key, tapped): the kernel drops the
// queue, D's press with it, and says so by SYN_DROPPED. Continued, the
// reader must find D held, and its release. Then Ctrl+Alt+End.
static int keyboard_overflow(gid_t gid, pid_t pid)
{
    int fd = make_keyboard(gid);
    if (fd < 0)
        return 1;
    usleep(700000);
    kill(pid, SIGSTOP);
    usleep(100000);
    emit(fd, KEY_D, 1);
    for (int i = 0; i < 2000; i++) {
        emit(fd, KEY_F12, 1);
        emit(fd, KEY_F12, 0);
    }
    printf("@@ overflowed\n");
    kill(pid, SIGCONT);
    usleep(500000);
    emit(fd, KEY_D, 0);
    usleep(300000);
    return end_session(fd);
}

// Whether another program has grabbed the keyboard at node: a grab of our
// own is then refused (EBUSY); one that succeeds is let go at once.
static const char *grabbed(const char *node)
{
    int fd = open(node, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return "cannot open";
    int busy = ioctl(fd, EVIOCGRAB, 1) != 0 && errno == EBUSY;
    if (!busy)
        ioctl(fd, EVIOCGRAB, 0);
    close(fd);
    return busy ? "yes" : "no";
}

// Ctrl-Z at a terminal, as a user with job control meets it: CMD runs in a
// process group of its own, the foreground of a pseudo-terminal whose
// session leader, a child of ours, waits for it as a shell does (so that
// CMD's group is not orphaned and a stop signal stops it). A is typed, then
// Ctrl-Z on the terminal; B is typed while CMD is stopped; the leader
// continues it (SIGCONT) a second later; then C, and Ctrl+Alt+End. The
// keyboard's grab is looked at before, while stopped, and after.
static int keyboard_suspend(gid_t gid, char **cmd)
{
    int fd = make_keyboard(gid);
    if (fd < 0)
        return 1;
    char node[300];
    snprintf(node, sizeof node, "%s", keyboard_node);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        printf("@@ suspend: no pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    char slave_name[128];
    snprintf(slave_name, sizeof slave_name, "%s", ptsname(master));
    fflush(stdout);
    pid_t leader = fork();
    if (leader == 0) {
        setsid();
        int slave = open(slave_name, O_RDWR); // the session's controlling terminal
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
            printf("@@ suspend: terminal: %s\n", strerror(errno));
            _exit(1);
        }
        pid_t job = fork();
        if (job == 0) {
            // Made the terminal's foreground as a shell makes a job (a group
            // not yet in the foreground that does so gets SIGTTOU).
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(slave, getpid());
            signal(SIGTTOU, SIG_DFL);
            dup2(slave, 0);
            close(slave);
            execv(cmd[0], cmd);
            _exit(127);
        }
        setpgid(job, job);
        signal(SIGTTOU, SIG_IGN);
        for (;;) {
            int status;
            if (waitpid(job, &status, WUNTRACED) != job)
                _exit(1);
            if (WIFSTOPPED(status)) {
                printf("@@ stopped by %d\n", WSTOPSIG(status));
                fflush(stdout);
                sleep(1);
                tcsetpgrp(slave, job);
                kill(-job, SIGCONT);
                printf("@@ continued\n");
                fflush(stdout);
                continue;
            }
            int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            printf("@@ rc=%d\n", rc);
            _exit(0);
        }
    }
    usleep(1500000);
    printf("@@ grabbed before %s\n", grabbed(node));
    tap(fd, KEY_A, 100);
    usleep(300000);
    (void)!write(master, "\x1a", 1); // Ctrl-Z, as the terminal's SUSP character
    usleep(400000);
    printf("@@ grabbed while stopped %s\n", grabbed(node));
    tap(fd, KEY_B, 100);
    usleep(1200000);
    printf("@@ grabbed after %s\n", grabbed(node));
    tap(fd, KEY_C, 100);
    usleep(300000);
    end_session(fd);
    waitpid(leader, nullptr, 0);
    close(master);
    return 0;
}

// The keyboard pulvane makes of an X1's: found by its name as soon as it
// appears (pulvane waits a second before its first event), grabbed, and
// every key event printed as "@@ ev CODE VALUE" until the device goes.
static int record_uinput(void)
{
    char node[300] = "";
    for (int tries = 0; tries < 1000 && !node[0]; tries++) {
        DIR *d = opendir("/sys/class/input");
        struct dirent *e;
        while (d && (e = readdir(d)) != nullptr && !node[0]) {
            if (strncmp(e->d_name, "event", 5) != 0)
                continue;
            char path[600], name[256] = "";
            snprintf(path, sizeof path, "/sys/class/input/%s/device/name", e->d_name);
            int fd = open(path, O_RDONLY);
            if (fd < 0)
                continue;
            ssize_t n = read(fd, name, sizeof name - 1);
            close(fd);
            if (n > 0 && strncmp(name, "X1 keyboard (pulvane)", 21) == 0)
                snprintf(node, sizeof node, "/dev/input/%s", e->d_name);
        }
        if (d)
            closedir(d);
        if (!node[0])
            usleep(5000);
    }
    int fd = -1;
    for (int tries = 0; tries < 200 && fd < 0 && node[0]; tries++) {
        fd = open(node, O_RDONLY);
        if (fd < 0)
            usleep(5000);
    }
    if (fd < 0) {
        printf("@@ record-uinput: no keyboard of pulvane's (%s)\n", node);
        return 1;
    }
    ioctl(fd, EVIOCGRAB, 1);
    printf("@@ recording %s\n", node);
    struct input_event ev;
    while (read(fd, &ev, sizeof ev) == (ssize_t)sizeof ev)
        if (ev.type == EV_KEY)
            printf("@@ ev %d %d\n", ev.code, ev.value);
    printf("@@ recorded\n");
    close(fd);
    return 0;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // It writes I/O port 0x378 as root: never outside the test VM, whose
    // initramfs holds this file.
    if (access("/pulvane-test-vm", F_OK) != 0) {
        printf("@@ vmhelper runs only inside pulvane's test VM\n");
        return 1;
    }
    if (argc >= 2 && strcmp(argv[1], "readback") == 0)
        return readback();
    if (argc == 3 && strcmp(argv[1], "marker") == 0)
        return marker(atoi(argv[2]));
    if (argc >= 3 && strcmp(argv[1], "timed") == 0)
        return timed(argv + 2);
    if (argc >= 6 && strcmp(argv[1], "asuser") == 0)
        return asuser((uid_t)atoi(argv[2]), (gid_t)atoi(argv[3]), argv[4], argv + 5);
    if (argc == 3 && strcmp(argv[1], "keyboard") == 0)
        return keyboard((gid_t)atoi(argv[2]));
    if (argc >= 4 && strcmp(argv[1], "keyboard-suspend") == 0)
        return keyboard_suspend((gid_t)atoi(argv[2]), argv + 3);
    if (argc == 2 && strcmp(argv[1], "record-uinput") == 0)
        return record_uinput();
    if (argc == 4 && strcmp(argv[1], "keyboard-overflow") == 0)
        return keyboard_overflow((gid_t)atoi(argv[2]), (pid_t)atoi(argv[3]));
    if (argc == 4 && strcmp(argv[1], "hold") == 0)
        return hold(argv[2], atoi(argv[3]));
    fprintf(stdout, "@@ vmhelper: bad arguments\n");
    return 2;
}
