// SPDX-License-Identifier: GPL-2.0-or-later
// The command line, run through the built binary with the recording stand-in:
// exact standard output and exit status, and the keys decoded from the trace.
#include "sender/messages.h"
#include "sender/scan.h"
#include "tests/run_pulvane.h"
#include "tests/sjis.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <fstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The expected text is kept apart from msg_usage and written in the source's own encoding, so it
// can be read and edited here; what the tests compare is its conversion by sjis(). A change of
// wording in msg_usage has to be made here as well, byte for byte, blanks and line ends included.
static const char usage_utf8[] =
    "  use pulvane [option] -ffilename\n"
    "    [filename]で指定したファイルを、キーにリダイレクトする。\n"
    "  use pulvane [option] -cascii_code(hex),ctrl_code(hex)\n"
    "    ascii_code : INKEY$(0)に対応するアスキーコードを１６進数で指定\n"
    "    ctrl_code  : INKEY$(2)に対応するattributeコードを１６進数で指定\n"
    "  option:\n"
    "    -p[port],[lo],[hi]: パラレルポートのI/Oアドレス、LOWレベル時,Hレベル時の値\n";

// Converted once, before main runs. The table below marks a usage answer by an empty string
// instead of copying this one, and Cli puts it in when it compares.
static const std::string usage = sjis(usage_utf8);

TEST(Usage, IsTheShiftJisTextOf375Bytes)
{
    // Building a std::string from msg_usage stops at its first NUL byte, so the comparison covers
    // the text as it would be printed. The byte count after it fails separately when the text and
    // its copy here were both changed alike.
    EXPECT_EQ(std::string(msg_usage), usage);
    EXPECT_EQ(strlen(msg_usage), 375u);
}

// One command line with what it must lead to. The rows fill it as an aggregate, in the order of
// the members, so a member put in between shifts the values of the rows below; new ones belong at
// the end, with a default.
struct cli_case {
    const char *name;
    std::vector<std::string> args;
    std::string out; // "" stands for the usage text
    int status;
    // The order of the keys counts, as the whole vector is compared with what was decoded. An
    // empty one also ends the test early, so port, hi and lo mean nothing in such a row.
    std::vector<key> keys; // none: the port must never have been opened
    // The defaults hold for a row that gives no -p. A row names the port, then the idle byte, then
    // the pulse byte, in the order -p takes them: "-p378,80,0" goes with 0x378, 0x80, 0x00.
    uint16_t port = 0x378;
    uint8_t hi = 0x01, lo = 0x00;
};

// GoogleTest finds this by the type of its argument and prints a failing parameter with it;
// without it a cli_case would be shown as a dump of its bytes. It has to stay in the namespace of
// cli_case to be found.
static std::ostream &operator<<(std::ostream &os, const cli_case &c)
{
    return os << c.name;
}

// The report lines of the keys most rows send. 0xBF is the control code when none is given, and a
// NUL key is shown as '.', not as the raw byte.
static const std::string A_BF = "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):OK!\n";
static const std::string A_3F = "X1 KEY TX CTRL=0x3F , ASCII=0x41('A'):OK!\n";
static const std::string NUL_BF = "X1 KEY TX CTRL=0xBF , ASCII=0x00('.'):OK!\n";

// The counter --version names, read here from the CPU itself.
static std::string counter_line(void)
{
#if defined(__x86_64__) || defined(__i386__)
    // Leaf 1 has the time-stamp counter flag in bit 4 of edx (0x10), and leaf 0x80000007 the
    // invariant flag in bit 8 (0x100). __get_cpuid returns 0 for a leaf the CPU lacks, so the &&
    // keeps edx from being read when the second call did not fill it; such a CPU counts as not
    // invariant.
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & 0x10))
        return "none\n";
    // A counter that is present but not invariant is a case of its own: the program is then
    // expected to name CLOCK_MONOTONIC_RAW and the reason, not "none".
    bool invariant = __get_cpuid(0x80000007, &a, &b, &c, &d) && (d & 0x100);
    return invariant ? "the CPU's invariant time-stamp counter\n"
                     : "CLOCK_MONOTONIC_RAW (this CPU's time-stamp counter is not invariant)\n";
#elif defined(__aarch64__)
    return "the ARM generic timer (CNTVCT_EL0)\n";
#else
    return "CLOCK_MONOTONIC_RAW\n";
#endif
}

