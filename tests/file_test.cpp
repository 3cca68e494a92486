// SPDX-License-Identifier: GPL-2.0-or-later
// Key files, run through the built binary: which bytes become keys, the report
// lines, the pause after every key, and the failures.
#include "tests/run_pulvane.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static std::string line(uint8_t ctrl, uint8_t ascii)
{
    char buf[64];
    snprintf(buf, sizeof buf, "X1 KEY TX CTRL=0x%02X , ASCII=0x%02X('%c'):OK!\n", ctrl, ascii,
             ascii >= 0x20 ? ascii : '.');
    return buf;
}

struct file_case {
    const char *name;
    std::string bytes;             // the key file
    std::vector<std::string> args; // "@" stands for -f with the file's name
    std::vector<key> keys;
};

static std::ostream &operator<<(std::ostream &os, const file_case &c)
{
    return os << c.name;
}

static const file_case cases[] = {
    { "Empty", "", { "@" }, {} },
    { "CrLf", "AB\r\nC", { "@" }, { { 0xBF, 'A' }, { 0xBF, 'B' }, { 0xBF, 0x0D }, { 0xBF, 'C' } } },
    { "LoneCr", "\r", { "@" }, {} },
    { "CrInsideALine", "A\rB", { "@" }, { { 0xBF, 'A' }, { 0xBF, 'B' } } },
    { "CtrlZEndsTheFile", "A\x1a" "B", { "@" }, { { 0xBF, 'A' } } },
    { "LastLineFeed", "A\n", { "@" }, { { 0xBF, 'A' }, { 0xBF, 0x0D } } },
    { "NulDelAndFF", std::string("\0\x7f\xff", 3), { "@" }, { { 0xBF, 0x00 }, { 0xBF, 0x7F }, { 0xBF, 0xFF } } },
    { "ControlCodeBefore", "AB", { "-c41,3f", "@" }, { { 0x3F, 'A' }, { 0x3F, 'B' } } },
    { "ControlCodeAfter", "AB", { "@", "-c41,3f" }, { { 0x3F, 'A' }, { 0x3F, 'B' } } },
};

class KeyFile : public testing::TestWithParam<file_case> {};

TEST_P(KeyFile, SendsItsKeysWithAPauseAfterEach)
{
    const file_case &c = GetParam();
    std::string dir = make_tmpdir();
    std::string file = dir + "/keys.txt";
    std::ofstream(file, std::ios::binary) << c.bytes;
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(a == "@" ? "-f" + file : a);

    std::string out;
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", args, &out), 0);
    std::string want;
    for (const key &k : c.keys)
        want += line(k.ctrl, k.ascii);
    EXPECT_EQ(out, want);

    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_TRUE(t.ok);
    std::string err;
    std::vector<key> keys = decode_keys(t, 0x01, 0x00, &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(keys, c.keys);
    // 100 ms of idle line after every key, the last one too (times are rounded
    // to the microsecond, hence the one).
    for (size_t i = 0; i < keys.size(); i++) {
        uint64_t next = i + 1 < keys.size() ? keys[i + 1].start : t.end;
        EXPECT_GE(next - keys[i].end, 100000u - 1) << "after key " << i + 1;
    }
    if (keys.empty()) {
        EXPECT_EQ(t.steps.size(), 1u) << "only the idle write";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyFile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<file_case> &i) { return std::string(i.param.name); });

// Standard input is a key file by every form of the option: -f-, --file=-
// and --file -.
TEST(KeyFile, StandardInputByEveryForm)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/keys.txt") << "AB";
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{ { "-f-" }, { "--file=-" }, { "--file", "-" } }) {
        SCOPED_TRACE(args[0]);
        std::string out;
        int status = -1;
        // A frame the machine made late is made again.
        in_bounds_on_some_attempt([&] {
            int in = open((dir + "/keys.txt").c_str(), O_RDONLY | O_CLOEXEC);
            int fd;
            int pid = start_pulvane_fds(dir + "/t.vcd", args, in, -1, &fd);
            close(in);
            out.clear();
            status = finish_pulvane(pid, fd, &out);
            return !made_late(out);
        });
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, line(0xBF, 'A') + line(0xBF, 'B'));
    }
}

