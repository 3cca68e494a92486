// SPDX-License-Identifier: GPL-2.0-or-later
// Typing in a listing through the built binary: UTF-8 files, standard input,
// the pauses, the live status on a terminal, and a core left idle between
// keys. Every run records to a trace; none reaches a real port.
#include "sender/feed_file.h"
#include "sender/duration.h"
#include "tests/run_pulvane.h"
#include "tests/sjis.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static std::string write_file(const std::string &dir, const std::string &bytes)
{
    std::string file = dir + "/prog.bas";
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

// The codes on the trace's line, frame by frame (frame_word; with the run's
// report, words_sent: a frame made late is read from its report line).
// Every frame must be whole (36 edges).
static std::string codes_on(const std::string &trace, std::vector<key> *keys = nullptr, const std::string &out = "")
{
    std::vector<uint64_t> edges = line_edges(read_vcd(trace));
    EXPECT_EQ(edges.size() % 36, 0u) << "a frame cut short";
    std::vector<uint32_t> words = words_sent(trace, out);
    std::string codes;
    for (size_t f = 0; f + 36 <= edges.size(); f += 36) {
        int word = (int)words[f / 36];
        EXPECT_EQ(word >> 8, 0xBF);
        codes.push_back((char)(word & 0xFF));
        if (keys)
            keys->push_back({ (uint8_t)(word >> 8), (uint8_t)word, edges[f], edges[f + 35] });
    }
    return codes;
}

// Runs pulvane with standard input fed from a pipe by a child that writes
// input and closes it.
static int run_with_input_once(const std::string &trace, const std::vector<std::string> &args,
                               const std::string &input, std::string *out)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t writer = fork();
    if (writer == 0) {
        close(p[0]);
        signal(SIGPIPE, SIG_IGN); // pulvane may stop reading first
        for (size_t at = 0; at < input.size();) {
            ssize_t n = write(p[1], input.data() + at, input.size() - at);
            if (n <= 0)
                _exit(0);
            at += (size_t)n;
        }
        _exit(0);
    }
    close(p[1]);
    int fd;
    int pid = start_pulvane_fds(trace, args, p[0], -1, &fd);
    close(p[0]);
    int status = finish_pulvane(pid, fd, out);
    waitpid(writer, nullptr, 0);
    return status;
}

// The same, made again while the machine made a frame late.
static int run_with_input(const std::string &trace, const std::vector<std::string> &args, const std::string &input,
                          std::string *out)
{
    int status = -1;
    for (int attempt = 0; attempt < RUN_ATTEMPTS; attempt++) {
        if (attempt)
            before_next_attempt(attempt);
        out->clear();
        status = run_with_input_once(trace, args, input, out);
        if (!made_late(*out))
            break;
    }
    return status;
}

static std::string report(uint8_t ascii)
{
    char buf[64];
    snprintf(buf, sizeof buf, "X1 KEY TX CTRL=0xBF , ASCII=0x%02X('%c'):", ascii, ascii >= 0x20 ? ascii : '.');
    return buf;
}

// The report lines without their OK!/NG! ends.
static std::string heads(const std::string &out)
{
    return std::regex_replace(out, std::regex(R"((OK!|NG! \(edge [0-9]+ late by [0-9]+ us\))\n)"), "|");
}

TEST(Listing, Utf8FileIsTypedAsX1Keys)
{
    std::string dir = make_tmpdir();
    // A byte-order mark, full-width and half-width kana, hiragana, a yen sign.
    std::string file = write_file(dir, "\xef\xbb\xbf" "1 ?\"ゲームｵｰﾊﾞｰ\u00a5\"\r\n2 'がぱ\n");
    const std::string want = "1 ?\"\xb9\xde\xb0\xd1\xb5\xb0\xca\xde\xb0\x5c\"\r2 '\xb6\xde\xca\xdf\r";
    std::string out;
    // The characters and their order are what counts here, whatever a busy
    // machine did to a frame's timing.
    int status = run_pulvane(dir + "/t.vcd", { "--encoding=utf-8", "--pause=1", "-f" + file }, &out);
    ASSERT_EQ(status_if_on_time(status, out), 0) << out;
    EXPECT_EQ(codes_on(dir + "/t.vcd", nullptr, out), want);
    std::string lines;
    for (char c : want)
        lines += report((uint8_t)c) + "|";
    EXPECT_EQ(heads(as_if_on_time(out)), lines);

    // Raw, the default, sends the same file byte by byte.
    status = run_pulvane(dir + "/raw.vcd", { "--pause=1", "-f" + file }, &out);
    ASSERT_EQ(status_if_on_time(status, out), 0) << out;
    EXPECT_EQ(codes_on(dir + "/raw.vcd", nullptr, out).substr(0, 4), "\xef\xbb\xbf" "1");
}

