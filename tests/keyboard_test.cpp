// SPDX-License-Identifier: GPL-2.0-or-later
// --keyboard through the built binary, its standard input a pseudo-terminal
// that the test types into; the keys are read back from the trace. Every run
// records: none reaches a real port.
#include "tests/run_pulvane.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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
    type(&s, "\x1d");
    EXPECT_EQ(finish(&s) & ~2, 0) << "0, or 2 for a frame made late" << s.text;
    expect_restored(&s);
    close_session(&s);

    std::vector<std::pair<int, int>> want = { { 0xBF, 'a' }, { 0xBF, 'b' }, { 0x3F, 0x1E }, { 0x3F, 0x71 },
                                              { 0xBE, 0x03 }, { 0xBF, 0xB1 } };
    for (char c : paste)
        want.push_back({ 0xBF, (uint8_t)c });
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
    type(&s, "x\x1d");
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