// A run refused before its first key leaves a trace of an earlier run as it
// was: the new one is written beside it and put in place only once keys go.
TEST(KeyFileFailure, RefusedRunKeepsTheOldTrace)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/bad.txt") << "10 PRINT \xff\n";
    std::ofstream(dir + "/kana.txt") << "\xe2\x82\xac\n"; // U+20AC
    std::ofstream(dir + "/two.txt") << "A\nB\n";
    mkdir((dir + "/folder").c_str(), 0755);
    struct refusal {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        { { "-f" + dir + "/no-such-file" }, "Can't open file '" + dir + "/no-such-file'\n" },
        { { "--encoding=utf-8", "-f" + dir + "/bad.txt" }, dir + "/bad.txt:1:10: byte 0xFF is not UTF-8\n" },
        { { "--encoding=utf-8", "-f" + dir + "/kana.txt" }, dir + "/kana.txt:1:1: U+20AC has no X1 code\n" },
        { { "--pause=x", "-c41" }, "" },
        // Linux opens a directory for reading but will not read it.
        { { "-f" + dir + "/folder" }, "Can't read file '" + dir + "/folder'\n" },
        { { "--from-line=3", "-f" + dir + "/two.txt" },
          dir + "/two.txt has 2 lines: --from-line=3 is past its end; nothing was sent\n" },
        // Standard input here is /dev/null, read as a pipe is: to its end.
        { { "--from-line=3", "-f-" }, "<stdin> has 0 lines: --from-line=3 is past its end; nothing was sent\n" },
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.args.back());
        const std::string old = "an earlier run's trace\n";
        std::ofstream(dir + "/t.vcd") << old;
        std::string out;
        EXPECT_EQ(run_pulvane(dir + "/t.vcd", c.args, &out), 255);
        if (!c.out.empty()) {
            EXPECT_EQ(out, c.out);
        }
        std::ifstream f(dir + "/t.vcd");
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, old) << out;
        DIR *d = opendir(dir.c_str());
        for (struct dirent *e; d && (e = readdir(d));)
            EXPECT_EQ(std::string(e->d_name).find("t.vcd."), std::string::npos) << "a part left behind: " << e->d_name;
        if (d)
            closedir(d);
    }
}

TEST(KeyFileFailure, NameLongerThan127IsRefusedNotCut)
{
    std::string dir = make_tmpdir();
    for (size_t len : { 127, 128, 300 }) {
        std::string file = dir + "/" + std::string(len - dir.size() - 1, 'k');
        ASSERT_EQ(file.size(), len);
        // The file exists wherever the system allows so long a name, so a
        // refusal is the length's doing.
        std::ofstream(file) << "A";
        std::string trace = dir + "/t" + std::to_string(len) + ".vcd";
        std::string out;
        int status = run_pulvane(trace, { "-f" + file }, &out);
        struct stat st;
        if (len == 127) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(out, line(0xBF, 'A'));
        } else {
            EXPECT_EQ(status, 255) << len;
            EXPECT_EQ(out, "File name too long: '" + file + "'\n");
            EXPECT_NE(stat(trace.c_str(), &st), 0) << "refused before the port is opened";
        }
    }
}

static void no_core(void)
{
    struct rlimit none = { 0, 0 };
    setrlimit(RLIMIT_CORE, &none);
}

// Reads whole lines from fd until n of them are report lines, one a key (a
// key reported NG has a line under it that names its place), or timeout_ms
// pass; returns the report lines read.
static int read_reports(int fd, int n, int timeout_ms, std::string *out)
{
    int reports = 0;
    size_t line = out->size();
    struct pollfd p = { fd, POLLIN, 0 };
    char ch;
    while (reports < n && poll(&p, 1, timeout_ms) == 1 && read(fd, &ch, 1) == 1) {
        *out += ch;
        if (ch != '\n')
            continue;
        reports += out->compare(line, 7, "X1 KEY ") == 0;
        line = out->size();
    }
    return reports;
}

