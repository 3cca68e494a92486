// SPDX-License-Identifier: GPL-2.0-or-later
// What the guest's test script needs beyond BusyBox, run inside the VM only:
//   vmhelper readback          root: the data register at 0x378 keeps what is written
//   vmhelper marker N          root: writes A5 5A A5 N to 0x378, where the host
//                              splits its record of the port into scenarios
//   vmhelper timed CMD...      runs CMD and prints "@@ rc=R ms=M"
//   vmhelper asuser UID GID GROUP CMD...  runs CMD as that user, in that group too
//   vmhelper hold MODE SECONDS opens /dev/parport0 and holds it: MODE shared
//                              claims it; excl claims it with PPEXCL and releases
//                              it, keeping the exclusive registration
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <linux/ppdev.h>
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

static int asuser(uid_t uid, gid_t gid, gid_t group, char **cmd)
{
    gid_t groups[] = { group };
    if (setgroups(1, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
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
        return asuser((uid_t)atoi(argv[2]), (gid_t)atoi(argv[3]), (gid_t)atoi(argv[4]), argv + 5);
    if (argc == 4 && strcmp(argv[1], "hold") == 0)
        return hold(argv[2], atoi(argv[3]));
    fprintf(stdout, "@@ vmhelper: bad arguments\n");
    return 2;
}
