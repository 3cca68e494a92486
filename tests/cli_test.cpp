// SPDX-License-Identifier: GPL-2.0-or-later
// The command line, run through the built binary with the recording stand-in:
// exact standard output and exit status, and the keys decoded from the trace.
#include "sender/messages.h"
#include "tests/run_pulvane.h"
#include "tests/sjis.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char usage_utf8[] =
    "  use pulvane [option] -ffilename\n"
    "    [filename]で指定したファイルを、キーにリダイレクトする。\n"
    "  use pulvane [option] -cascii_code(hex),ctrl_code(hex)\n"
    "    ascii_code : INKEY$(0)に対応するアスキーコードを１６進数で指定\n"
    "    ctrl_code  : INKEY$(2)に対応するattributeコードを１６進数で指定\n"
    "  option:\n"
    "    -p[port],[lo],[hi]: パラレルポートのI/Oアドレス、LOWレベル時,Hレベル時の値\n";

static const std::string usage = sjis(usage_utf8);

TEST(Usage, IsTheShiftJisTextOf375Bytes)
{
    EXPECT_EQ(std::string(msg_usage), usage);
    EXPECT_EQ(strlen(msg_usage), 375u);
}

struct cli_case {
    const char *name;
    std::vector<std::string> args;
    std::string out; // "" stands for the usage text
    int status;
    std::vector<key> keys; // none: the port must never have been opened
    uint16_t port = 0x378;
    uint8_t hi = 0x01, lo = 0x00;
};

static std::ostream &operator<<(std::ostream &os, const cli_case &c)
{
    return os << c.name;
}

static const std::string A_BF = "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):OK!\n";
static const std::string A_3F = "X1 KEY TX CTRL=0x3F , ASCII=0x41('A'):OK!\n";
static const std::string NUL_BF = "X1 KEY TX CTRL=0xBF , ASCII=0x00('.'):OK!\n";

// The counter --version names, read here from the CPU itself.
static std::string counter_line(void)
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & 0x10))
        return "none\n";
    bool invariant = __get_cpuid(0x80000007, &a, &b, &c, &d) && (d & 0x100);
    return invariant ? "the CPU's invariant time-stamp counter\n"
                     : "CLOCK_MONOTONIC_RAW (this CPU's time-stamp counter is not invariant)\n";
#elif defined(__aarch64__)
    return "the ARM generic timer (CNTVCT_EL0)\n";
#else
    return "CLOCK_MONOTONIC_RAW\n";
#endif
}

static const cli_case cases[] = {
    { "NoArguments", {}, "", 1, {} },
    { "OneKey", { "-c41" }, A_BF, 0, { { 0xBF, 0x41 } } },
    { "SlashPrefixAndControlCode", { "/c41,3f" }, A_3F, 0, { { 0x3F, 0x41 } } },
    { "BadControlCodeKeepsDefault", { "-c41,zz" }, A_BF, 0, { { 0xBF, 0x41 } } },
    { "NoNumber", { "-czz" }, "", 1, {} },
    { "EmptyC", { "-c" }, "", 1, {} },
    { "ValueAsSeparateArgument", { "-c", "41" }, "", 1, {} },
    { "UnknownOption", { "-x" }, "", 1, {} },
    { "UpperCaseOption", { "-C41" }, "", 1, {} },
    { "LoneDash", { "-" }, "", 1, {} },
    { "LoneSlash", { "/" }, "", 1, {} },
    { "NonOptionSkipped", { "foo", "-c41" }, A_BF, 0, { { 0xBF, 0x41 } } },
    { "PortOnly", { "-p278", "-c41" }, A_BF, 0, { { 0xBF, 0x41 } }, 0x278 },
    { "PortAndLevels", { "-p378,80,0", "-c41" }, A_BF, 0, { { 0xBF, 0x41 } }, 0x378, 0x80, 0x00 },
    { "InvertedLevels", { "/p278,0,1", "-c41" }, A_BF, 0, { { 0xBF, 0x41 } }, 0x278, 0x00, 0x01 },
    { "PortAndHighOnly", { "-p0xd010,ff", "-c41" }, A_BF, 0, { { 0xBF, 0x41 } }, 0xD010, 0xFF, 0x00 },
    { "EmptyP", { "-p", "-c41" }, "", 1, {} },
    { "LaterKeyWins", { "-c41", "-c42" }, "X1 KEY TX CTRL=0xBF , ASCII=0x42('B'):OK!\n", 0, { { 0xBF, 0x42 } } },
    { "ScanStopsAtBadOption", { "-x", "-c41" }, "", 1, {} },
    { "EmptyFileNameSendsNul", { "-f" }, NUL_BF, 0, { { 0xBF, 0x00 } } },
    { "OnlyLowByteSent", { "-c1234" }, "X1 KEY TX CTRL=0xBF , ASCII=0x34('4'):OK!\n", 0, { { 0xBF, 0x34 } } },
    { "MinusOneIsNoKey", { "-c-1" }, "", 1, {} },
    { "AllOnesIsNoKey", { "-cffffffff" }, "", 1, {} },
    { "LaterEmptyFileGivesKey", { "-c-1", "-f" }, NUL_BF, 0, { { 0xBF, 0x00 } } },
    { "BlankBeforeComma", { "-c41 ,3f" }, A_BF, 0, { { 0xBF, 0x41 } } },
    { "BlankAfterComma", { "-c41, 3f" }, A_3F, 0, { { 0x3F, 0x41 } } },
    { "PrefixAndLeadingBlank", { "-c 0x41,+3F" }, A_3F, 0, { { 0x3F, 0x41 } } },
    { "LongNumberKeepsLow32Bits", { "-c123456789abcdef41" }, A_BF, 0, { { 0xBF, 0x41 } } },
    { "BarePrefixReadsAsZero", { "-c0x,3f" }, "X1 KEY TX CTRL=0x3F , ASCII=0x00('.'):OK!\n", 0, { { 0x3F, 0x00 } } },
    { "HighByteShownRaw", { "-cff,0" }, "X1 KEY TX CTRL=0x00 , ASCII=0xFF('\xff'):OK!\n", 0, { { 0x00, 0xFF } } },
    { "EqualLevelsChangeNothing", { "-p378,1,1", "-c41" },
      "Idle byte 0x01 and pulse byte 0x01 are the same: no line would change; give -p two different bytes\n", 255,
      {} },
    { "EqualLowBytesChangeNothing", { "-p378,101,1", "-c41" },
      "Idle byte 0x01 and pulse byte 0x01 are the same: no line would change; give -p two different bytes\n", 255,
      {} },
    { "EmptyTraceName", { "--trace=", "-c41" }, "", 1, {} },
    { "TraceWithoutName", { "--trace", "-c41" }, "", 1, {} },
    { "UnknownLongOption", { "--bogus", "-c41" }, "", 1, {} },
    { "Version", { "--version", "-c41" }, "pulvane " PULVANE_VERSION "\ncounter: " + counter_line(), 0, {} },
};