// A stop signal mid-file, or the reader of the report going away (| head -2,
// SIGPIPE): the frame on the line completes, the line is left high, the trace
// is written out whole, and the run ends by that signal (so that a shell loop
// stops too), without finishing the file.
TEST(KeyFileInterrupted, StopsBetweenKeysWithTheLineHigh)
{
    const struct {
        int sig; // 0: standard output is closed instead
        const char *name;
    } cases[] = {
        { SIGINT, "SIGINT" },       { SIGTERM, "SIGTERM" },     { SIGHUP, "SIGHUP" },   { SIGQUIT, "SIGQUIT" },
        { SIGUSR1, "SIGUSR1" },     { SIGUSR2, "SIGUSR2" },     { SIGALRM, "SIGALRM" }, { SIGXCPU, "SIGXCPU" },
        { SIGVTALRM, "SIGVTALRM" }, { SIGPROF, "SIGPROF" },     { SIGPWR, "SIGPWR" },   { SIGRTMIN + 3, "SIGRTMIN+3" },
        { 0, "reader gone" },
    };
    // Those whose default action dumps core dump none here.
    pulvane_child_hook = no_core;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_tmpdir();
        std::ofstream(dir + "/keys.txt") << std::string(20, 'A');
        int fd;
        int pid = start_pulvane(dir + "/t.vcd", { "-f" + dir + "/keys.txt" }, &fd);
        ASSERT_GT(pid, 0);
        // Two keys sent: the run is well inside the file.
        std::string out;
        ASSERT_EQ(read_reports(fd, 2, 5000, &out), 2);
        if (c.sig)
            kill(pid, c.sig);
        else
            close(fd);
        int status = finish_pulvane(pid, c.sig ? fd : -1, &out);
        EXPECT_EQ(status, 256 + (c.sig ? c.sig : SIGPIPE)) << "not ended by the signal";

        vcd t = read_vcd(dir + "/t.vcd");
        ASSERT_TRUE(t.ok) << "the trace was written out";
        // Counted, not decoded: what matters here is that frames are whole,
        // and a loaded machine may have made one late (and said so).
        ASSERT_FALSE(t.steps.empty());
        size_t changes = t.steps.size() - 1; // after the idle write
        EXPECT_EQ(changes % 36, 0u) << "every frame on the line is whole";
        size_t frames = changes / 36;
        EXPECT_GE(frames, 2u);
        EXPECT_LT(frames, 20u) << "the file was not finished";
        EXPECT_EQ(t.steps.back().second, 0x01) << "the line is left high";
        if (!c.sig)
            continue; // what came after the reader left went nowhere
        size_t reports = 0;
        for (size_t at = 0; (at = out.find("X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):", at)) != std::string::npos; at++)
            reports++;
        EXPECT_EQ(reports, frames) << "one report line for each key on the line";
        EXPECT_EQ(out.back(), '\n') << "the last report line is complete";
    }
    pulvane_child_hook = nullptr;
}

static void ignore_hangup(void)
{
    signal(SIGHUP, SIG_IGN);
}

// Under nohup SIGHUP is ignored from the start: the run outlives its
// terminal and sends the whole file.
TEST(KeyFileInterrupted, AnIgnoredHangupStaysIgnored)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/keys.txt") << std::string(5, 'A');
    std::string out;
    int status = -1;
    // A run that a busy machine made late (status 2) is made again.
    for (int attempt = 0; attempt < RUN_ATTEMPTS; attempt++) {
        if (attempt)
            before_next_attempt(attempt);
        pulvane_child_hook = ignore_hangup;
        int fd;
        int pid = start_pulvane(dir + "/t.vcd", { "-f" + dir + "/keys.txt" }, &fd);
        pulvane_child_hook = nullptr;
        ASSERT_GT(pid, 0);
        out.clear();
        ASSERT_EQ(read_reports(fd, 1, 5000, &out), 1);
        kill(pid, SIGHUP);
        status = finish_pulvane(pid, fd, &out);
        if (!made_late(out))
            break;
    }
    EXPECT_EQ(status, 0) << out;
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.steps.size(), 1u + 5 * 36) << "every key of the file";
}