// Several rows turn on how a number is cut down. "-c123456789abcdef41" keeps its low 32 bits,
// 0xabcdef41, of which the low byte 0x41 is sent; "-c1234" sends 0x34. "-c-1" and "-cffffffff" are
// both 32 one bits, which count as no key and bring the usage text, while "-f" with no name gives
// key 0, which is sent. Status 1 goes with the usage text and 255 with a one-line message.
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
    { "EmptyTraceName", { "--trace=", "-c41" }, "--trace needs a value: give --trace=FILE or --trace FILE\n", 255, {} },
    { "TraceWithoutName", { "--trace", "-c41" }, "--trace needs a value: give --trace=FILE or --trace FILE\n", 255, {} },
    { "UnknownLongOption", { "--bogus", "-c41" }, "", 1, {} },
    { "Version", { "--version", "-c41" }, "pulvane " PULVANE_VERSION "\ncounter: " + counter_line(), 0, {} },
};

// The fixture holds nothing of its own; it ties the test below to its rows through GetParam().
class Cli : public testing::TestWithParam<cli_case> {};

TEST_P(Cli, OutputStatusAndKeys)
{
    const cli_case &c = GetParam();
    // A new directory for each row: the test takes the absence of t.vcd as proof that the port
    // stayed closed, which a file left by an earlier run would spoil.
    std::string trace = make_tmpdir() + "/t.vcd";
    std::string out;
    int status = run_pulvane(trace, c.args, &out);
    // The output is compared whole, so an extra line or a missing line end fails as much as a
    // wrong word. The status is checked apart from it, since the same usage text could come with
    // another status.
    EXPECT_EQ(out, c.out.empty() ? usage : c.out);
    EXPECT_EQ(status, c.status);

    struct stat st;
    // A row without keys expects no trace file at all, not an empty one. There is then nothing to
    // decode, so the test ends here.
    if (c.keys.empty()) {
        EXPECT_NE(stat(trace.c_str(), &st), 0) << "the port was opened";
        return;
    }
    // The assertion stops the test when the file is not a readable dump, because the checks after
    // it would only report the consequences.
    vcd t = read_vcd(trace);
    ASSERT_TRUE(t.ok);
    char port[64];
    // The port is a 16-bit unsigned number, so an address with its top bit set prints as 0xD010
    // and not with a sign extension in front.
    snprintf(port, sizeof port, "pulvane trace of I/O port 0x%X", c.port);
    EXPECT_EQ(t.comment, port);
    // Guards the first and last elements read below; both would be undefined on an empty vector.
    ASSERT_FALSE(t.steps.empty());
    // The idle byte must be on the port at time 0, before the first falling edge. Without that
    // step the start of the first frame could not be told from the level the port had before.
    EXPECT_EQ(t.steps[0].first, 0u);
    EXPECT_EQ(t.steps[0].second, c.hi) << "the line idles first";
    std::string err;
    // The row's own bytes say which level is idle and which is a pulse, so the inverted row (hi
    // 0x00, lo 0x01) decodes to the same key as the usual one. An empty err is asked for as well,
    // since the keys alone would not show a fault noted while decoding.
    EXPECT_EQ(decode_keys(t, c.hi, c.lo, &err), c.keys);
    EXPECT_EQ(err, "");
    EXPECT_EQ(t.steps.back().second, c.hi) << "the line is left high";
}

// The name of a row becomes part of the test's name, so it must be unique in the table and made of
// letters and digits; GoogleTest rejects blanks and dashes.
INSTANTIATE_TEST_SUITE_P(Table, Cli, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<cli_case> &i) { return std::string(i.param.name); });

// The long options are looked for from the end of the old usage text on, so a match within that
// text would not count. Status 0 sets a request for help apart from the status 1 that the same
// text has after a bad command line.
TEST(CliLong, HelpAddsTheLongOptions)
{
    std::string trace = make_tmpdir() + "/t.vcd";
    std::string out;
    EXPECT_EQ(run_pulvane(trace, { "--help" }, &out), 0);
    ASSERT_GE(out.size(), usage.size());
    EXPECT_EQ(out.substr(0, usage.size()), usage);
    for (const char *opt : { "--trace=FILE", "--help", "--version", "--spi=DEV", "--spi-polarity=inverted|direct" })
        EXPECT_NE(out.find(opt, usage.size()), std::string::npos) << opt;
}

// The message alone is expected, with no report line before it: the run must give up before a key
// goes out. 255 is what a parent sees of an exit status of -1, of which 8 bits are kept.
TEST(CliLong, UncreatableTraceEndsBeforeTheIdleWrite)
{
    std::string dir = make_tmpdir();
    std::string bad = dir + "/no/such/t.vcd";
    std::string out;
    EXPECT_EQ(run_pulvane(dir + "/t.vcd", { "--trace=" + bad, "-c41" }, &out), 255);
    EXPECT_EQ(out, "Can't open file '" + bad + "': No such file or directory\n");
}