// A listing that cannot be typed whole is not typed at all.
TEST(Listing, Utf8FaultIsNamedAndNothingIsSent)
{
    const struct {
        const char *name, *text, *message;
    } cases[] = {
        { "kanji", "10 PRINT 1\n20 PRINT \"漢字\"\n", ":2:11: U+6F22 has no X1 code\n" },
        { "emoji", "\U0001F600", ":1:1: U+1F600 has no X1 code\n" },
        { "invalid UTF-8", "10 A\n20 \xc3(\n", ":2:4: byte 0xC3 is not UTF-8\n" },
        { "surrogate", "\xed\xa0\x80", ":1:1: byte 0xED is not UTF-8\n" },
        { "the last character", "10 A\n20 B\n30 C\xe2\x82\xac", ":3:5: U+20AC has no X1 code\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_tmpdir();
        std::string file = write_file(dir, c.text);
        std::string out;
        EXPECT_EQ(run_pulvane(dir + "/t.vcd", { "--encoding=utf-8", "-f" + file }, &out), 255);
        EXPECT_EQ(out, file + c.message);
        EXPECT_EQ(codes_on(dir + "/t.vcd"), "");
    }
}

// A listing kept in Shift_JIS, as old ones are: its half-width kana as
// themselves, its full-width characters folded as from UTF-8.
TEST(Listing, ShiftJisFileIsTypedAsX1Keys)
{
    std::string dir = make_tmpdir();
    std::string file = write_file(dir, sjis("1 ?\"ゲーム\"\r\n2 'がぱ") + "\xb5\xb0\xca\xde\n");
    const std::string want = "1 ?\"\xb9\xde\xb0\xd1\"\r2 '\xb6\xde\xca\xdf\xb5\xb0\xca\xde\r";
    std::string out;
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", { "--encoding=shift-jis", "--pause=1", "-f" + file }, &out), 0) << out;
    EXPECT_EQ(codes_on(dir + "/t.vcd"), want);
    std::string lines;
    for (char c : want)
        lines += report((uint8_t)c) + "|";
    EXPECT_EQ(heads(out), lines);
}

// A stopped listing says where it stopped and how to resume it; resumed
// with that, the rest of it goes out, from the start of the line that was
// cut.
TEST(Listing, AStopNamesTheLineThatResumesTheListing)
{
    std::string dir = make_tmpdir();
    std::string file = write_file(dir, "10 A\n20 B\n30 C\n");
    const struct {
        size_t keys; // the report lines before the stop
        std::string last;
        std::string rest; // what --from-line sends
    } cases[] = {
        { 7, "Stopped in line 2 of " + file + ": clear that line on the X1, then resume with --from-line=2\n",
          "20 B\r30 C\r" },
        { 5, "Stopped after line 1 of " + file + ": resume with --from-line=2\n", "20 B\r30 C\r" },
        { 11, "Stopped in line 3 of " + file + ": clear that line on the X1, then resume with --from-line=3\n",
          "30 C\r" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        std::string out;
        size_t lines = 0;
        int status = -1;
        // The stop must land in the rest after key c.keys: a run that a busy
        // machine held past it is made again.
        for (int attempt = 0; attempt < RUN_ATTEMPTS; attempt++) {
            if (attempt)
                before_next_attempt(attempt);
            int fd;
            int pid = start_pulvane(dir + "/t.vcd", { "--pause=400", "-f" + file }, &fd);
            out.clear();
            char buf[256];
            ssize_t n = 1;
            while (n > 0 && (size_t)std::count(out.begin(), out.end(), '\n') < c.keys)
                if ((n = read(fd, buf, sizeof buf)) > 0)
                    out.append(buf, (size_t)n);
            kill(pid, SIGINT);
            status = finish_pulvane(pid, fd, &out);
            lines = (size_t)std::count(out.begin(), out.end(), '\n');
            if (!made_late(out) && lines == c.keys + 1)
                break;
        }
        EXPECT_EQ(status, 256 + SIGINT);
        ASSERT_EQ(lines, c.keys + 1) << out;
        EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.last);

        std::string resume = c.last.substr(c.last.find("--from-line="));
        resume.pop_back();
        ASSERT_EQ(run_pulvane(dir + "/t2.vcd", { "--pause=1", resume, "-f" + file }, &out), 0) << out;
        EXPECT_EQ(codes_on(dir + "/t2.vcd"), c.rest);
    }
}

TEST(Listing, StandardInputFromAPipe)
{
    const struct {
        const char *name;
        std::string input;
        const char *encoding;
        int status;
        std::string codes, out;
    } cases[] = {
        { "raw", "AB\r\nC", "--encoding=raw", 0, "AB\rC", "" },
        { "utf-8", "ｱｲ\n", "--encoding=utf-8", 0, "\xb1\xb2\r", "" },
        { "utf-8 fault", "A\n漢", "--encoding=utf-8", 255, "", "<stdin>:2:1: U+6F22 has no X1 code\n" },
        { "utf-8 at the limit", std::string(FEED_UTF8_MAX - 1, '\r') + "A", "--encoding=utf-8", 0, "A", "" },
        { "utf-8 over the limit", std::string(FEED_UTF8_MAX + 1, 'A'), "--encoding=utf-8", 255, "",
          "<stdin> is larger than 1024 KiB: --encoding=utf-8 reads it whole first; split it or send it raw\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_tmpdir();
        std::string out;
        int status = run_with_input(dir + "/t.vcd", { c.encoding, "--pause=1", "-f-" }, c.input, &out);
        EXPECT_EQ(c.status == 0 ? status & ~2 : status, c.status) << "0 may be 2 for a frame made late";
        EXPECT_EQ(codes_on(dir + "/t.vcd"), c.codes);
        if (c.status == 0) {
            std::string lines;
            for (char k : c.codes)
                lines += report((uint8_t)k) + "|";
            EXPECT_EQ(heads(out), lines);
        } else {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(Listing, BadOptionValuesAreNamed)
{
    const struct {
        const char *arg, *message;
    } cases[] = {
        { "--pause=0", "Bad value '0' for --pause: give 1 to 10000 (ms)\n" },
        { "--pause=10001", "Bad value '10001' for --pause: give 1 to 10000 (ms)\n" },
        { "--pause=99999999999999999999", "Bad value '99999999999999999999' for --pause: give 1 to 10000 (ms)\n" },
        { "--pause=", "Bad value '' for --pause: give 1 to 10000 (ms)\n" },
        { "--pause=5ms", "Bad value '5ms' for --pause: give 1 to 10000 (ms)\n" },
        { "--line-pause=-1", "Bad value '-1' for --line-pause: give 0 to 10000 (ms)\n" },
        { "--max-late=0", "Bad value '0' for --max-late: give 1 to 500 (us)\n" },
        { "--max-late=501", "Bad value '501' for --max-late: give 1 to 500 (us)\n" },
        { "--encoding=latin-1", "Bad value 'latin-1' for --encoding: give raw, utf-8 or shift-jis\n" },
        // The message stays one line, and short, whatever the value holds.
        { "--max-late=2\n5", "Bad value '2\\x0A5' for --max-late: give 1 to 500 (us)\n" },
        { "--encoding=\x1b[2Jutf-8", "Bad value '\\x1B[2Jutf-8' for --encoding: give raw, utf-8 or shift-jis\n" },
        { "--pause=123456789012345678901234567890123456789012345",
          "Bad value '1234567890123456789012345678901234567890' for --pause: give 1 to 10000 (ms)\n" },
    };
    for (const auto &c : cases) {
        std::string dir = make_tmpdir();
        std::string out;
        EXPECT_EQ(run_pulvane(dir + "/t.vcd", { c.arg, "-c41" }, &out), 255) << c.arg;
        EXPECT_EQ(out, c.message);
        EXPECT_FALSE(std::ifstream(dir + "/t.vcd")) << "refused before the port is opened";
    }
    // The bounds themselves are taken.
    std::string dir = make_tmpdir();
    std::string out;
    EXPECT_EQ(run_pulvane(dir + "/t.vcd", { "--pause=10000", "--pause=1", "--line-pause=0", "--max-late=500", "-c41" },
                          &out),
              0);
    EXPECT_EQ(run_pulvane(dir + "/t.vcd", { "--max-late=1", "-c41" }, &out) & ~2, 0) << "OK, or NG at 1 us";
}

static uint64_t boottime_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
}

// The rests measured on the trace, and the whole run on a clock the rests do
// not use.
TEST(Listing, PauseAfterEveryKeyAndMoreAfterReturn)
{
    std::string dir = make_tmpdir();
    std::string file = write_file(dir, "AB\nC");
    std::string out;
    std::vector<key> keys;
    uint64_t wall = 0;
    int status = -1;
    std::string codes;
    // A process that wakes on a busy CPU may start late, so the bounds are
    // wide: wide enough, still, that the line pause after A or B, or a pause
    // left out after RETURN, would show. A run that a busy machine kept past
    // them all the same is made again.
    const uint64_t rest[] = { 20000, 20000, 1020000 }, slack = 900000;
    in_bounds_on_some_attempt([&] {
        uint64_t t0 = boottime_us();
        status = run_pulvane(dir + "/t.vcd", { "--pause=20", "--line-pause=1000", "-f" + file }, &out);
        wall = boottime_us() - t0;
        keys.clear();
        codes = codes_on(dir + "/t.vcd", &keys);
        for (size_t i = 0; i + 1 < keys.size() && i < 3; i++)
            if (keys[i + 1].start - keys[i].end >= rest[i] + slack)
                return false;
        return true;
    });
    ASSERT_EQ(status, 0);
    ASSERT_EQ(codes, "AB\rC");
    for (size_t i = 0; i + 1 < keys.size(); i++) {
        uint64_t gap = keys[i + 1].start - keys[i].end;
        EXPECT_GE(gap, rest[i] - 1) << "after key " << i + 1;
        EXPECT_LT(gap, rest[i] + slack) << "after key " << i + 1;
    }
    // The calibration, the settle, four frames and four rests at the least.
    EXPECT_GE(wall, 298000 + 100000 + 4 * 18000 + 1080000u);
}

// A stop ends even a ten-second rest at once.
TEST(Listing, StopEndsALongPause)
{
    std::string dir = make_tmpdir();
    std::string file = write_file(dir, "AB");
    std::string out;
    int status = -1;
    uint64_t took = 0;
    // A frame the machine made late, or a stop that a busy machine answered
    // late, makes the run again.
    in_bounds_on_some_attempt([&] {
        int fd;
        int pid = start_pulvane(dir + "/t.vcd", { "--pause=10000", "-f" + file }, &fd);
        out.clear();
        char buf[256];
        // Wait for the first report line, then for its rest to have begun.
        ssize_t n = 1;
        while (n > 0 && out.find('\n') == std::string::npos)
            if ((n = read(fd, buf, sizeof buf)) > 0)
                out.append(buf, (size_t)n);
        usleep(200000);
        uint64_t t0 = boottime_us();
        kill(pid, SIGTERM);
        status = finish_pulvane(pid, fd, &out);
        took = boottime_us() - t0;
        return !made_late(out) && took < 1500000u;
    });
    EXPECT_NE(out.find('\n'), std::string::npos) << out;
    EXPECT_LT(took, 1500000u);
    EXPECT_EQ(status, 256 + SIGTERM);
    EXPECT_EQ(codes_on(dir + "/t.vcd"), "A");
}

// Standard error on a pseudo-terminal: the status is drawn below the report
// lines, erased before each, and gone at the end; standard output never sees it.
TEST(Listing, StatusLineOnATerminalOnly)
{
    std::string dir = make_tmpdir();
    std::string file = write_file(dir, "AB\nC");
    std::string out, err;
    int fd, pid;
    for (int attempt = 0; attempt < RUN_ATTEMPTS; attempt++) {
        if (attempt)
            before_next_attempt(attempt);
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        pid = start_pulvane_fds(dir + "/t.vcd", { "--pause=1", "-f" + file }, -1, slave, &fd);
        close(slave);
        out.clear();
        err.clear();
        ASSERT_LT(finish_pulvane(pid, fd, &out) & ~2, 1);
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0) // EIO once the child is gone
            err.append(buf, (size_t)n);
        close(master);
        if (!made_late(out))
            break;
    }

    EXPECT_EQ(heads(out), report('A') + "|" + report('B') + "|" + report(0x0D) + "|" + report('C') + "|");
    EXPECT_EQ(out.find('\033'), std::string::npos);
    const std::string t = R"(  0:0[0-9] elapsed  0:0[0-9] left\x1b\[K)";
    std::regex want(std::string(R"(\r1/4 keys  line 1/2  25%)") + t + R"(\r\x1b\[K)" +
                    R"(\r2/4 keys  line 1/2  50%)" + t + R"(\r\x1b\[K)" + R"(\r3/4 keys  line 2/2  75%)" + t +
                    R"(\r\x1b\[K)" + R"(\r4/4 keys  line 2/2  100%)" + t + R"(\r\x1b\[K)");
    EXPECT_TRUE(std::regex_match(err, want)) << err;

    // Standard error a file: nothing at all.
    std::string errfile = dir + "/err.txt";
    int efd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid = start_pulvane_fds(dir + "/t2.vcd", { "--pause=1", "-f" + file }, -1, efd, &fd);
    close(efd);
    EXPECT_LT(finish_pulvane(pid, fd, &out) & ~2, 1);
    std::ifstream e(errfile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(e), {}), "");
}

// What a run draws on a terminal of the given width as its standard error,
// standard input from in_fd (-1: none).
static std::string status_on_terminal(const std::string &trace, const std::vector<std::string> &args, int in_fd,
                                      unsigned short columns, std::string *out)
{
    int master, slave;
    struct winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        return "<no pty>";
    int fd;
    int pid = start_pulvane_fds(trace, args, in_fd, slave, &fd);
    close(slave);
    out->clear();
    finish_pulvane(pid, fd, out);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) // EIO once the child is gone
        err.append(buf, (size_t)n);
    close(master);
    return err;
}

// On a narrow terminal the status is cut short of the last column, so that
// it never wraps; from a pipe it counts the lines that went by; a raw
// listing that is really UTF-8 gets a note above it. Standard output stays
// the report lines alone.
TEST(Listing, StatusFitsTheTerminalAndNotesAUtf8Listing)
{
    std::string dir = make_tmpdir();
    std::string file = write_file(dir, "10 \xe3\x82\xa2\n20 B\n");
    std::string out;
    std::string err = status_on_terminal(dir + "/t.vcd", { "--pause=1", "-f" + file }, -1, 24, &out);
    EXPECT_EQ(out.find("characters beyond ASCII"), std::string::npos) << "the note went to standard output";
    const std::string note = file + " is UTF-8 with characters beyond ASCII, and its bytes go out as they are: give "
                                    "--encoding=utf-8 to type its characters as X1 keys\r\n"; // the terminal adds the \r
    ASSERT_EQ(err.substr(0, note.size()), note);
    size_t draws = 0;
    for (size_t at = note.size(); (at = err.find('\r', at)) != std::string::npos; at++) {
        size_t end = err.find("\033[K", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at - 1, 23u) << err.substr(at + 1, end - at - 1);
        draws += end > at + 1;
    }
    EXPECT_EQ(draws, 12u);
    EXPECT_NE(err.find("\r12/12 keys  line 2/2  1\033[K"), std::string::npos) << err;

    // Read from a pipe: no totals, but the lines are counted as they pass.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "A\nB\nC", 5), 5);
    close(p[1]);
    err = status_on_terminal(dir + "/t2.vcd", { "--pause=1", "-f-" }, p[0], 80, &out);
    close(p[0]);
    const std::string t = R"(  0:0[0-9] elapsed\x1b\[K\r\x1b\[K)";
    std::regex want(std::string(R"(\r1 keys  line 1)") + t + R"(\r2 keys  line 2)" + t + R"(\r3 keys  line 2)" + t +
                    R"(\r4 keys  line 3)" + t + R"(\r5 keys  line 3)" + t);
    EXPECT_TRUE(std::regex_match(err, want)) << err;
    EXPECT_EQ(codes_on(dir + "/t2.vcd"), "A\rB\rC");
}

// The remaining time comes from the frames' and rests' lengths, right from
// the first key.
TEST(Listing, KeyTimeIsTheFrameAndItsRest)
{
    struct settings st;
    settings_init(&st);
    EXPECT_EQ(key_duration_usec(&st, 'A'), 26950u + 100000); // 0xBF41: nine ones
    EXPECT_EQ(key_duration_usec(&st, 0x00), 5950u + 12000 + 7000 + 100000);
    st.pause_ms = 5;
    st.line_pause_ms = 300;
    st.ctrl_code = 0x00;
    EXPECT_EQ(key_duration_usec(&st, 0x0D), 5950u + 12000 + 3000 + 305000);
}

// A rest is one sleep to its deadline, not a string of short naps: over two
// rests of a second the process gives up the CPU of its own accord a handful
// of times (the settle delay, each rest, a write now and then), where naps of
// a millisecond would make it thousands.
TEST(Listing, ARestOfASecondWakesAHandfulOfTimes)
{
    std::string dir = make_tmpdir();
    std::string file = write_file(dir, "AB");
    int fd;
    int pid = start_pulvane(dir + "/t.vcd", { "--pause=1000", "-f" + file }, &fd);
    std::string out;
    struct rusage ru;
    ASSERT_EQ(finish_pulvane_usage(pid, fd, &out, &ru) & ~2, 0) << out;
    EXPECT_LT(ru.ru_nvcsw, 100) << "voluntary context switches in 2 s of rests";
    EXPECT_EQ(codes_on(dir + "/t.vcd"), "AB");
}

// Between frames the process sleeps: a file feed uses a fraction of one core.
TEST(Listing, RestsLeaveTheCoreIdle)
{
    std::string dir = make_tmpdir();
    std::string file = write_file(dir, std::string(20, 'A'));
    std::string out;
    struct rusage ru;
    double wall = 0;
    for (int attempt = 0; attempt < RUN_ATTEMPTS; attempt++) {
        if (attempt)
            before_next_attempt(attempt);
        int fd;
        uint64_t t0 = boottime_us();
        int pid = start_pulvane(dir + "/t.vcd", { "-f" + file }, &fd);
        out.clear();
        ASSERT_EQ(finish_pulvane_usage(pid, fd, &out, &ru) & ~2, 0);
        wall = (double)(boottime_us() - t0);
        if (!made_late(out))
            break;
    }
    double cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    // 0.35 s of calibration and 20 frames of 27 ms spin; 2.1 s of rests do not.
    EXPECT_LT(cpu / wall, 0.5) << cpu << " us of CPU in " << wall << " us";
    EXPECT_EQ(codes_on(dir + "/t.vcd"), std::string(20, 'A'));
}

// --text types a string as a key file would: its \n a RETURN, in UTF-8 when
// asked, refused whole at a character with no key.
TEST(Listing, TextIsTypedAsAKeyFileWould)
{
    std::string dir = make_tmpdir();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string keys; // what the trace carries
        std::string out;  // "" when only the report lines
    } cases[] = {
        { { "--text=10 A\\n20 B" }, 0, "10 A\r20 B", "" },
        { { "--encoding=utf-8", "--text", "\xef\xbd\xb1\xe3\x82\xac" }, 0, "\xb1\xb6\xde", "" },
        { { "--encoding=utf-8", "--text=A\xe2\x82\xac" }, 255, "", "--text:1:2: U+20AC has no X1 code\n" },
        { { "--text=" }, 0, "", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.push_back("--pause=1");
        std::string out;
        EXPECT_EQ(run_pulvane(dir + "/t.vcd", args, &out), c.status) << out;
        if (c.status == 0) {
            EXPECT_EQ(codes_on(dir + "/t.vcd"), c.keys);
            std::string lines;
            for (char k : c.keys)
                lines += report((uint8_t)k) + "|";
            EXPECT_EQ(heads(out), lines);
        } else {
            EXPECT_EQ(out, c.out);
        }
        unlink((dir + "/t.vcd").c_str());
    }
}

// --check reads a listing as a run would and sends nothing: every character
// with no X1 key by line and column, not only the first, or what sending it
// takes; no trace is written, for no line is touched.
TEST(Listing, CheckListsEveryFaultOrWhatSendingTakes)
{
    std::string dir = make_tmpdir();
    std::string bad = write_file(dir, "10 PRINT \"\xe2\x82\xac\"\r\n20 GOTO \xe6\xbc\xa2\n30 \xff\n");
    std::string good = dir + "/good.txt";
    std::ofstream(good) << "10 PRINT \"A\"\n20 GOTO 10\n";
    std::string sjis_bad = dir + "/sjis.txt";
    std::ofstream(sjis_bad) << sjis("10 PRINT \"漢\"\n") + "\x82";
    // Raw, but valid UTF-8 beyond ASCII: what --encoding=utf-8 would give.
    std::string kana = dir + "/kana.bas", euro = dir + "/euro.bas", binary = dir + "/a.out";
    std::ofstream(kana) << "10 PRINT \"\xe3\x82\xa2\"\n";
    std::ofstream(euro) << "10 PRINT \"\xe2\x82\xac\xe2\x82\xac\"\n";
    std::ofstream(binary) << std::string("A\x01\tB\r\n\x00\x02\x03\x04\x1a\x05", 13);
    const std::string utf8 = " looks like UTF-8 beyond ASCII, whose bytes go out as they are; with --encoding=utf-8: ";
    const std::string control = " goes out as a key: is this a text file?\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        { { "--check", "--encoding=utf-8", "-f" + bad }, 255,
          bad + ":1:11: U+20AC has no X1 code\n" + bad + ":2:9: U+6F22 has no X1 code\n" + bad +
              ":3:4: byte 0xFF is not UTF-8\n" + bad + ": 3 characters with no X1 key; nothing was sent\n" },
        // 24 keys of about 130 ms each.
        { { "--check", "--file", good }, 0, good + ": 24 keys on 2 lines, 0:03 to send\n" },
        { { "--check", "--encoding=utf-8", "--pause=1000", "-f" + good }, 0, good + ": 24 keys on 2 lines, 0:25 to send\n" },
        { { "--check", "--text=RUN\\n" }, 0, "--text: 4 keys on 1 line, 0:01 to send\n" },
        { { "--check", "-f" + dir + "/none.txt" }, 255, "Can't open file '" + dir + "/none.txt'\n" },
        // From a line on: its keys alone, of all the lines.
        { { "--check", "--from-line=2", "-f" + good }, 0, good + ": 11 keys on 2 lines, 0:01 to send\n" },
        { { "--check", "--from-line", "3", "-f" + good }, 255,
          good + " has 2 lines: --from-line=3 is past its end; nothing was sent\n" },
        { { "--check", "--encoding=shift-jis", "-f" + sjis_bad }, 255,
          sjis_bad + ":1:11: Shift_JIS 0x8ABF has no X1 code\n" + sjis_bad + ":2:1: byte 0x82 is not Shift_JIS\n" +
              sjis_bad + ": 2 characters with no X1 key; nothing was sent\n" },
        { { "--check", "-c41" }, 255, "--check reads a listing and sends nothing: give it -fFILE, --file FILE or --text, alone\n" },
        { { "--check", "-f" + kana }, 0,
          kana + utf8 + "13 keys on 1 line, 0:02 to send\n" + kana + ": 15 keys on 1 line, 0:02 to send\n" },
        { { "--check", "-f" + euro }, 0,
          euro + utf8 + "2 characters with no X1 key, the first at line 1, column 11 (U+20AC)\n" + euro +
              ": 18 keys on 1 line, 0:02 to send\n" },
        // TAB, CR and LF are a listing's; the bytes after a Ctrl-Z are not sent.
        { { "--check", "-f" + binary }, 0,
          binary + ":1:2: control byte 0x01" + control + binary + ":2:1: control byte 0x00" + control + binary +
              ":2:2: control byte 0x02" + control + binary + ": 2 control bytes more\n" + binary +
              ": 9 keys on 2 lines, 0:01 to send\n" },
        // Hours as the status line gives them.
        { { "--check", "--pause=10000", "--text=" + std::string(400, 'A') }, 0,
          "--text: 400 keys on 1 line, 1:06:51 to send\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::string out;
        EXPECT_EQ(run_pulvane(dir + "/t.vcd", c.args, &out), c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_NE(access((dir + "/t.vcd").c_str(), F_OK), 0) << "a line was touched";
    }
}

// After the usage text an unknown option is named in English on a terminal's
// standard error; standard output keeps the usage text alone, and a bad
// value of a known option (the usage text's own case) gets no note.
TEST(Usage, AnUnknownOptionIsNamedOnATerminal)
{
    std::string dir = make_tmpdir();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        { { "--bogus", "-c41" }, "pulvane: --bogus is no option of pulvane; pulvane --help lists them\r\n" },
        { { "-x", "-c41" }, "pulvane: -x is no option of pulvane; pulvane --help lists them\r\n" },
        { { "--pause" }, "" },
        { { "-czz" }, "" },
        { {}, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no option" : c.args[0]);
        std::string out;
        EXPECT_EQ(status_on_terminal(dir + "/t.vcd", c.args, -1, 80, &out), c.err);
        if (c.args.empty() || c.args[0] != "--pause") {
            EXPECT_EQ(out.compare(0, 16, "  use pulvane [o"), 0) << out;
        }
    }
}