// With --release a stop that comes after a key's frame waits for the key to
// go up: the release frame follows 2 ms after the key's, as always.
TEST(KeyFileInterrupted, ReleaseFrameKeepsItsGapThroughAStop)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/keys.txt") << std::string(20, 'A');
    std::string out;
    int status = -1;
    vcd t;
    // A loaded machine may wake the rest late, so longer is allowed, up to a
    // bound; a run that a busy machine kept past it is made again.
    const uint64_t longest = 50000;
    in_bounds_on_some_attempt([&] {
        int fd;
        int pid = start_pulvane(dir + "/t.vcd", { "--release", "-f" + dir + "/keys.txt" }, &fd);
        out.clear();
        // The key's report line ends as its frame does: the stop comes in the gap.
        if (pid <= 0 || read_reports(fd, 1, 5000, &out) != 1) {
            kill(pid, SIGKILL);
            finish_pulvane(pid, fd, &out);
            return true; // checked below
        }
        kill(pid, SIGTERM);
        status = finish_pulvane(pid, fd, &out);
        t = read_vcd(dir + "/t.vcd");
        for (size_t k = 0; t.ok && 72 * k + 37 < t.steps.size(); k++)
            if (t.steps[72 * k + 37].first - t.steps[72 * k + 36].first >= longest)
                return false;
        return true;
    });
    EXPECT_EQ(status, 256 + SIGTERM) << out;
    ASSERT_TRUE(t.ok);
    size_t changes = t.steps.size() - 1;
    ASSERT_EQ(changes % 72, 0u) << "a key and its release frame, whole";
    ASSERT_GE(changes / 72, 1u);
    for (size_t k = 0; k < changes / 72; k++) {
        uint64_t key_end = t.steps[72 * k + 36].first, release = t.steps[72 * k + 37].first;
        // Never shorter (a stop that cut the gap left 100 us of it).
        EXPECT_GE(release - key_end, 1950u) << "key " << k;
        EXPECT_LT(release - key_end, longest) << "key " << k;
    }
}

// Whether the process pid ends within ms, without reaping it.
static bool exits_within(int pid, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        siginfo_t info = {};
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        struct timespec ts = { 0, 50000000 };
        nanosleep(&ts, nullptr);
    }
    return false;
}

// Starts pulvane -f on a new FIFO, tracing into dir; returns its pid, or -1.
static int start_on_fifo(const std::string &dir, const std::string &fifo, int *fd)
{
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return -1;
    return start_pulvane(dir + "/t.vcd", { "-f" + fifo }, fd);
}

// A key file that is a FIFO whose writer has gone quiet: a stop ends the
// blocked read at once, and nothing written after the stop is sent.
TEST(KeyFileInterrupted, StopEndsABlockedRead)
{
    signal(SIGPIPE, SIG_IGN);
    std::string dir, out;
    bool stopped = false;
    int status = -1;
    for (int attempt = 0; attempt < RUN_ATTEMPTS; attempt++) {
        if (attempt)
            before_next_attempt(attempt);
        dir = make_tmpdir();
        std::string fifo = dir + "/keys";
        int fd;
        int pid = start_on_fifo(dir, fifo, &fd);
        ASSERT_GT(pid, 0);
        int w = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(write(w, "AB", 2), 2);
        out.clear();
        ASSERT_EQ(read_reports(fd, 2, 5000, &out), 2) << out;
        // Both keys are out and the feed waits in the read.
        struct timespec ts = { 0, 300000000 };
        nanosleep(&ts, nullptr);
        kill(pid, SIGTERM);
        // Were the read restarted, pulvane would still be waiting: it must end
        // with the writer still there. Then a key it must not send, and the end.
        stopped = exits_within(pid, 1500);
        (void)!write(w, "C", 1);
        close(w);
        status = finish_pulvane(pid, fd, &out);
        if (!made_late(out))
            break;
    }
    EXPECT_TRUE(stopped) << "the read went on after the stop";
    EXPECT_EQ(status, 256 + SIGTERM);
    // A pipe cannot tell whether keys were left: the line to resume from.
    EXPECT_EQ(out, line(0xBF, 'A') + line(0xBF, 'B') + "Stopped in line 1 of " + dir +
                       "/keys: clear that line on the X1, then resume with --from-line=1\n");
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_TRUE(t.ok);
    std::string err;
    EXPECT_EQ(decode_keys(t, 0x01, 0x00, &err), (std::vector<key>{ { 0xBF, 'A' }, { 0xBF, 'B' } }));
}