class Cli : public testing::TestWithParam<cli_case> {};

TEST_P(Cli, OutputStatusAndKeys)
{
    const cli_case &c = GetParam();
    std::string trace = make_tmpdir() + "/t.vcd";
    std::string out;
    int status = run_pulvane(trace, c.args, &out);
    EXPECT_EQ(out, c.out.empty() ? usage : c.out);
    EXPECT_EQ(status, c.status);

    struct stat st;
    if (c.keys.empty()) {
        EXPECT_NE(stat(trace.c_str(), &st), 0) << "the port was opened";
        return;
    }
    vcd t = read_vcd(trace);
    ASSERT_TRUE(t.ok);
    char port[64];
    snprintf(port, sizeof port, "pulvane trace of I/O port 0x%X", c.port);
    EXPECT_EQ(t.comment, port);
    ASSERT_FALSE(t.steps.empty());
    EXPECT_EQ(t.steps[0].first, 0u);
    EXPECT_EQ(t.steps[0].second, c.hi) << "the line idles first";
    std::string err;
    EXPECT_EQ(decode_keys(t, c.hi, c.lo, &err), c.keys);
    EXPECT_EQ(err, "");
    EXPECT_EQ(t.steps.back().second, c.hi) << "the line is left high";
}

INSTANTIATE_TEST_SUITE_P(Table, Cli, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<cli_case> &i) { return std::string(i.param.name); });

TEST(CliLong, HelpAddsTheLongOptions)
{
    std::string trace = make_tmpdir() + "/t.vcd";
    std::string out;
    EXPECT_EQ(run_pulvane(trace, { "--help" }, &out), 0);
    ASSERT_GE(out.size(), usage.size());
    EXPECT_EQ(out.substr(0, usage.size()), usage);
    for (const char *opt : { "--trace=FILE", "--help", "--version" })
        EXPECT_NE(out.find(opt, usage.size()), std::string::npos) << opt;
}

TEST(CliLong, UncreatableTraceEndsBeforeTheIdleWrite)
{
    std::string dir = make_tmpdir();
    std::string bad = dir + "/no/such/t.vcd";
    std::string out;
    EXPECT_EQ(run_pulvane(dir + "/t.vcd", { "--trace=" + bad, "-c41" }, &out), 255);
    EXPECT_EQ(out, "Can't open file '" + bad + "': No such file or directory\n");
}

TEST(CliLong, TraceThatCannotBeWrittenIsNotSuccess)
{
    std::string dir = make_tmpdir();
    std::string out;
    // /dev/full opens, and every write to it fails: the disk is full.
    EXPECT_EQ(run_pulvane(dir + "/t.vcd", { "--trace=/dev/full", "-c41" }, &out), 255);
    EXPECT_EQ(out, A_BF + "Can't write file '/dev/full': No space left on device\n");
}

