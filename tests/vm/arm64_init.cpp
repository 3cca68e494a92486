// SPDX-License-Identifier: GPL-2.0-or-later
// /init of the arm64 test VM: runs the aarch64 pulvane on QEMU's PL061 GPIO
// chip (gpio-pl061, built into Debian's arm64 kernel) in each scenario, and
// on spidev over spi-gpio on three more of its lines, and listens on the
// line of QEMU's power button, then powers off. Lines for the host start with
// @@. Between scenarios it pulses
// line 7 of the chip N times as a marker, where the host splits its record of
// the lines; pulvane drives line 0.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/reboot.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000 + (double)ts.tv_nsec / 1e6;
}

// Requests one line of gpiochip0 as a push-pull output at value; returns its
// descriptor or -1.
static int request_line(unsigned line, int value, const char *consumer)
{
    int chip = open("/dev/gpiochip0", O_RDWR);
    if (chip < 0) {
        printf("@@ open /dev/gpiochip0: %s\n", strerror(errno));
        return -1;
    }
    struct gpio_v2_line_request req = {};
    req.offsets[0] = line;
    req.num_lines = 1;
    snprintf(req.consumer, sizeof req.consumer, "%s", consumer);
    req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    req.config.num_attrs = 1;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    req.config.attrs[0].attr.values = (unsigned)value;
    req.config.attrs[0].mask = 1;
    int r = ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req);
    close(chip);
    if (r != 0) {
        printf("@@ request line %u: %s\n", line, strerror(errno));
        return -1;
    }
    return req.fd;
}

static void set_line(int fd, int value)
{
    struct gpio_v2_line_values v = {};
    v.mask = 1;
    v.bits = (unsigned)value;
    ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v);
}

static void marker(int n)
{
    int fd = request_line(7, 0, "marker");
    if (fd < 0)
        return;
    for (int i = 0; i < n; i++) {
        set_line(fd, 1);
        set_line(fd, 0);
    }
    close(fd);
}

static void scenario(int n, const char *name)
{
    printf("@@ scenario %d %s\n", n, name);
    fflush(stdout);
    marker(n);
}

// Runs pulvane with the arguments, its standard error (the live status on a
// terminal) to /dev/null, and says how it ended.
static void run(const char *a1, const char *a2 = nullptr, const char *a3 = nullptr, const char *a4 = nullptr)
{
    fflush(stdout);
    double t0 = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        const char *argv[] = { "/pulvane", a1, a2, a3, a4, nullptr };
        execv(argv[0], (char **)argv);
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("@@ rc=%d ms=%.0f\n", rc, now_ms() - t0);
}

// CPU time a process has used, in ms, from /proc (utime + stime).
static long cpu_ms(pid_t pid)
{
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    // The fields after the command's closing parenthesis: state is field 3,
    // utime 14 and stime 15.
    const char *p = strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return (long)((utime + stime) * 1000 / (unsigned long)sysconf(_SC_CLK_TCK));
}

// Listens on line 3, which QEMU's power button drives (its driver,
// gpio-keys, is a module this guest never loads): first idle for three
// seconds, with the CPU time that costs measured, then while the host
// presses the button twice (each press is the line high for 100 ms).
static void listen_to_the_button(void)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        const char *argv[] = { "/pulvane", "--gpio=gpiochip0:3", "--listen", "--listen-count=2", nullptr };
        execv(argv[0], (char **)argv);
        _exit(127);
    }
    sleep(2); // past the counter's calibration
    long before = cpu_ms(pid);
    sleep(3);
    long after = cpu_ms(pid);
    printf("@@ idle cpu %ld ms in 3000 ms\n", before >= 0 && after >= 0 ? after - before : -1);
    printf("@@ press the button\n");
    fflush(stdout);
    int status = 0, waited = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && waited < 60000) {
        usleep(10000);
        waited += 10;
    }
    if (waited >= 60000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("@@ rc=%d\n", rc);
}

// Loads a kernel module from the root.
static void load_module(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || syscall(SYS_finit_module, fd, "", 0) != 0)
        printf("@@ load %s: %s\n", path, strerror(errno));
    if (fd >= 0)
        close(fd);
}

// spi-gpio makes an SPI bus of lines 4 (SCK), 5 (MOSI) and 6 (chip select)
// as the device tree says, and spidev a node for its device.
static void spi_bus(void)
{
    load_module("/spi-bitbang.ko");
    load_module("/spi-gpio.ko");
    struct stat st;
    for (int waited = 0; waited < 3000 && stat("/dev/spidev0.0", &st) != 0; waited += 10)
        usleep(10000);
    if (stat("/dev/spidev0.0", &st) == 0)
        printf("@@ spidev0.0\n");
    else
        printf("@@ no /dev/spidev0.0\n");
}

int main(void)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // It drives the lines of gpiochip0: only as the test VM's /init.
    if (getpid() != 1) {
        printf("@@ arm64_init runs only as the test VM's /init\n");
        return 1;
    }
    mkdir("/dev", 0755);
    mkdir("/proc", 0755);
    if (mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr) != 0)
        printf("@@ mount /dev: %s\n", strerror(errno));
    mount("proc", "/proc", "proc", 0, nullptr);

    struct gpiochip_info info = {};
    int chip = open("/dev/gpiochip0", O_RDWR);
    if (chip >= 0 && ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) == 0)
        printf("@@ chip %s %s %u\n", info.name, info.label, info.lines);
    else
        printf("@@ no gpiochip0: %s\n", strerror(errno));
    if (chip >= 0)
        close(chip);
    spi_bus();

    scenario(1, "open-drain-key");
    run("--gpio=gpiochip0:0", "-c41");
    scenario(2, "push-pull-file-by-label");
    run("--gpio=9030000.pl061:0", "--gpio-drive=push-pull", "-f/keys.txt");
    scenario(3, "open-drain-file");
    run("--gpio=0:0", "-f/keys.txt");
    scenario(4, "refusals");
    run("--gpio=gpiochip5:0", "-c41");
    run("--gpio=gpiochip0:8", "-c41");
    int held = request_line(1, 1, "holder");
    run("--gpio=gpiochip0:1", "-c41");
    run("--list");
    if (held >= 0)
        close(held);
    scenario(5, "spi-file");
    // spi-gpio's clock is the emulated CPU's: the measurement at the start
    // refuses it, and --force-port sends all the same.
    run("--spi=/dev/spidev0.0", "-c41");
    run("--spi=/dev/spidev0.0", "--force-port", "--release", "-f/keys.txt");
    scenario(6, "listen-edges");
    listen_to_the_button();
    scenario(7, "end");

    printf("@@ done\n");
    fflush(stdout);
    sync();
    reboot(LINUX_REBOOT_CMD_POWER_OFF);
    return 0;
}