// A FIFO with no writer yet: the open itself waits, and a stop ends it.
TEST(KeyFileInterrupted, StopEndsAWaitForTheWriter)
{
    std::string dir = make_tmpdir();
    std::string fifo = dir + "/keys";
    int fd;
    int pid = start_on_fifo(dir, fifo, &fd);
    ASSERT_GT(pid, 0);
    struct timespec ts = { 0, 800000000 }; // calibrated, settled, and in the open
    nanosleep(&ts, nullptr);
    kill(pid, SIGINT);
    std::string out;
    // Were the open restarted, it would wait for ever: after a while the test
    // opens the other end itself, so that the run ends, wrongly.
    bool stopped = exits_within(pid, 3000);
    if (!stopped)
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_TRUE(stopped) << "the open went on waiting after the stop";
    EXPECT_EQ(finish_pulvane(pid, fd, &out), 256 + SIGINT);
    EXPECT_EQ(out, "") << "a stop is not a file that could not be opened";
    EXPECT_NE(access((dir + "/t.vcd").c_str(), F_OK), 0) << "no key went: no trace is put in place";
}

TEST(KeyFileFailure, TraceThatWouldOverwriteTheKeyFileIsRefused)
{
    std::string dir = make_tmpdir();
    std::string file = dir + "/prog.bas";
    std::ofstream(file) << "10 PRINT\n";
    ASSERT_EQ(symlink(file.c_str(), (dir + "/link.vcd").c_str()), 0);
    for (const std::string &trace : { file, dir + "/./prog.bas", dir + "/link.vcd" }) {
        std::string out;
        // run_pulvane puts its own --trace first; this later one overrides it.
        EXPECT_EQ(run_pulvane(dir + "/unused.vcd", { "--trace=" + trace, "-f" + file }, &out), 255);
        EXPECT_EQ(out, "Trace file '" + trace + "' is the key file: give the trace another name\n");
        std::ifstream f(file);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "10 PRINT\n") << "the listing was touched";
    }
    // -f- with the listing itself as standard input.
    int in = open(file.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    int out_fd;
    int pid = start_pulvane_fds(dir + "/unused.vcd", { "--trace=" + file, "-f-" }, in, -1, &out_fd);
    close(in);
    std::string out;
    EXPECT_EQ(finish_pulvane(pid, out_fd, &out), 255);
    EXPECT_EQ(out, "Trace file '" + file + "' is the key file: give the trace another name\n");
    std::ifstream f(file);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "10 PRINT\n") << "the listing was touched";
}

// A trace named by a symbolic link is written where the link points, and the
// link stays a link: a target there already, or one to come (a dangling link,
// relative to the link's own directory, not to where pulvane runs), through a
// chain of links too. A refused run leaves the target as it was.
TEST(KeyFileFailure, TraceThroughASymbolicLinkKeepsTheLink)
{
    std::string dir = make_tmpdir();
    mkdir((dir + "/out").c_str(), 0755);
    mkdir((dir + "/links").c_str(), 0755);
    std::ofstream(dir + "/out/old.vcd") << "old\n";
    const struct {
        const char *link, *points_to, *then; // then: a second link on the way, or null
        const char *target;                  // under dir
    } cases[] = {
        { "latest.vcd", "@/out/old.vcd", nullptr, "/out/old.vcd" },
        { "links/new.vcd", "../out/new.vcd", nullptr, "/out/new.vcd" },
        { "links/chain.vcd", "step.vcd", "../out/chained.vcd", "/out/chained.vcd" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        std::string link = dir + "/" + c.link, to = c.points_to;
        if (to[0] == '@')
            to = dir + to.substr(1);
        ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
        if (c.then) {
            ASSERT_EQ(symlink(c.then, (dir + "/links/" + to).c_str()), 0);
        }
        std::string out;
        EXPECT_EQ(run_pulvane(dir + "/unused.vcd", { "--trace=" + link, "-f" + dir + "/none.txt" }, &out), 255);
        if (std::string(c.target) == "/out/old.vcd") {
            std::ifstream f(dir + c.target);
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "old\n") << "a refused run";
        } else {
            EXPECT_NE(access((dir + c.target).c_str(), F_OK), 0) << "a refused run";
        }
        EXPECT_EQ(run_pulvane(dir + "/unused.vcd", { "--trace=" + link, "-c41" }, &out), 0) << out;
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
        vcd t = read_vcd(dir + c.target);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.steps.size(), 37u);
    }
}
