// SPDX-License-Identifier: GPL-2.0-or-later
// --keyboard through the built binary, its standard input a pseudo-terminal
// that the test types into; the keys are read back from the trace. Every run
// records: none reaches a real port.
#include "tests/run_pulvane.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// A session: pulvane on the slave side of a fresh pseudo-terminal.
struct session {
    int master = -1, slave = -1, out = -1, pid = -1;
    struct termios before;
    std::string text; // what pulvane printed so far
};

static void start(session *s, const std::string &trace, const std::vector<std::string> &args)
{
    ASSERT_EQ(openpty(&s->master, &s->slave, nullptr, nullptr, nullptr), 0);
    // pulvane gets the slave as its standard input and nothing else of the
    // pair: a copy of the master would keep the terminal from hanging up.
    fcntl(s->master, F_SETFD, FD_CLOEXEC);
    fcntl(s->slave, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(s->slave, &s->before), 0);
    std::vector<std::string> all = { "--keyboard" };
    all.insert(all.end(), args.begin(), args.end());
    s->pid = start_pulvane_fds(trace, all, s->slave, -1, &s->out);
    ASSERT_GT(s->pid, 0);
}

// Reads pulvane's output until it holds want (or the time runs out).
static bool wait_for(session *s, const std::string &want, int ms = 10000)
{
    for (int waited = 0; s->text.find(want) == std::string::npos && waited < ms; waited += 10) {
        struct pollfd p = { s->out, POLLIN, 0 };
        if (poll(&p, 1, 10) > 0) {
            char buf[4096];
            ssize_t n = read(s->out, buf, sizeof buf);
            if (n <= 0)
                break;
            s->text.append(buf, (size_t)n);
        }
    }
    return s->text.find(want) != std::string::npos;
}

// How many frames the output reports whole (their line ended).
static size_t reports(const std::string &text)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find("X1 KEY TX ", at)) != std::string::npos; at++)
        n += text.find('\n', at) != std::string::npos;
    return n;
}

// Reads pulvane's output until it reports n whole frames.
// (a generous bound: a loaded machine may take three times a paste's 10 s)
static bool wait_for_reports(session *s, size_t n, int ms = 60000)
{
    for (int waited = 0; reports(s->text) < n && waited < ms; waited += 10)
        wait_for(s, "\x01", 10); // never printed: reads for 10 ms
    return reports(s->text) >= n;
}