// Here the report line does come first. The trace opened, so the key was sent in good order, and
// the failed write is told after it, with a status that is not 0.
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
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // The report line that would say the machine made the frame late is
    // lost, so a frame that does not decode is taken as that, and sent again.
    int status = -1;
    // Both outlive the loop, so that what is checked after it is the last attempt: the first that
    // decoded without a fault, or the final one with its error text for the failure message.
    std::vector<key> keys;
    std::string err;
    // Only a frame that does not decode leads to another attempt. The exit status is no ground for
    // one, so a wrong status is not hidden by repeating the run.
    for (int attempt = 0; attempt < RUN_ATTEMPTS; attempt++) {
        if (attempt)
            before_next_attempt(attempt);
        status = run_pulvane_to(dir + "/t.vcd", { "-c41" }, full);
        vcd t = read_vcd(dir + "/t.vcd");
        ASSERT_TRUE(t.ok);
        // Cleared for each attempt, as a fault left from the one before would keep a clean decode
        // from ending the loop.
        err.clear();
        keys = decode_keys(t, 0x01, 0x00, &err);
        if (err.empty())
            break;
    }
    // Both must hold: the status says the report was lost, and the trace shows that losing it did
    // not keep the key from going out.
    EXPECT_EQ(status, 255);
    EXPECT_EQ(keys, (std::vector<key>{ { 0xBF, 0x41 } })) << "the key was still sent: " << err;

    // The answers given at once, which send nothing, end the same way.
    std::ofstream(dir + "/keys.txt") << "AB\n";
    // These four send no key and print one answer, so the failed write of standard output is the
    // one thing that can make them end with 255. The --check row reads keys.txt, which is complete
    // by now: the temporary stream was closed at the end of its statement.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             { "--help" }, { "--version" }, { "--list" }, { "--check", "-f" + dir + "/keys.txt" } }) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run_pulvane_to(dir + "/t.vcd", args, full), 255);
    }
    close(full);
}

// A hook of the type pulvane_child_hook takes, no arguments and no result, which close() itself
// does not have.
static void close_stdout(void)
{
    close(1);
}

// A newly opened file gets the lowest free descriptor. With these three closed, the first files
// the program opens would land on 0, 1 and 2 unless it guards against that, and a report printed
// to 1 would go into one of them.
static void close_all_three(void)
{
    close(0);
    close(1);
    close(2);
}

