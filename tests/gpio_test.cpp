// SPDX-License-Identifier: GPL-2.0-or-later
// GPIO lines as the keyboard wire, against a faked kernel: what pulvane asks
// the GPIO character device for, and what it says when the kernel refuses.
// No real /dev/gpiochip* is opened: the chips are fixture files.
#include "port/backend.h"
#include "port/port.h"
#include "sender/frame.h"
#include "input/keyboards.h"
#include "input/uinput.h"
#include "sender/x1key.h"
#include "tests/fake_gpio_kernel.h"
#include "tests/fake_uinput.h"
#include "tests/run_main.h"
#include "tests/sim_clock.h"
#include "tests/tmpdir.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


TEST(GpioSpec, ParsesChipAndLines)
{
    const struct {
        const char *arg;
        int ok;
        const char *chip;
        int lines;
        const char *first, *last, *why;
    } cases[] = {
        { "gpiochip0:17", 1, "gpiochip0", 1, "17", "17", "" },
        { "GPIO17", 1, "", 1, "GPIO17", "GPIO17", "" },
        { "/dev/gpiochip4:17,27", 1, "/dev/gpiochip4", 2, "17", "27", "" },
        { "0:0,1,2,3,4,5,6,7", 1, "0", 8, "0", "7", "" },
        { "", 0, "", 0, "", "", "give CHIP:LINE[,LINE...] or a line's name, as gpiochip0:17 or GPIO17" },
        { "gpiochip0:", 0, "", 0, "", "", "give CHIP:LINE[,LINE...] or a line's name, as gpiochip0:17 or GPIO17" },
        { ":17", 0, "", 0, "", "", "no chip before the ':'" },
        { "0:1,,2", 0, "", 0, "", "", "an empty line in the list" },
        { "0:1,", 0, "", 0, "", "", "an empty line in the list" },
        { "0:0,1,2,3,4,5,6,7,8", 0, "", 0, "", "", "more than 8 lines (one for each data bit, D0 to D7)" },
        { "0:17,27,17", 0, "", 0, "", "", "line 17 is given twice" },
        { "0:ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 0, "", 0, "", "", "a line is at most 31 characters" },
        { "0:1\n,1\n", 0, "", 0, "", "", "a control character (0x0A) in it" },
        { "chip\x1b[2J:1", 0, "", 0, "", "", "a control character (0x1B) in it" },
    };
    for (const auto &c : cases) {
        struct gpio_want s;
        char why[160] = "";
        EXPECT_EQ(gpio_parse(c.arg, &s, why, sizeof why), c.ok) << c.arg;
        EXPECT_STREQ(why, c.why) << c.arg;
        if (!c.ok)
            continue;
        EXPECT_STREQ(s.chip, c.chip);
        ASSERT_EQ(s.lines, c.lines);
        EXPECT_STREQ(s.line[0], c.first);
        EXPECT_STREQ(s.line[s.lines - 1], c.last);
    }
    EXPECT_EQ(gpio_line_number("17"), 17);
    EXPECT_EQ(gpio_line_number("GPIO17"), -1);
    EXPECT_EQ(gpio_line_number("17a"), -1);
    EXPECT_EQ(gpio_line_number("99999999999"), -1);
}

// A Raspberry Pi's two chips, the arm64 VM's PL061, and a chip the user may
// not open.
static const fake_gpio_line pi_lines[] = {
    { "ID_SDA", nullptr }, { "ID_SCL", nullptr }, { "GPIO2", nullptr },  { "GPIO3", nullptr },
    { "GPIO4", "w1-gpio" }, { "GPIO5", nullptr }, { "GPIO6", nullptr },  { "GPIO7", "spi0 CS1" },
    { "GPIO8", nullptr },  { "GPIO9", nullptr }, { "GPIO10", nullptr }, { "GPIO11", nullptr },
    { "GPIO12", nullptr }, { "GPIO13", nullptr }, { "GPIO14", nullptr }, { "GPIO15", nullptr },
    { "GPIO16", nullptr }, { "GPIO17", nullptr }, { "GPIO18", nullptr }, { "GPIO19", nullptr },
    { "GPIO20", nullptr }, { "GPIO21", nullptr }, { "GPIO22", nullptr }, { "GPIO23", nullptr },
    { "GPIO24", nullptr }, { "GPIO25", nullptr }, { "GPIO26", nullptr }, { "GPIO27", nullptr },
};
// PWR_LED, a name that begins an earlier one, is there so that a name matched
// by its first letters would show.
static const fake_gpio_line exp_lines[] = {
    { "BT_ON", "shutdown" },       { "WL_ON", nullptr },   { "PWR_LED_OFF", "led1" },
    { "GLOBAL_RESET", nullptr },   { "PWR_LED", nullptr },
};
static const fake_gpio_chip board[] = {
    { "pinctrl-bcm2711", 58, pi_lines, sizeof pi_lines / sizeof pi_lines[0], 0 },
    { "raspberrypi-exp-gpio", 8, exp_lines, sizeof exp_lines / sizeof exp_lines[0], 0 },
    { "9030000.pl061", 8, nullptr, 0, 0 },
    { "locked", 4, nullptr, 0, EACCES },
};

// --gpio=arg as the command line gives it: read by gpio_parse, as the scan
// reads it, then opened.
static int open_gpio(const char *arg, int push_pull, uint8_t idle, int listen, char *why, size_t why_len)
{
    struct gpio_want want;
    char what[160];
    if (!gpio_parse(arg, &want, what, sizeof what)) {
        snprintf(why, why_len, "Bad value for --gpio: %s", what);
        return 0;
    }
    struct port_request r = { .addr = 0x378, .gpio = &want, .push_pull = push_pull, .idle = idle, .listen = listen };
    return port_open(&r, why, why_len);
}

TEST(GpioOpen, FindsTheLineAndRequestsItAtTheIdleLevel)
{
    const struct {
        const char *arg;
        int push_pull;
        uint8_t idle;
        const char *request; // the REQUEST line, without "REQUEST "
    } cases[] = {
        { "gpiochip0:17", 0, 0x01, "gpiochip0 17 OUTPUT|OPEN_DRAIN values 01 mask 01 by pulvane" },
        { "0:17", 0, 0x01, "gpiochip0 17 OUTPUT|OPEN_DRAIN values 01 mask 01 by pulvane" },
        { "@/gpiochip0:17", 0, 0x01, "gpiochip0 17 OUTPUT|OPEN_DRAIN values 01 mask 01 by pulvane" },
        { "pinctrl-bcm2711:17", 1, 0x01, "gpiochip0 17 OUTPUT values 01 mask 01 by pulvane" },
        { "GPIO17", 0, 0x01, "gpiochip0 17 OUTPUT|OPEN_DRAIN values 01 mask 01 by pulvane" },
        { "gpiochip0:GPIO17,27", 0, 0x02, "gpiochip0 17,27 OUTPUT|OPEN_DRAIN values 02 mask 03 by pulvane" },
        { "WL_ON", 0, 0x00, "gpiochip1 1 OUTPUT|OPEN_DRAIN values 00 mask 01 by pulvane" },
        { "WL_ON,GLOBAL_RESET", 1, 0xFF, "gpiochip1 1,3 OUTPUT values 03 mask 03 by pulvane" },
        { "PWR_LED", 0, 0x01, "gpiochip1 4 OUTPUT|OPEN_DRAIN values 01 mask 01 by pulvane" },
        { "gpiochip1:PWR_LED", 0, 0x01, "gpiochip1 4 OUTPUT|OPEN_DRAIN values 01 mask 01 by pulvane" },
        { "9030000.pl061:0", 0, 0x01, "gpiochip2 0 OUTPUT|OPEN_DRAIN values 01 mask 01 by pulvane" },
        { "gpiochip2:0,1,2,3,4,5,6,7", 0, 0xA5, "gpiochip2 0,1,2,3,4,5,6,7 OUTPUT|OPEN_DRAIN values A5 mask FF by pulvane" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        std::string dir = fake_gpio_setup(board, 4);
        std::string arg = c.arg[0] == '@' ? dir + (c.arg + 1) : c.arg;
        char why[512] = "";
        ASSERT_EQ(open_gpio(arg.c_str(), c.push_pull, c.idle, 0, why, sizeof why), 1) << why;
        EXPECT_EQ(fake_gpio_log, std::string("REQUEST ") + c.request + "\n");
        int fd = fake_gpio_line_fd;
        EXPECT_GE(fcntl(fd, F_GETFD), 0);
        EXPECT_EQ(port_close(why, sizeof why), 1);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the lines are released at the end";
    }
}

// To listen, the line is an input with the pull-up bias, and nothing is driven.
TEST(GpioOpen, ListeningRequestsAnInputPulledUp)
{
    fake_gpio_setup(board, 4);
    char why[512];
    ASSERT_EQ(open_gpio("GPIO17", 0, 0x01, 1, why, sizeof why), 1) << why;
    EXPECT_EQ(fake_gpio_log, "REQUEST gpiochip0 17 INPUT|PULL_UP|RISING|FALLING by pulvane\n");
    fake_gpio_log.clear();
    EXPECT_EQ(inportb(0x379) & 0x01, 0x00); // line 0 of 0x5A
    EXPECT_EQ(fake_gpio_log, "GET mask 01\n");
    port_close(why, sizeof why);
}

// Every write reaches all the lines at once, bit k to line k, whatever the
// address; a read gives the lines' levels with the bits above them set.
TEST(GpioOpen, EachWriteSetsBitKOnLineK)
{
    fake_gpio_setup(board, 4);
    char why[512];
    ASSERT_EQ(open_gpio("gpiochip0:17,27", 0, 0x01, 0, why, sizeof why), 1);
    fake_gpio_log.clear();
    outportb(0x378, 0x01);
    outportb(0x1234, 0x02);
    outportb(0, 0xFF);
    outportb(0x378, 0x00);
    EXPECT_EQ(fake_gpio_log, "SET 01 mask 03\nSET 02 mask 03\nSET 03 mask 03\nSET 00 mask 03\n");
    fake_gpio_log.clear();
    EXPECT_EQ(inportb(0x379), 0xFE); // 0x5A's two low bits, the rest high
    EXPECT_EQ(fake_gpio_log, "GET mask 03\n");
    port_close(why, sizeof why);
}

// Each refusal is one line naming the chip and line, the reason and the
// remedy, and nothing is requested or driven.
TEST(GpioOpen, RefusalsNameTheLineTheReasonAndTheRemedy)
{
    const std::string chips = "gpiochip0 [pinctrl-bcm2711] (58 lines), gpiochip1 [raspberrypi-exp-gpio] (8 lines), "
                              "gpiochip2 [9030000.pl061] (8 lines), gpiochip3";
    const struct {
        const char *arg;
        int request_errno;
        std::string why; // @ stands for the fixture folder
        bool requested;
    } cases[] = {
        { "gpiochip9:1", 0, "Can't find GPIO chip 'gpiochip9' (@/gpiochip9); @ has " + chips, false },
        { "9:1", 0, "Can't find GPIO chip '9' (@/gpiochip9); @ has " + chips, false },
        { "pinctrl-bcm2712:1", 0, "Can't find GPIO chip 'pinctrl-bcm2712'; @ has " + chips, false },
        { "gpiochip0:58", 0, "GPIO chip gpiochip0 [pinctrl-bcm2711] has no line 58: its lines are 0 to 57", false },
        { "gpiochip1:GPIO17", 0,
          "Can't find GPIO line 'GPIO17' on gpiochip1 [raspberrypi-exp-gpio]; list its lines with gpioinfo gpiochip1",
          false },
        { "GPIO99", 0, "Can't open @/gpiochip3: Permission denied; join group gpio and log in again, or give the chip "
                       "to your group with a udev rule",
          false },
        // A name is the whole name: neither the start of a line's name nor
        // one that a line's name starts.
        { "gpiochip0:GPIO1", 0,
          "Can't find GPIO line 'GPIO1' on gpiochip0 [pinctrl-bcm2711]; list its lines with gpioinfo gpiochip0", false },
        { "gpiochip0:GPIO170", 0,
          "Can't find GPIO line 'GPIO170' on gpiochip0 [pinctrl-bcm2711]; list its lines with gpioinfo gpiochip0",
          false },
        { "17", 0, "Can't tell which chip line 17 is on: give CHIP:17, as gpiochip0:17, or the line's name", false },
        { "gpiochip0:GPIO4", 0,
          "Can't use GPIO line gpiochip0:4: it is in use by 'w1-gpio'; end that program, or free the line from its "
          "driver or overlay",
          false },
        { "gpiochip0:17,GPIO17", 0, "GPIO line gpiochip0:17 is given twice (17 and GPIO17)", false },
        { "gpiochip3:0", 0, "Can't open @/gpiochip3: Permission denied; join group gpio and log in again, or give the "
                            "chip to your group with a udev rule",
          false },
        { "gpiochip0:17", EBUSY, "Can't request GPIO line gpiochip0:17: Device or resource busy; another program holds it",
          true },
        { "gpiochip0:17,18", EINVAL, "Can't request GPIO line gpiochip0:17 and the others: Invalid argument", true },
        { "gpiochip0:,", 0, "Bad value for --gpio: an empty line in the list", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        std::string dir = fake_gpio_setup(board, 4);
        fake_gpio_request_errno = c.request_errno;
        char why[512] = "";
        EXPECT_EQ(open_gpio(c.arg, 0, 0x01, 0, why, sizeof why), 0);
        std::string want = c.why;
        for (size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, dir);
        EXPECT_EQ(why, want);
        EXPECT_EQ(fake_gpio_log.find("REQUEST") != std::string::npos, c.requested) << fake_gpio_log;
        EXPECT_EQ(fake_gpio_log.find("SET"), std::string::npos);
        outportb(0x378, 0x00);
        EXPECT_EQ(fake_gpio_log.find("SET"), std::string::npos) << "nothing is driven after a refusal";
    }
    // No chip at all: the user is told so.
    fake_gpio_setup(board, 0);
    char why[512];
    EXPECT_EQ(open_gpio("GPIO17", 0, 0x01, 0, why, sizeof why), 0);
    EXPECT_NE(std::string(why).find("Can't find GPIO line 'GPIO17': "), std::string::npos) << why;
    EXPECT_NE(std::string(why).find(" has no GPIO chip; is the board's GPIO driver loaded?"), std::string::npos) << why;
    EXPECT_EQ(open_gpio("gpiochip0:1", 0, 0x01, 0, why, sizeof why), 0);
    EXPECT_NE(std::string(why).find("has none: is the board's GPIO driver loaded?"), std::string::npos) << why;
}

// The whole run through main: calibration, the idle write, one frame of 36
// edges, all on the GPIO line; a refusal is one line and status 255.
TEST(GpioRun, AFrameIsTheSame36WritesAsThroughAnyPort)
{
    const struct {
        std::vector<std::string> args;
        int status; // what main returns: -1 is exit status 255
        std::string out;
        size_t sets;
    } cases[] = {
        { { "--gpio=gpiochip0:17", "-c41" }, 0, "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):OK!\n", 37 },
        { { "--gpio=GPIO17", "--gpio-drive=push-pull", "-p0,0,1", "-c41" }, 0,
          "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):OK!\n", 37 },
        { { "--gpio=gpiochip9:0", "-c41" }, -1, "", 0 },
        { { "--gpio=", "-c41" }, -1,
          "Bad value '' for --gpio: give CHIP:LINE[,LINE...] or a line's name, as gpiochip0:17 or GPIO17\n", 0 },
        { { "--gpio=0:1,2,3,4,5,6,7,8,9", "-c41" }, -1,
          "Bad value '0:1,2,3,4,5,6,7,8,9' for --gpio: more than 8 lines (one for each data bit, D0 to D7)\n", 0 },
        { { "--gpio-drive=strong", "-c41" }, -1,
          "Bad value 'strong' for --gpio-drive: give open-drain or push-pull\n", 0 },
        { { "--gpio=gpiochip0:17", "-p0,2,0", "-c41" }, -1,
          "Idle byte 0x02 and pulse byte 0x00 differ in no bit that a --gpio line carries (bit 0); give -p bytes "
          "that differ there\n",
          0 },
    };
    for (const auto &c : cases) {
        fake_gpio_setup(board, 4);
        std::string out;
        int status = run_main(c.args, &out);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(status, c.status);
        if (c.status == -1 && c.out.empty()) {
            EXPECT_EQ(out.find("Can't find GPIO chip 'gpiochip9'"), 0u) << out;
        } else {
            EXPECT_EQ(out, c.out);
        }
        size_t sets = 0;
        std::vector<std::string> values;
        for (size_t at = 0; (at = fake_gpio_log.find("SET ", at)) != std::string::npos; at += 4) {
            sets++;
            values.push_back(fake_gpio_log.substr(at + 4, 2));
        }
        EXPECT_EQ(sets, c.sets) << fake_gpio_log;
        if (sets == 37) {
            // The idle level, then the frame of 0xBF41 edge by edge.
            bool inverted = c.args.size() > 2 && c.args[2] == "-p0,0,1";
            const std::string hi = inverted ? "00" : "01", lo = inverted ? "01" : "00";
            EXPECT_EQ(values[0], hi);
            for (size_t k = 1; k < 37; k++)
                EXPECT_EQ(values[k], k % 2 ? lo : hi) << "write " << k;
            EXPECT_NE(fake_gpio_log.find(inverted ? "OUTPUT values 00" : "OUTPUT|OPEN_DRAIN values 01"),
                      std::string::npos)
                << fake_gpio_log;
        }
    }
}

// A write or read of the lines that fails (the adapter unplugged) ends the
// run at once: the frame it cut is not OK, nothing more is sent, one line
// names the line and the reason, and main returns -1 (exit status 255). A
// listener that cannot read ends the same way, rather than waiting for ever.
TEST(GpioRun, AFailedAccessEndsTheRun)
{
    std::string dir = fake_gpio_setup(board, 4);
    std::string keys = dir + "/keys.txt";
    FILE *f = fopen(keys.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("ABC", f);
    fclose(f);
    const std::string sent = "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):OK!\n";
    const std::string write_failed =
        "Can't write GPIO line gpiochip0:17: No such device; is the adapter still there? The run ends here\n";
    const struct {
        std::vector<std::string> args;
        long fail_at; // the access that fails: 0 is the idle write, 1 to 36 the first frame
        std::string out;
        size_t sets; // the writes that were made
    } cases[] = {
        { { "-c41" }, 10, "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):NG! (the port failed)\n" + write_failed, 10 },
        { { "--release", "-c41" }, 36, "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):NG! (the port failed)\n" + write_failed,
          36 },
        { { "-f" + keys }, 37 + 5,
          sent + "X1 KEY TX CTRL=0xBF , ASCII=0x42('B'):NG! (the port failed)\nStopped in line 1 of " + keys +
              ": clear that line on the X1, then resume with --from-line=1\n" + write_failed,
          42 },
        { { "-c41" }, 0, write_failed, 0 },
        { { "--listen" }, 0,
          "Listening on GPIO line gpiochip0:17: it ends with Ctrl-C\n"
          "Can't read GPIO line gpiochip0:17: No such device; is the adapter still there? The run ends here\n", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " failing at access " + std::to_string(c.fail_at));
        fake_gpio_setup(board, 4);
        fake_gpio_fail_at = c.fail_at;
        std::vector<std::string> args = { "--gpio=gpiochip0:17" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out;
        int status = run_main(args, &out);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(out, c.out);
        size_t sets = 0, failed = 0;
        for (size_t at = 0; (at = fake_gpio_log.find("SET ", at)) != std::string::npos; at += 4)
            sets++;
        for (size_t at = 0; (at = fake_gpio_log.find("ENODEV for ", at)) != std::string::npos; at += 11)
            failed++;
        EXPECT_EQ(sets, c.sets) << fake_gpio_log;
        EXPECT_EQ(failed, 1u) << "the line is not touched after it failed\n" << fake_gpio_log;
    }
}

// The edges of a frame of word, its first falling edge at t_ns, as the kernel
// reports them; a gap stretched by stretch_usec at segment stretched (from 0).
// Returns the time of its last edge.
static uint64_t frame_edges(uint64_t t_ns, uint32_t word, int stretched, uint32_t stretch_usec,
                            const struct frame_format *f = &X1KEY_FRAME)
{
    struct line_run levels[FRAME_MAX_LEVELS];
    int n = frame_levels(f, word, levels);
    fake_gpio_edges.push_back({ t_ns, 0 });
    for (int i = 0; i < n; i++) {
        t_ns += (uint64_t)(levels[i].usec + (i == stretched ? stretch_usec : 0)) * 1000u;
        fake_gpio_edges.push_back({ t_ns, levels[i].low });
    }
    return t_ns;
}

// Listening on a GPIO line: the kernel's edges, each at the time it stamped,
// decoded as they come; the line is read once, for its level at the start,
// and never polled.
TEST(GpioRun, ListeningTakesTheKernelsEdges)
{
    fake_gpio_setup(board, 4);
    uint64_t t = 5000000000u; // 5 s on the monotonic clock
    fake_gpio_edges.push_back({ t, 1 }); // the line comes up
    frame_edges(t + 10000000, 0xBF41, -1, 0);
    frame_edges(t + 60000000, 0xBF42, 3, 700); // bit 15's gap 2450 us
    frame_edges(t + 110000000, 0xBF43, -1, 0);
    std::string out;
    EXPECT_EQ(run_main({ "--gpio=gpiochip0:17", "--listen", "--listen-count=3" }, &out), 2);
    EXPECT_EQ(out, "Listening on GPIO line gpiochip0:17: it ends after 3 frames or with Ctrl-C\n"
                   "X1 KEY RX CTRL=0xBF , ASCII=0x41('A'):OK!\n"
                   "X1 KEY RX CTRL=0x00 , ASCII=0x00('.'):NG! (segment 4, 1850 us)\n"
                   "X1 KEY RX CTRL=0xBF , ASCII=0x43('C'):OK!\n");
    EXPECT_EQ(fake_gpio_log, "REQUEST gpiochip0 17 INPUT|PULL_UP|RISING|FALLING by pulvane\nGET mask 01\n");
}

// --list on a machine faked whole: /proc's parallel ports, /sys's PCI
// devices, the GPIO chips and the spidev nodes, every kind of entry and of
// missing right, read as root and as a user with no groups.
static const fake_gpio_line test_lines[] = { { "GPIO0", nullptr }, { "GPIO1", "spi0 CS" }, { "", nullptr } };
static const fake_gpio_chip test_board[] = {
    { "pinctrl-test", 3, test_lines, 3, 0 },
    { "locked", 4, nullptr, 0, EACCES },
};

static std::string list_as(uid_t uid)
{
    int p[2];
    if (pipe(p) != 0)
        return "<no pipe>";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(uid) != 0))
            _exit(3);
        std::string out;
        int status = run_main({ "--list" }, &out);
        (void)!write(p[1], out.data(), out.size());
        _exit(status);
    }
    close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        out += "<status " + std::to_string(st) + ">";
    return out;
}

// An X1turbo keyboard at B: a game frame goes first, its key frame 1 ms
// after; each is read by its own lengths, and a game frame's stretched gap
// is NG at its segment.
TEST(GpioRun, ListeningReadsGameFramesToo)
{
    fake_gpio_setup(board, 4);
    uint64_t t = 5000000000u;
    fake_gpio_edges.push_back({ t, 1 });
    t = frame_edges(t + 10000000, 0x800001, -1, 0, &X1KEY_GAME_FRAME); // Q and RETURN down
    t = frame_edges(t + 1000000, 0xBF51, -1, 0);                       // Q as a key
    t = frame_edges(t + 20000000, 0x000000, 5, 700, &X1KEY_GAME_FRAME); // bit 22's gap 950 us
    frame_edges(t + 20000000, 0x000001, -1, 0, &X1KEY_GAME_FRAME);
    std::string out;
    EXPECT_EQ(run_main({ "--gpio=gpiochip0:17", "--listen", "--listen-count=4" }, &out), 2);
    EXPECT_EQ(out, "Listening on GPIO line gpiochip0:17: it ends after 4 frames or with Ctrl-C\n"
                   "X1 GAME RX BITS=0x800001 [Q RETURN]:OK!\n"
                   "X1 KEY RX CTRL=0xBF , ASCII=0x51('Q'):OK!\n"
                   "X1 GAME RX BITS=0x000000 []:NG! (segment 6, 850 us)\n"
                   "X1 GAME RX BITS=0x000001 [RETURN]:OK!\n");

    // The same line typed on this PC: the game keys held at once, the key
    // frame's Q (Shift, since no lock makes it upper case) on a key a game
    // bit holds already; the NG frame lets the key frame's hold go (Shift
    // up, Q still held by its bit), and Q goes up with its bit; the end lets
    // every key go.
    fake_gpio_setup(board, 4);
    fake_gpio_edges.push_back({ 5000000000u, 1 });
    t = frame_edges(5010000000u, 0x800001, -1, 0, &X1KEY_GAME_FRAME);
    t = frame_edges(t + 1000000, 0xBF51, -1, 0);
    t = frame_edges(t + 20000000, 0x000000, 5, 700, &X1KEY_GAME_FRAME);
    frame_edges(t + 20000000, 0x000001, -1, 0, &X1KEY_GAME_FRAME);
    fake_uinput_reset();
    EXPECT_EQ(run_main({ "--gpio=gpiochip0:17", "--listen", "--listen-count=4", "--uinput" }, &out), 2);
    EXPECT_EQ(fake_uinput_log, "open X1 keyboard (pulvane)\n"
                               "down 16\ndown 28\nsync\n"
                               "down 42\nsync\n"
                               "up 42\nsync\n"
                               "up 16\nsync\n"
                               "up 28\nsync\n"
                               "close\n");
}

TEST(List, EveryLineWithItsOptionAndTheRightToOpenIt)
{
    const gid_t lp = 7, dialout = 20;
    // The tree is read as nobody too, who may not enter the checkout.
    std::string gpio = fake_gpio_setup(test_board, 2, true);
    std::string dir = make_shared_tmpdir();
    auto put = [&](const std::string &path, const std::string &text) {
        std::ofstream(dir + path) << text;
        return dir + path;
    };
    for (const char *d : { "/proc", "/proc/parport0", "/proc/parport0/devices", "/proc/parport1",
                           "/proc/parport1/devices", "/pci", "/pci/0000:03:00.0", "/pci/0000:04:00.0",
                           "/pci/0000:00:02.0", "/dev" })
        mkdir((dir + d).c_str(), 0755);
    // The groups as the system names them; 30 it does not.
    static std::string groups;
    groups = put("/group", "root:x:0:\nlp:x:7:\nbroken\ndialout:x:20:pi,x1\ninput:x:101:\n");
    group_file = groups.c_str();
    put("/proc/parport0/base-addr", "888\t1912\n");
    put("/proc/parport0/modes", "PCSPP,TRISTATE,EPP\n");
    put("/proc/parport0/devices/active", "lp\n");
    put("/proc/parport1/base-addr", "632\t-1\n");
    put("/proc/parport1/devices/active", "none\n");
    // A card no driver took, one parport_pc has (listed above as a port), a
    // display.
    put("/pci/0000:03:00.0/class", "0x070100\n");
    put("/pci/0000:03:00.0/resource", "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                                      "0x000000000000e000 0x000000000000e007 0x0000000000040101\n");
    put("/pci/0000:04:00.0/class", "0x070100\n");
    put("/pci/0000:04:00.0/resource", "0x000000000000d000 0x000000000000d007 0x0000000000040101\n");
    ASSERT_EQ(symlink("/nowhere", (dir + "/pci/0000:04:00.0/driver").c_str()), 0);
    put("/pci/0000:00:02.0/class", "0x030000\n");
    put("/pci/0000:00:02.0/resource", "0x000000000000c000 0x000000000000c03f 0x0000000000040101\n");
    std::string pp0 = put("/dev/parport0", "");
    std::string spi0 = put("/dev/spidev0.0", ""), spi1 = put("/dev/spidev1.2", "");
    put("/dev/spidevX", "");
    // An input device this user may not open, and one that is no keyboard.
    mkdir((dir + "/input").c_str(), 0755);
    chmod(put("/input/event7", "").c_str(), 0600);
    chmod(put("/input/event2", "").c_str(), 0644);
    static std::string input, uinput;
    input = dir + "/input";
    input_dir = input.c_str();
    // /dev/uinput, as the package's udev rule gives it.
    uinput = put("/dev/uinput", "");
    ASSERT_EQ(chown(uinput.c_str(), 0, 101), 0);
    chmod(uinput.c_str(), 0660);
    uinput_path = uinput.c_str();
    ASSERT_EQ(chown(pp0.c_str(), 0, lp), 0);
    chmod(pp0.c_str(), 0660);
    chmod(spi0.c_str(), 0600);
    chmod(spi1.c_str(), 0666);
    std::string spi2 = put("/dev/spidev2.0", "");
    ASSERT_EQ(chown(spi2.c_str(), 0, 30), 0);
    chmod(spi2.c_str(), 0660);
    std::string chip0 = gpio + "/gpiochip0";
    ASSERT_EQ(chown(chip0.c_str(), 0, dialout), 0);
    chmod(chip0.c_str(), 0660);
    chmod(dir.c_str(), 0755);
    chmod(gpio.c_str(), 0755);
    static std::string proc, pci, dev;
    proc = dir + "/proc";
    pci = dir + "/pci";
    dev = dir + "/dev";
    parport_proc_root = proc.c_str();
    pci_devices_dir = pci.c_str();
    ppdev_dir = dev.c_str();
    spidev_dir = dev.c_str();

    EXPECT_EQ(list_as(0),
              "LINE                                                 OPTION                 MAY OPEN NOW\n"
              "parport0 at 0x378 (PCSPP,TRISTATE,EPP), held by lp   -p378                  yes\n"
              "parport1 at 0x278                                    -p278                  no: parport1 has no node; load ppdev (modprobe ppdev)\n"
              "PCI parallel port 0000:03:00.0 at 0xE000, no driver  -pe000                 yes, by direct I/O\n"
              "gpiochip0 [pinctrl-test] line 0 GPIO0                --gpio=gpiochip0:0     yes\n"
              "gpiochip0 [pinctrl-test] line 1 GPIO1                --gpio=gpiochip0:1     no: in use by 'spi0 CS'\n"
              "gpiochip0 [pinctrl-test] line 2                      --gpio=gpiochip0:2     yes\n"
              "gpiochip1, its lines unreadable                      --gpio=gpiochip1:LINE  no: only root may open it\n"
              "SPI device spidev0.0 (its MOSI)                      --spi=0.0              yes\n"
              "SPI device spidev1.2 (its MOSI)                      --spi=1.2              yes\n"
              "SPI device spidev2.0 (its MOSI)                      --spi=2.0              yes\n"
              "the X1's keyboard as this PC's, through uinput       --listen --uinput      yes\n");
    EXPECT_EQ(list_as(65534),
              "LINE                                                 OPTION                 MAY OPEN NOW\n"
              "parport0 at 0x378 (PCSPP,TRISTATE,EPP), held by lp   -p378                  no: join group lp\n"
              "parport1 at 0x278                                    -p278                  no: parport1 has no node; load ppdev (modprobe ppdev)\n"
              "PCI parallel port 0000:03:00.0 at 0xE000, no driver  -pe000                 no: direct I/O needs root; or load parport_pc\n"
              "gpiochip0, its lines unreadable                      --gpio=gpiochip0:LINE  no: join group dialout\n"
              "gpiochip1, its lines unreadable                      --gpio=gpiochip1:LINE  no: only root may open it\n"
              "SPI device spidev0.0 (its MOSI)                      --spi=0.0              no: only root may open it\n"
              "SPI device spidev1.2 (its MOSI)                      --spi=1.2              yes\n"
              "SPI device spidev2.0 (its MOSI)                      --spi=2.0              no: join group 30\n"
              "input device event7, unreadable                      --evdev=event7         no: join group input\n"
              "the X1's keyboard as this PC's, through uinput       --listen --uinput      no: join group input\n");
    EXPECT_EQ(fake_gpio_log, "") << "nothing was requested";

    // Nothing at all: one line says so.
    fake_gpio_setup(test_board, 0);
    std::string empty = make_tmpdir();
    static std::string none;
    none = empty;
    parport_proc_root = pci_devices_dir = ppdev_dir = spidev_dir = input_dir = none.c_str();
    static std::string no_uinput;
    no_uinput = empty + "/uinput";
    uinput_path = no_uinput.c_str();
    EXPECT_EQ(list_as(0), "No line found: no parallel port, GPIO chip, SPI device or keyboard that this system shows; "
                          "--trace=FILE sends keys into a recording of the line without one\n");
    parport_proc_root = "/proc/sys/dev/parport";
    pci_devices_dir = "/sys/bus/pci/devices";
    group_file = "/etc/group";
    input_dir = "/dev/input";
    uinput_path = "/dev/uinput";
    ppdev_dir = spidev_dir = "/dev";
}