static void type(session *s, const std::string &bytes)
{
    ASSERT_EQ(write(s->master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
}

static int finish(session *s)
{
    std::string rest;
    int status = finish_pulvane(s->pid, s->out, &rest);
    s->text += rest;
    s->pid = -1;
    return status;
}

// The terminal as pulvane left it, against what it was before.
static void expect_restored(session *s)
{
    struct termios after;
    ASSERT_EQ(tcgetattr(s->slave, &after), 0);
    EXPECT_EQ(after.c_lflag, s->before.c_lflag);
    EXPECT_EQ(after.c_iflag, s->before.c_iflag);
    EXPECT_EQ(after.c_oflag, s->before.c_oflag);
    EXPECT_EQ(memcmp(after.c_cc, s->before.c_cc, sizeof after.c_cc), 0);
}

static void close_session(session *s)
{
    // A session that a failed check left running is ended here.
    if (s->pid > 0 && waitpid(s->pid, nullptr, WNOHANG) == 0) {
        kill(s->pid, SIGKILL);
        waitpid(s->pid, nullptr, 0);
    }
    if (s->slave >= 0)
        close(s->slave);
    if (s->master >= 0)
        close(s->master);
}

// The keys of a session, checked two ways: the report lines say what was
// sent, in order; the trace must hold one frame for each, and every frame
// reported OK must read, gap by gap (a 1 from 1250 us on), as its key. A
// frame that a busy machine made late (NG) is only counted.
static void expect_keys(const std::string &trace, const std::string &out,
                        const std::vector<std::pair<int, int>> &want)
{
    std::vector<std::pair<int, int>> reported;
    std::vector<bool> ok;
    for (size_t at = 0; (at = out.find("X1 KEY TX CTRL=0x", at)) != std::string::npos; at++) {
        unsigned c, a;
        if (sscanf(out.c_str() + at, "X1 KEY TX CTRL=0x%2X , ASCII=0x%2X", &c, &a) == 2) {
            reported.push_back({ (int)c, (int)a });
            size_t end = out.find('\n', at);
            ok.push_back(out.compare(end - 3, 3, "OK!") == 0);
        }
    }
    EXPECT_EQ(reported, want);
    std::vector<uint64_t> edges = line_edges(read_vcd(trace));
    ASSERT_EQ(edges.size(), 36 * want.size()) << "one whole frame a key";
    for (size_t k = 0; k < want.size() && k < ok.size(); k++) {
        if (ok[k]) {
            EXPECT_EQ(frame_word(edges, 36 * k), want[k].first << 8 | want[k].second) << "frame " << k;
        }
    }
}

// Standard output is a pipe here, so its line ends are untranslated.
static const char HINT[] = "Typing to the X1: every key goes as it is typed; Ctrl-] ends.\n";

TEST(Keyboard, TypedKeysArrowF1AndAPasteGoOutInOrder)
{
    std::string dir = make_tmpdir();
    session s;
    start(&s, dir + "/t.vcd", { "--pause=1" });
    if (!wait_for(&s, HINT)) {
        ADD_FAILURE() << s.text;
        close_session(&s);
        return;
    }
    type(&s, "ab");
    type(&s, "\x1b[A");
    type(&s, "\x1bOP");
    type(&s, "\x03");   // Ctrl-C is a key, not a stop
    type(&s, "\xef\xbd\xb1"); // ｱ
    type(&s, "\x1b[24~");     // no X1 key: a note, nothing sent
    std::string paste;
    for (int i = 0; i < 300; i++)
        paste += (char)('0' + i % 10);
    type(&s, paste);
    std::vector<std::pair<int, int>> want = { { 0xBF, 'a' }, { 0xBF, 'b' }, { 0x3F, 0x1E }, { 0x3F, 0x71 },
                                              { 0xBE, 0x03 }, { 0xBF, 0xB1 } };
    for (char c : paste)
        want.push_back({ 0xBF, (uint8_t)c });
    // Ctrl-] drops what still waits: it is typed once the paste is out.
    EXPECT_TRUE(wait_for_reports(&s, want.size())) << s.text;
    type(&s, "\x1d");
    EXPECT_EQ(finish(&s) & ~2, 0) << "0, or 2 for a frame made late" << s.text;
    expect_restored(&s);
    close_session(&s);

    expect_keys(dir + "/t.vcd", s.text, want);
    // The hint, one report line a key, the note, nothing else.
    EXPECT_EQ(s.text.find(HINT), 0u);
    EXPECT_NE(s.text.find("X1 KEY TX CTRL=0x3F , ASCII=0x1E('.'):"), std::string::npos);
    EXPECT_NE(s.text.find("(no X1 key for ESC [24~: ignored)\n"), std::string::npos) << s.text;
    size_t lines = 0;
    for (size_t at = 0; (at = s.text.find("X1 KEY TX ", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, want.size());
}

// A lone ESC goes out after its time-out; --release sends the key going up.
TEST(Keyboard, LoneEscAndReleaseFrames)
{
    std::string dir = make_tmpdir();
    session s;
    start(&s, dir + "/t.vcd", { "--pause=1", "--release" });
    if (!wait_for(&s, HINT)) {
        ADD_FAILURE() << s.text;
        close_session(&s);
        return;
    }
    type(&s, "\x1b");
    if (!wait_for(&s, "ASCII=0x00")) {
        ADD_FAILURE() << "the ESC went out on its own, with its release" << s.text;
        close_session(&s);
        return;
    }
    type(&s, "x");
    EXPECT_TRUE(wait_for_reports(&s, 4)) << s.text;
    type(&s, "\x1d");
    EXPECT_EQ(finish(&s) & ~2, 0) << s.text;
    expect_restored(&s);
    close_session(&s);
    expect_keys(dir + "/t.vcd", s.text, { { 0xBF, 0x1B }, { 0xFF, 0x00 }, { 0xBF, 'x' }, { 0xFF, 0x00 } });
}

// SIGTERM mid-session ends it by the signal; input that ends (the terminal
// hangs up) ends it as Ctrl-] does, after the keys typed before. The
// terminal is given back either way.
TEST(Keyboard, SignalOrEndOfInputEndsTheSession)
{
    for (int hangup = 0; hangup < 2; hangup++) {
        SCOPED_TRACE(hangup ? "input ends" : "SIGTERM");
        std::string dir = make_tmpdir();
        session s;
        start(&s, dir + "/t.vcd", { "--pause=1" });
        if (!wait_for(&s, HINT)) {
            ADD_FAILURE() << s.text;
            close_session(&s);
            return;
        }
        type(&s, "q");
        ASSERT_TRUE(wait_for(&s, "ASCII=0x71('q'):"));
        if (hangup) {
            // Closing the master hangs the terminal up: pulvane's input ends.
            // A hung-up terminal has no settings left to look at.
            close(s.master);
            s.master = -1;
            EXPECT_EQ(finish(&s) & ~2, 0) << s.text;
        } else {
            kill(s.pid, SIGTERM);
            EXPECT_EQ(finish(&s), 256 + SIGTERM) << s.text;
            expect_restored(&s);
        }
        close_session(&s);
        expect_keys(dir + "/t.vcd", s.text, { { 0xBF, 'q' } });
    }
}

TEST(Keyboard, NeedsATerminal)
{
    std::string dir = make_tmpdir();
    std::string out;
    EXPECT_EQ(run_pulvane(dir + "/t.vcd", { "--keyboard" }, &out), 255);
    EXPECT_EQ(out, "--keyboard reads the keys typed at a terminal, and standard input is not one; give -f- to send "
                   "what a pipe brings\n");
}

// Ctrl-] ends the session after the frame on the line, however many keys a
// paste has queued: those are dropped, one line says how many, and what was
// typed after the Ctrl-] in the same read is never sent.
TEST(Keyboard, CtrlBracketEndsAtOnceAndCountsWhatItDropped)
{
    std::string dir = make_tmpdir();
    session s;
    start(&s, dir + "/t.vcd", {});
    if (!wait_for(&s, HINT)) {
        ADD_FAILURE() << s.text;
        close_session(&s);
        return;
    }
    std::string paste(200, 'a');
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    type(&s, paste + "\x1d" + "zz");
    int status = finish(&s);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    EXPECT_EQ(status & ~2, 0) << s.text;
    expect_restored(&s);
    close_session(&s);
    double took = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    // At 100 ms a key the paste alone would take 20 s.
    EXPECT_LT(took, 5.0) << s.text;
    size_t sent = reports(s.text);
    ASSERT_GE(sent, 1u) << s.text;
    ASSERT_LT(sent, 200u);
    std::vector<std::pair<int, int>> want(sent, { 0xBF, 'a' });
    expect_keys(dir + "/t.vcd", s.text, want);
    std::string dropped = "(" + std::to_string(200 - sent) + " typed keys not sent)\n";
    ASSERT_GE(s.text.size(), dropped.size());
    EXPECT_EQ(s.text.substr(s.text.size() - dropped.size()), dropped) << s.text;
    EXPECT_EQ(s.text.find("'z'"), std::string::npos) << "a key after Ctrl-] went out";
}

// A job as a shell runs it: pulvane in a process group of its own, the
// foreground of the pseudo-terminal, which is the controlling terminal of a
// session whose leader waits for it and ends as it does. Its process id is
// written to job_pids.
static int job_pids[2] = { -1, -1 };

static void as_job(void)
{
    setsid();
    ioctl(0, TIOCSCTTY, 0);
    pid_t z = fork();
    if (z == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(0, getpid());
        signal(SIGTTOU, SIG_DFL);
        close(job_pids[0]);
        close(job_pids[1]);
        return;
    }
    if (write(job_pids[1], &z, sizeof z) != (ssize_t)sizeof z)
        _exit(126);
    int st = 0;
    while (waitpid(z, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(st)) {
        signal(WTERMSIG(st), SIG_DFL);
        kill(getpid(), WTERMSIG(st));
    }
    _exit(WEXITSTATUS(st));
}

// Waits until the terminal's ICANON flag is on (cooked) or off (raw).
static bool wait_cooked(int fd, bool cooked, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        struct termios t;
        if (tcgetattr(fd, &t) == 0 && ((t.c_lflag & ICANON) != 0) == cooked &&
            ((t.c_lflag & ECHO) != 0) == cooked)
            return true;
        usleep(10000);
    }
    return false;
}

// kill -TSTP gives the terminal back as it was, and fg (SIGCONT) takes raw
// mode again: a key typed then goes to the X1, not to the screen.
TEST(Keyboard, StopGivesTheTerminalBackAndContinueTakesItAgain)
{
    std::string dir = make_tmpdir();
    ASSERT_EQ(pipe(job_pids), 0);
    pulvane_child_hook = as_job;
    session s;
    start(&s, dir + "/t.vcd", { "--pause=1" });
    pulvane_child_hook = nullptr;
    close(job_pids[1]);
    pid_t job = -1;
    ASSERT_EQ(read(job_pids[0], &job, sizeof job), (ssize_t)sizeof job);
    close(job_pids[0]);
    if (!wait_for(&s, HINT)) {
        ADD_FAILURE() << s.text;
        close_session(&s);
        return;
    }
    EXPECT_TRUE(wait_cooked(s.slave, false)) << "raw mode for the session";
    kill(job, SIGTSTP);
    EXPECT_TRUE(wait_cooked(s.slave, true)) << "stopped with the terminal still raw";
    expect_restored(&s);
    // It has stopped: /proc says T.
    std::string state;
    for (int waited = 0; waited < 5000 && state != "T"; waited += 10) {
        char path[64], text[512] = "";
        snprintf(path, sizeof path, "/proc/%d/stat", (int)job);
        FILE *f = fopen(path, "r");
        if (f) {
            size_t n = fread(text, 1, sizeof text - 1, f);
            text[n] = '\0';
            fclose(f);
        }
        const char *paren = strrchr(text, ')');
        state = paren && paren[1] ? std::string(1, paren[2]) : "";
        if (state != "T")
            usleep(10000);
    }
    EXPECT_EQ(state, "T") << "SIGTSTP did not stop the run";
    kill(job, SIGCONT);
    EXPECT_TRUE(wait_cooked(s.slave, false)) << "continued with the terminal cooked";
    type(&s, "k");
    EXPECT_TRUE(wait_for_reports(&s, 1)) << s.text;
    type(&s, "\x1d");
    EXPECT_EQ(finish(&s) & ~2, 0) << s.text;
    expect_restored(&s);
    close_session(&s);
    expect_keys(dir + "/t.vcd", s.text, { { 0xBF, 'k' } });
}