// Started with standard output (or all three) closed, as `>&-` does: the
// trace must not take descriptor 1, so the report goes nowhere, not into it.
TEST(CliLong, ClosedStandardDescriptorsKeepTheTraceClean)
{
    // A case passes when the trace still reads as a dump and has the right number of steps: report
    // text written into it would break the first, and a lost or doubled write the second.
    for (void (*hook)(void) : { close_stdout, close_all_three }) {
        SCOPED_TRACE(hook == close_stdout ? ">&-" : "<&- >&- 2>&-");
        std::string dir = make_tmpdir();
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        // The hook is a global that later runs would use too, so it is set just before this run
        // and taken back right after it, ahead of the checks.
        pulvane_child_hook = hook;
        int status = run_pulvane_to(dir + "/t.vcd", { "-c41" }, null);
        pulvane_child_hook = nullptr;
        close(null);
        // Masking out bit 1 accepts 0 and 2 and nothing else: 1 stays 1, and 255 becomes 253.
        EXPECT_EQ(status & ~2, 0); // no report to say a frame was late, so 2 is allowed
        vcd t = read_vcd(dir + "/t.vcd");
        ASSERT_TRUE(t.ok) << "the trace holds something other than a dump";
        // One idle write and the 36 writes of one key frame: 3 edges for the header and start
        // pulse, 2 for each of 16 bits, and the rise that ends the last pulse, 3 + 32 + 1.
        EXPECT_EQ(t.steps.size(), 37u);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Set by GCC's own macro here and by __has_feature below for Clang. The two #if lines stay nested,
// since a compiler without __has_feature could not parse the call to it even behind a defined()
// test on the same line.
#define TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_ASAN 1
#endif
#endif

#ifndef TEST_ASAN
// An ordinary user's run, under the default limit of 8 MiB of locked memory.
static void as_ordinary_user(void)
{
    // 8 << 20 is 8,388,608 bytes, the 8192 kB the test compares with. It is set as both the soft
    // and the hard limit, and while still root if the test runs as root: raising a lower hard
    // limit takes a privilege that is gone after setuid.
    struct rlimit eight = { 8u << 20, 8u << 20 };
    setrlimit(RLIMIT_MEMLOCK, &eight);
    // The order matters: groups, then group, then user, because after setuid the process may no
    // longer change the other two. If one of them fails, the child ends with status 120, which the
    // test takes as the sign to skip.
    if (getuid() == 0) {
        // nobody, with no supplementary groups
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(120);
    }
}
#endif

// A run as an ordinary user locks its memory: what it keeps fits the
// default limit, so a page fault cannot stall a frame.
TEST(CliLong, AnOrdinaryUsersRunLocksItsMemory)
{
#ifdef TEST_ASAN
    // A sanitizer reserves and touches far more memory than 8 MiB, so the figures below would say
    // nothing about the program itself.
    GTEST_SKIP() << "a sanitizer build does not lock its memory";
#else
    // nobody may not enter the checkout: the binary and the files are copied
    // where it may, and it writes the trace there.
    std::string dir = make_shared_tmpdir();
    std::string keys = dir + "/keys.txt";
    // Two keys, so that a pause falls between them: with one key the run could be over before its
    // memory is read. The chmod makes the file readable to the other user whatever the umask was.
    FILE *f = fopen(keys.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("AB", f);
    fclose(f);
    chmod(keys.c_str(), 0644);
    // The hook and the path of the binary are globals and are put back once the child has started,
    // before an assertion can leave the test, so a failure here does not alter the runs of later
    // tests.
    pulvane_child_hook = as_ordinary_user;
    pulvane_bin = shared_pulvane();
    int fd;
    int pid = start_pulvane(dir + "/t.vcd", { "--pause=3000", "-f" + keys }, &fd);
    pulvane_child_hook = nullptr;
    pulvane_bin = PULVANE_BIN;
    ASSERT_GT(pid, 0);
    // Once the first key is out, the run rests 3 s: its memory is read then.
    std::string out;
    char ch;
    // Read one byte at a time, so the loop stops exactly at the end of the first report line and
    // does not block for more. It also ends when the pipe closes, as it does when the child gave
    // up with 120.
    while (out.find('\n') == std::string::npos && read(fd, &ch, 1) == 1)
        out += ch;
    std::string status_text;
    {
        // The process has not been waited for yet, so its /proc entry exists even if it has
        // already ended; a process that ended merely lacks the memory lines. That is why the file
        // can be read before it is known whether the test must be skipped.
        FILE *s = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
        ASSERT_NE(s, nullptr);
        char line[256];
        while (fgets(line, sizeof line, s))
            status_text += line;
        fclose(s);
    }
    // Ends the 3 s rest at once, now that the figures have been taken, instead of waiting for the
    // second key.
    kill(pid, SIGTERM);
    int st = finish_pulvane(pid, fd, &out);
    // Checked ahead of the other results: a child that could not change its user has no VmLck
    // line, and would otherwise be reported as a failure.
    if (st == 120)
        GTEST_SKIP() << "cannot become an ordinary user here";
    // A death by signal is expected, given as 256 plus the signal's number, here 271, which cannot
    // be mistaken for an exit status of 0 to 255.
    EXPECT_EQ(st, 256 + SIGTERM) << out;
    size_t at = status_text.find("VmLck:");
    ASSERT_NE(at, std::string::npos) << status_text;
    // 6 is the length of "VmLck:"; strtol skips the blanks after it and stops at the unit, kB.
    long locked_kb = strtol(status_text.c_str() + at + 6, nullptr, 10);
    // 0 would mean that nothing was locked. The upper bound is the limit the child was given, 8
    // MiB or 8192 kB.
    EXPECT_GT(locked_kb, 0) << "mlockall failed: " << status_text.substr(at, 40);
    EXPECT_LT(locked_kb, 8192);
#endif
}

// The arguments as one line, for a failure's trace.
static std::string shown(const std::vector<std::string> &args)
{
    std::string line;
    for (const auto &a : args)
        line += a + " ";
    return line;
}

// Scans given (after the program's name) into a fresh *st. The settings
// point into the arguments, which *args keeps for as long as st is read.
static enum scan_result scan(const std::vector<std::string> &given, struct settings *st,
                             std::vector<std::string> *args)
{
    *args = { "pulvane" };
    // The strings are complete before their addresses are taken below. Adding one later could move
    // the vector's storage, and a short string keeps its characters inside the object, so pointers
    // already handed out would dangle.
    args->insert(args->end(), given.begin(), given.end());
    std::vector<char *> argv;
    for (auto &a : *args)
        argv.push_back(&a[0]);
    // The closing null pointer that main's argv has too; it is not counted in the number passed to
    // scan_args. The array itself goes away on return, while the strings it pointed to stay in
    // *args.
    argv.push_back(nullptr);
    // The defaults have to be in place first, as the scan changes what an option names and the
    // tests check the rest against them.
    settings_init(st);
    return scan_args((int)args->size(), argv.data(), st);
}

// The scan and the check of the options' combinations, in-process: every
// pair that cannot mean anything is one line naming both; what can, passes.
TEST(Settings, CombinationsThatCannotMeanAnythingAreOneLine)
{
    // Both strings end just before the option to leave out, so a row puts the pair in front and
    // the option behind: "--listen and -c " + listen_and + "-c out".
    const std::string listen_and = "cannot be given together: --listen sends nothing; leave ";
    const std::string serve_and = "cannot be given together: --serve sends what its page is given; leave ";
    // A row with several conflicts fixes which one is told: --check with -f and --text gets the
    // message about the last two. Being given is what counts, not the value: --from-line=1 without
    // a listing is refused as --from-line=2 is. For the --gpio rows the differing bits must meet
    // the bits the lines carry: one line carries bit 0, and 0x02 against 0x00 differs in bit 1;
    // two lines carry bits 0 and 1, and 0x04 differs in bit 2.
    const struct {
        std::vector<std::string> args;
        std::string why; // "" when the combination is accepted
    } cases[] = {
        { { "-c41" }, "" },
        { { "-c41", "-fkeys.txt" }, "" }, // a later -f overrides -c's key, as it always did
        { { "--keyboard", "-c3f" }, "" },
        { { "--listen" }, "" },
        { { "--listen", "--replay=t.vcd", "--listen-count=2" }, "" },
        { { "--listen", "--gpio=GPIO27" }, "" },
        { { "--listen", "-c41" }, "--listen and -c " + listen_and + "-c out" },
        { { "-fkeys.txt", "--listen" }, "--listen and -f " + listen_and + "-f out" },
        { { "--listen", "--keyboard" }, "--listen and --keyboard " + listen_and + "--keyboard out" },
        { { "--listen", "--release" }, "--listen and --release " + listen_and + "--release out" },
        { { "--listen", "--trace=t.vcd" },
          "--listen reads a line and --trace records one that is sent: give --replay=FILE to decode a trace" },
        { { "--listen", "--replay=t.vcd", "--gpio=GPIO27" },
          "--replay and --gpio cannot be given together: the recording is the input in place of the line" },
        { { "--listen", "--gpio=gpiochip0:17,27" },
          "--listen and --gpio with 2 lines cannot be given together: --listen reads one line; give --gpio one" },
        { { "--replay=t.vcd", "-c41" },
          "--replay plays a recording into the port's input, which only --listen reads: give --listen too" },
        { { "--listen-count=3", "-c41" }, "--listen-count counts the frames --listen reads: give --listen too" },
        { { "--keyboard", "-fkeys.txt" },
          "--keyboard and -f cannot be given together: --keyboard sends what is typed, -f a file's keys; give one" },
        { { "--spi=0.0", "-c41" }, "" },
        { { "--spi=0.0", "--spi-polarity=direct", "--release", "-c41" }, "" },
        { { "--spi=0.0", "-p378", "-c41" },
          "--spi and -p cannot be given together: each says how the keys leave; give one" },
        { { "--gpio=GPIO17", "--spi=0.0", "-c41" },
          "--spi and --gpio cannot be given together: each says how the keys leave; give one" },
        { { "--spi=0.0", "--trace=t.vcd", "-c41" },
          "--spi and --trace cannot be given together: each says how the keys leave; give one" },
        { { "--spi=0.0", "--listen" }, "--spi and --listen cannot be given together: an SPI line only sends" },
        { { "--spi-polarity=direct", "-c41" }, "--spi-polarity says how the --spi line is wired: give --spi too" },
        { { "--listen", "--quiet" }, "--listen and --quiet " + listen_and + "--quiet out" },
        { { "--listen", "--text=A" }, "--listen and --text " + listen_and + "--text out" },
        { { "--keyboard", "--text=A" },
          "--keyboard and --text cannot be given together: --keyboard sends what is typed, --text a string's keys; "
          "give one" },
        { { "--check", "--keyboard" },
          "--check reads a listing and sends nothing: give it -fFILE, --file FILE or --text, alone" },
        { { "--text=AB", "-fprog.bas" },
          "--text and -f cannot be given together: each gives the keys to send; give one" },
        { { "--check", "-fprog.bas", "--text=X" },
          "--text and -f cannot be given together: each gives the keys to send; give one" },
        { { "--gpio=GPIO17", "--trace=x.vcd", "-c41" },
          "--gpio and --trace cannot be given together: --trace records the line instead of driving one; give one" },
        { { "--trace=x.vcd", "-p278", "-c41" }, "" },
        { { "--repeat=600,80", "-c41" }, "--repeat says how --evdev sends a keyboard's keys: give --evdev too" },
        { { "--repeat=500,80", "-c41" }, "--repeat says how --evdev sends a keyboard's keys: give --evdev too" },
        { { "--layout=us", "-c41" }, "--layout says how --evdev sends a keyboard's keys: give --evdev too" },
        { { "--evdev", "--layout=us", "--repeat=600,80" }, "" },
        { { "--serve", "--layout=jp", "--repeat=600,80", "--turbo", "--game", "--release", "--pause=50" }, "" },
        { { "--serve=127.0.0.1:8686", "--spi=0.0" }, "" },
        { { "--serve", "-c41" }, "--serve and -c " + serve_and + "-c out" },
        { { "--serve", "--serve-token=t" }, "" },
        { { "--serve-token=t", "-c41" }, "--serve-token says where --serve keeps its token: give --serve too" },
        { { "--serve", "-fkeys.txt" }, "--serve and -f " + serve_and + "-f out" },
        { { "--serve", "--evdev" }, "--serve and --evdev " + serve_and + "--evdev out" },
        { { "--serve", "--listen" }, "--serve and --listen " + serve_and + "--listen out" },
        { { "--serve", "--from-line=3" }, "--serve and --from-line " + serve_and + "--from-line out" },
        { { "--serve", "--listen", "--uinput" }, "--uinput and --serve cannot be given together: --uinput types an "
                                                 "X1 keyboard's frames on this PC and sends nothing; leave --serve "
                                                 "out" },
        { { "--from-line=2", "-c41" }, "--from-line says where a listing starts: give -fFILE, --file FILE or --text too" },
        { { "--from-line=1", "-c41" }, "--from-line says where a listing starts: give -fFILE, --file FILE or --text too" },
        { { "--from-line=1", "-fkeys.txt" }, "" },
        { { "--listen", "--from-line=1" }, "--listen and --from-line " + listen_and + "--from-line out" },
        { { "--listen", "-fkeys.txt", "--text=A" }, "--text and -f cannot be given together: each gives the keys to send; give one" },
        { { "--listen", "--replay-realtime" }, "--replay-realtime says how --replay plays: give --replay=FILE too" },
        { { "--replay-realtime", "-c41" }, "--replay-realtime says how --replay plays: give --listen and --replay too" },
        { { "--check", "--listen", "-fkeys.txt" },
          "--check reads a listing and sends nothing: give it -fFILE, --file FILE or --text, alone" },
        { { "--evdev", "-fkeys.txt" }, "--evdev and -f cannot be given together: --evdev sends what the keyboard "
                                       "types; leave -f out" },
        { { "--evdev", "--text=A" }, "--evdev and --text cannot be given together: --evdev sends what the keyboard "
                                     "types; leave --text out" },
        { { "--evdev", "--release" }, "--evdev and --release cannot be given together: --evdev sends what the "
                                      "keyboard types; leave --release out" },
        { { "--evdev", "--spi=0.0" }, "" },
        { { "--turbo", "--game", "-c41" }, "--turbo says how --evdev sends a keyboard's keys: give --evdev too" },
        // How a listing's bytes are read, only where a listing is.
        { { "--encoding=utf-8", "-fkeys.txt" }, "" },
        { { "--text=A", "--encoding=shift-jis" }, "" },
        { { "--check", "--encoding=sjis", "-fkeys.txt" }, "" },
        { { "--serve", "--encoding=sjis" }, "" },
        { { "-c41", "--encoding=utf-8" }, "--encoding says how a listing's bytes are read, and none is given: give "
                                          "-fFILE, --file FILE or --text too, or leave --encoding out" },
        { { "--keyboard", "--encoding=raw" }, "--encoding says how a listing's bytes are read, and none is given: "
                                              "give -fFILE, --file FILE or --text too, or leave --encoding out" },
        { { "--listen", "--encoding=utf-8" }, "--listen and --encoding " + listen_and + "--encoding out" },
        { { "--evdev", "--encoding=utf-8" }, "--evdev and --encoding cannot be given together: --evdev sends what "
                                             "the keyboard types; leave --encoding out" },
        { { "-p378,1,1", "-c41" },
          "Idle byte 0x01 and pulse byte 0x01 are the same: no line would change; give -p two different bytes" },
        { { "--listen", "-p378,1,1" },
          "Idle byte 0x01 and pulse byte 0x01 are the same: no line would change; give -p two different bytes" },
        { { "--gpio=gpiochip0:17", "-p0,2,0", "-c41" },
          "Idle byte 0x02 and pulse byte 0x00 differ in no bit that a --gpio line carries (bit 0); give -p bytes "
          "that differ there" },
        { { "--gpio=gpiochip0:17,27", "-p0,4,0", "-c41" },
          "Idle byte 0x04 and pulse byte 0x00 differ in no bit that a --gpio line carries (bits 0 to 1); give -p "
          "bytes that differ there" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.args));
        struct settings st;
        std::vector<std::string> args;
        // Each command line here must scan without complaint, so that a refusal can come from
        // settings_check alone. st.bad is printed if one does not.
        ASSERT_EQ(scan(c.args, &st, &args), SCAN_RUN) << st.bad;
        // Starts out empty, so an accepted combination, which is expected to leave no message,
        // compares equal to the row's "".
        char why[512] = "";
        // 1 stands for accepted and 0 for refused. The text is compared as well, since a row could
        // be refused for a reason other than the one it is there for.
        EXPECT_EQ(settings_check(&st, why, sizeof why), c.why.empty() ? 1 : 0);
        EXPECT_EQ(std::string(why), c.why);
    }
}

// Scans given into *st, whose strings point into *args: true to look at the
// settings, false when the scan was to say bad (and did, as the test expects).
static bool scans_to(const std::vector<std::string> &given, const std::string &bad, struct settings *st,
                     std::vector<std::string> *args)
{
    // The scan's strings live in the caller's args, which is why the caller passes both and keeps
    // them until its own checks are done.
    enum scan_result r = scan(given, st, args);
    if (!bad.empty()) {
        EXPECT_EQ(r, SCAN_BAD);
        EXPECT_EQ(std::string(st->bad), bad);
        // False here even when the scan failed just as expected: the settings of a refused command
        // line are not meant to be read.
        return false;
    }
    // EXPECT_EQ and not ASSERT_EQ, because the fatal form can be used only in a function that
    // returns void. The value returned below keeps the caller away from settings that were not
    // filled.
    EXPECT_EQ(r, SCAN_RUN) << st->bad;
    return r == SCAN_RUN;
}

// The long forms of the old options, and every long option's value after
// '=' or as the next argument, read in-process.
TEST(Settings, LongFormsAndValuesAsTheNextArgument)
{
    // In the --text rows the doubled backslashes are C++'s: the program gets a\\b\rc and must read
    // it as a, one backslash, b, a line end and c, so \r gives the same byte as \n. The pairs of
    // --text and -f check both orders: the later one stays and the earlier one is cleared.
    // --key=41zz is refused while -c41zz still gives 0x41.
    const struct {
        std::vector<std::string> args;
        std::string bad; // "" when the scan runs
        // In hexadecimal on the command line and plain numbers here. A row that gives no control
        // code, port or levels expects the defaults 0xBF, 0x378, 1 and 0; a refused row has zeros,
        // which are not compared.
        int32_t key, ctrl, port, hi, lo;
        std::string file, text, trace;
    } cases[] = {
        { { "--key=41" }, "", 0x41, 0xBF, 0x378, 1, 0, "", "", "" },
        { { "--key", "41,3f" }, "", 0x41, 0x3F, 0x378, 1, 0, "", "", "" },
        { { "--port", "3bc,80,0", "-c41" }, "", 0x41, 0xBF, 0x3BC, 0x80, 0, "", "", "" },
        { { "--file", "prog.bas" }, "", 0, 0xBF, 0x378, 1, 0, "prog.bas", "", "" },
        { { "--file", "-" }, "", 0, 0xBF, 0x378, 1, 0, "-", "", "" }, // standard input
        { { "--file=-" }, "", 0, 0xBF, 0x378, 1, 0, "-", "", "" },
        { { "--trace", "key.vcd", "--key=42" }, "", 0x42, 0xBF, 0x378, 1, 0, "", "", "key.vcd" },
        { { "--text=RUN\\n" }, "", 0, 0xBF, 0x378, 1, 0, "", "RUN\n", "" },
        { { "--text", "a\\\\b\\rc" }, "", 0, 0xBF, 0x378, 1, 0, "", "a\\b\nc", "" },
        { { "--text=x", "-fprog.bas" }, "", 0, 0xBF, 0x378, 1, 0, "prog.bas", "", "" }, // the later one counts
        { { "-fprog.bas", "--text=x" }, "", 0, 0xBF, 0x378, 1, 0, "", "x", "" },
        { { "--pause", "20", "-c41" }, "", 0x41, 0xBF, 0x378, 1, 0, "", "", "" },
        { { "-c41", "--trace" }, "--trace needs a value: give --trace=FILE or --trace FILE", 0, 0, 0, 0, 0, "", "", "" },
        { { "--file", "-c41" }, "--file needs a value: give --file=FILE or --file FILE", 0, 0, 0, 0, 0, "", "", "" },
        { { "--key=zz" }, "Bad value 'zz' for --key: give KEY[,ATTR] in hexadecimal, as 41 or 41,bf", 0, 0, 0, 0, 0, "", "", "" },
        // The long forms are strict where -c keeps the old scan.
        { { "--key=41zz" }, "Bad value '41zz' for --key: give KEY[,ATTR] in hexadecimal, as 41 or 41,bf", 0, 0, 0, 0, 0, "", "", "" },
        { { "--key=41,zz" }, "Bad value '41,zz' for --key: give KEY[,ATTR] in hexadecimal, as 41 or 41,bf", 0, 0, 0, 0, 0, "", "", "" },
        { { "--key=41,3f,1" }, "Bad value '41,3f,1' for --key: give KEY[,ATTR] in hexadecimal, as 41 or 41,bf", 0, 0, 0, 0, 0, "", "", "" },
        { { "--key=0x" }, "Bad value '0x' for --key: give KEY[,ATTR] in hexadecimal, as 41 or 41,bf", 0, 0, 0, 0, 0, "", "", "" },
        { { "--key=41," }, "Bad value '41,' for --key: give KEY[,ATTR] in hexadecimal, as 41 or 41,bf", 0, 0, 0, 0, 0, "", "", "" },
        { { "--key=0x41,+3F" }, "", 0x41, 0x3F, 0x378, 1, 0, "", "", "" },
        { { "--port=378,1,0,5", "-c41" }, "Bad value '378,1,0,5' for --port: give PORT[,IDLE[,PULSE]] in hexadecimal, as 378 or "
                                          "378,1,0", 0, 0, 0, 0, 0, "", "", "" },
        { { "-c41zz" }, "", 0x41, 0xBF, 0x378, 1, 0, "", "", "" },
        { { "--trace=", "-c41" }, "--trace needs a value: give --trace=FILE or --trace FILE", 0, 0, 0, 0, 0, "", "", "" },
        { { "--file=" }, "--file needs a value: give --file=FILE or --file FILE", 0, 0, 0, 0, 0, "", "", "" },
        // An optional value only after '='.
        { { "--evdev", "event3" }, "--evdev takes its device after '=': --evdev=event3", 0, 0, 0, 0, 0, "", "", "" },
        { { "--listen", "5", "-p3bc" }, "--listen takes its status bit after '=': --listen=5", 0, 0, 0, 0, 0, "", "", "" },
        { { "--evdev", "-c41" }, "", 0x41, 0xBF, 0x378, 1, 0, "", "", "" },
        { { "--listen", "a\nb" }, "--listen takes its status bit after '=': --listen=a\\x0Ab", 0, 0, 0, 0, 0, "", "", "" },
        { { "--port=x", "-c41" }, "Bad value 'x' for --port: give PORT[,IDLE[,PULSE]] in hexadecimal, as 378 or "
                                  "378,1,0", 0, 0, 0, 0, 0, "", "", "" },
        { { "--pause", "x", "-c41" }, "Bad value 'x' for --pause: give 1 to 10000 (ms)", 0, 0, 0, 0, 0, "", "", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.args));
        struct settings st;
        std::vector<std::string> args;
        // A refused row has been checked in full by now, and the loop goes on to the next one.
        if (!scans_to(c.args, c.bad, &st, &args))
            continue;
        EXPECT_EQ(st.key_code, c.key);
        EXPECT_EQ(st.ctrl_code, c.ctrl);
        EXPECT_EQ(st.port, c.port);
        EXPECT_EQ(st.level_hi, c.hi);
        EXPECT_EQ(st.level_lo, c.lo);
        // The file name is taken as a string without a null check, so it must point to an empty
        // string when no file is given; text and trace_file may be null and are turned into ""
        // first.
        EXPECT_EQ(std::string(st.file_name), c.file);
        // The text is built from its length and not up to a NUL, so the comparison shows a
        // text_len that does not match the decoded bytes.
        EXPECT_EQ(st.text ? std::string(st.text, st.text_len) : "", c.text);
        EXPECT_EQ(st.trace_file ? st.trace_file : "", c.trace);
    }
}

// --serve's address and port: every address at 8686 unless it names them.
TEST(Settings, ServeTakesAnAddressAndAPortAfterItsEquals)
{
    const struct {
        std::vector<std::string> args;
        std::string bad; // "" when the scan runs
        std::string addr;
        // 0 is accepted as well as 65535, the largest port there is; 70000 is over it.
        uint32_t port;
    } cases[] = {
        { { "--serve" }, "", "", 8686 },
        { { "--serve=9000" }, "", "", 9000 },
        { { "--serve=0" }, "", "", 0 },
        { { "--serve=127.0.0.1:8080" }, "", "127.0.0.1", 8080 },
        { { "--serve=[::1]:80" }, "", "::1", 80 },
        { { "--serve=70000" }, "Bad value '70000' for --serve: give 0 to 65535 (port)", "", 0 },
        { { "--serve=127.0.0.1:" }, "Bad value '' for --serve: give 0 to 65535 (port)", "", 0 },
        { { "--serve=:80" }, "Bad value ':80' for --serve: give [ADDR:]PORT, as 127.0.0.1:8686", "", 0 },
        { { "--serve", "8080" }, "--serve takes its address after '=': --serve=8080", "", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.args));
        struct settings st;
        std::vector<std::string> args;
        if (!scans_to(c.args, c.bad, &st, &args))
            continue;
        // The flag is checked besides the address and port, since a bare --serve gives an empty
        // address and 8686, which alone would not show that the option was seen.
        EXPECT_EQ(st.serve, 1);
        EXPECT_EQ(std::string(st.serve_addr), c.addr);
        EXPECT_EQ(st.serve_port, c.port);
    }
}