// Standard output that takes nothing (a full disk): the keys are sent, and
// the run does not end as if all were well.
TEST(CliLong, ReportThatCannotBeWrittenIsNotSuccess)
{
    std::string dir = make_tmpdir();
    std::string trace = "--trace=" + dir + "/t.vcd";
    int pid = fork();
    if (pid == 0) {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        execl(PULVANE_BIN, PULVANE_BIN, trace.c_str(), "-c41", (char *)nullptr);
        _exit(127);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_TRUE(t.ok);
    std::string err;
    EXPECT_EQ(decode_keys(t, 0x01, 0x00, &err), (std::vector<key>{ { 0xBF, 0x41 } })) << "the key was still sent";
}

// What the machine does to pulvane while it calibrates and sends.
enum load { IDLE, STOPPED_WHILE_CALIBRATING, BUSY_CPU };

static void spin(void)
{
    for (volatile unsigned long i = 0;; i++) {
    }
}

// Runs pulvane -c41 under the load; returns its status, with the trace in trace.
static int run_under(enum load load, const std::string &trace, std::string *out)
{
    if (load == IDLE)
        return run_pulvane(trace, { "-c41" }, out);

    // Busy processes on the CPU that pulvane is kept on.
    cpu_set_t mine, one;
    sched_getaffinity(0, sizeof mine, &mine);
    int cpu = 0;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &mine))
            cpu = c;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::vector<int> busy;
    if (load == BUSY_CPU) {
        for (int i = 0; i < 8; i++) {
            int pid = fork();
            if (pid == 0) {
                sched_setaffinity(0, sizeof one, &one);
                spin();
            }
            busy.push_back(pid);
        }
        sched_setaffinity(0, sizeof one, &one); // inherited by pulvane
    }
    int fd;
    int pid = start_pulvane(trace, { "-c41" }, &fd);
    sched_setaffinity(0, sizeof mine, &mine);
    if (load == STOPPED_WHILE_CALIBRATING) {
        // The quarter second of the calibration runs from about 100 ms to
        // 350 ms after the start, later for a slow start: away for 80 ms
        // across its end, when the loop that times it is due to leave.
        struct timespec in = { 0, 310000000 }, away = { 0, 80000000 };
        nanosleep(&in, nullptr);
        kill(pid, SIGSTOP);
        nanosleep(&away, nullptr);
        kill(pid, SIGCONT);
    }
    int status = finish_pulvane(pid, fd, out);
    for (int b : busy) {
        kill(b, SIGKILL);
        waitpid(b, nullptr, 0);
    }
    return status;
}

// The trace of pulvane -c41: the idle write, the settle delay and the 36
// writes of the frame, each segment within 101 us of its length. The settle
// delay runs at normal priority, so on a busy machine it may end late, by up
// to settle_slack_us.
static void check_one_key(const std::string &trace, uint64_t settle_slack_us)
{
    vcd t = read_vcd(trace);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.steps.size(), 37u) << "the idle write and 36 frame writes";
    EXPECT_EQ(t.steps[0].first, 0u);
    EXPECT_EQ(t.steps[0].second, 0x01);
    // The line settles for 100 ms; the report line is printed before the frame.
    EXPECT_GE(t.steps[1].first, 100000u - 101);
    EXPECT_LT(t.steps[1].first, 100000u + settle_slack_us);

    std::vector<uint64_t> want = { 1000, 700, 250 };
    for (int bit = 15; bit >= 0; bit--) {
        want.push_back((0xBF41 >> bit) & 1 ? 1750 : 750);
        want.push_back(250);
    }
    for (size_t i = 1; i < 36; i++) {
        uint64_t got = t.steps[i + 1].first - t.steps[i].first;
        EXPECT_NEAR((double)got, (double)want[i - 1], 101) << "segment " << i;
        EXPECT_EQ(t.steps[i].second, i % 2 ? 0x00 : 0x01) << "write " << i;
    }
    EXPECT_EQ(t.steps[36].second, 0x01);
    EXPECT_NEAR((double)(t.steps[36].first - t.steps[1].first), 26950, 101);
    EXPECT_GT(t.end, t.steps[36].first) << "a closing time after the last edge";
}

// One key, timed by the trace's own clock, not by the counter that placed it:
// every segment where it belongs, within what a frame reported OK allows (each
// edge up to 100 us late, and rounding), idle and under load. A rate 5 % off
// would put the frame 1,350 us off its length.
TEST(CliTiming, OneKeyOnTheGrid)
{
    const struct {
        enum load load;
        const char *what;
    } cases[] = {
        { IDLE, "idle" },
        { STOPPED_WHILE_CALIBRATING, "stopped for 80 ms at the end of the calibration" },
        { BUSY_CPU, "eight busy processes on its CPU" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string trace = make_tmpdir() + "/t.vcd";
        std::string out;
        int status = -1;
        // A frame the machine made late says so (NG); that is not what is
        // checked here, so such a run is made again.
        for (int attempt = 0; attempt < 3; attempt++) {
            out.clear();
            status = run_under(c.load, trace, &out);
            if (out.find("NG!") == std::string::npos)
                break;
        }
        ASSERT_EQ(status, 0) << out;
        check_one_key(trace, c.load == IDLE ? 50000 : 1000000);
    }
}

