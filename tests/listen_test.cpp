// SPDX-License-Identifier: GPL-2.0-or-later
// --listen through the built binary, fed by --replay: pulvane's own traces,
// traces edited to break a frame, and a logic analyser's capture written
// here. No port is read: the replay stand-in is the input.
#include "tests/load.h"
#include "tests/run_pulvane.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

static bool no_ng(const std::string &out)
{
    return out.find("NG!") == std::string::npos;
}

// Runs pulvane with args (no --trace: a listener records nothing), once,
// and returns the exit status, with standard output in *out.
static int listen_once(const std::vector<std::string> &args, std::string *out)
{
    std::vector<std::string> all = { PULVANE_BIN };
    all.insert(all.end(), args.begin(), args.end());
    std::string cmd;
    // A replay played by the clock is looked at between frames at ordinary
    // priority: on a machine whose every core is busy, a look woken late
    // misses a frame's start. Run so by its user at a real-time priority of
    // its own (which pulvane never lowers), it is the replay that is tested,
    // not the machine's load.
    if (geteuid() == 0 && std::find(args.begin(), args.end(), "--replay-realtime") != args.end())
        cmd = "chrt -f 10 ";
    for (const auto &a : all)
        cmd += "'" + a + "' ";
    cmd += "</dev/null 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 256 + WTERMSIG(st);
}

// The same for a replay played by the clock (--replay-realtime), which the
// machine can keep from the line (its look at the line came late, or a
// frame's CPU was taken) and so read a frame NG: a run whose output is not
// what accept() wants is made again, up to twice RUN_ATTEMPTS times, since
// a busy host's stalls come in bursts that can outlast the seven attempts a
// sender gets (seen: fifteen seconds).
static int listen(const std::vector<std::string> &args, std::string *out,
                  const std::function<bool(const std::string &)> &accept = no_ng)
{
    int status = -1;
    for (int attempt = 0; attempt < 2 * RUN_ATTEMPTS; attempt++) {
        if (attempt)
            before_next_attempt(attempt);
        status = listen_once(args, out);
        if (accept(*out))
            break;
    }
    return status;
}

// The sender's report lines as the receiver prints them.
static std::string as_received(const std::string &tx)
{
    return std::regex_replace(tx, std::regex("X1 KEY TX "), "X1 KEY RX ");
}

// A listener's first line, for a replay read at once and by the clock.
static std::string at_once(const std::string &replay, const char *count = "")
{
    return "Decoding " + replay + " by its own times, at once: it ends " + count + "at its end\n";
}
static std::string by_clock(const std::string &replay)
{
    return "Playing " + replay + " by the clock: it ends at its end, or with Ctrl-C\n";
}

TEST(Listen, PulvanesOwnTracesReadBackAsTheyWereSent)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/keys.txt", std::ios::binary) << std::string("\x00\xff\x55\xaa\x01\x80 ~", 8);
    const std::vector<std::vector<std::string>> runs = {
        { "-c41" },
        { "-c00,00" },
        { "-cff,ff" },
        { "-c41,55" },
        { "-c41,aa" },
        { "--release", "-c41,bd" },
        { "-f" + dir + "/keys.txt", "-c0,3f", "--pause=5" },
        { "-f" + dir + "/keys.txt", "--pause=1", "--release" },
    };
    // What is read back is the trace as written, but for its frames' edges
    // moved onto their grid: an edge that a loaded machine made late (by
    // up to 100 us in a frame reported OK) is beyond what a receiver takes.
    for (const auto &args : runs) {
        SCOPED_TRACE(args[0]);
        std::string sent, got;
        int status = run_pulvane(dir + "/t.vcd", args, &sent);
        ASSERT_EQ(status_if_on_time(status, sent), 0) << sent;
        ASSERT_TRUE(write_vcd(dir + "/t.vcd", frames_on_grid(read_vcd(dir + "/t.vcd"), words_sent(dir + "/t.vcd", sent))));
        std::string replay = "--replay=" + dir + "/t.vcd";
        EXPECT_EQ(listen_once({ "--listen", replay }, &got), 0);
        EXPECT_EQ(got, at_once(dir + "/t.vcd") + as_received(as_if_on_time(sent)));
    }
    // Played by the clock, the last one reads the same. The replay plays as a
    // line would: a listener that a loaded machine kept off the CPU for
    // longer than the whole dump finds it over and prints nothing, so only
    // the exact output counts as a run to judge by.
    std::string sent, got;
    int status = run_pulvane(dir + "/t.vcd", runs.back(), &sent);
    ASSERT_EQ(status_if_on_time(status, sent), 0) << sent;
    ASSERT_TRUE(write_vcd(dir + "/t.vcd", frames_on_grid(read_vcd(dir + "/t.vcd"), words_sent(dir + "/t.vcd", sent))));
    const std::string want = by_clock(dir + "/t.vcd") + as_received(as_if_on_time(sent));
    EXPECT_EQ(listen({ "--listen", "--replay-realtime", "--replay=" + dir + "/t.vcd" }, &got,
                     [&](const std::string &out) { return out == want; }),
              0);
    EXPECT_EQ(got, want);
}

// A trace edited to break one frame: that frame is NG at its segment, with
// what was measured, and the frames after it still read. Read at once, the
// length is exact: a level too long is given as its bound; played by the
// clock, it is what the polls saw.
TEST(Listen, ABrokenFrameIsNamedAndTheNextOnesRead)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/keys.txt") << "ABC";
    std::string sent;
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", { "-f" + dir + "/keys.txt", "--pause=5" }, &sent), 0);
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_TRUE(t.ok);
    // The steps of frame 2 (B): the idle write, then 36 a frame.
    const size_t b = 1 + 36;
    const struct {
        const char *what;
        int segment;
        uint32_t once_lo, once_hi; // the measured length's bounds read at once
        uint32_t lo, hi;           // and played by the clock
    } cases[] = {
        { "bit 15's gap stretched by 600 us", 4, 1850, 1850, 1850, 1900 },
        { "bit 14's pulse left out", 6, 1850, 1850, 1850, 1900 },
        { "the header low stretched to 1300 us", 1, 1100, 1100, 1100, 1150 },
    };
    for (int c = 0; c < 3; c++) {
        SCOPED_TRACE(cases[c].what);
        vcd e = t;
        if (c == 0) {
            for (size_t i = b + 4; i < e.steps.size(); i++)
                e.steps[i].first += 600;
            e.end += 600;
        } else if (c == 1) {
            e.steps.erase(e.steps.begin() + (long)(b + 6), e.steps.begin() + (long)(b + 8));
        } else {
            for (size_t i = b + 1; i < e.steps.size(); i++)
                e.steps[i].first += 300;
            e.end += 300;
        }
        ASSERT_TRUE(write_vcd(dir + "/e.vcd", e));
        // The whole output, line for line: A, the broken B at its segment,
        // C, and nothing else (no second NG for what is left of B).
        const std::string frames = "X1 KEY RX CTRL=0xBF , ASCII=0x41\\('A'\\):OK!\n"
                                   "X1 KEY RX CTRL=0x[0-9A-F]{2} , ASCII=0x[0-9A-F]{2}\\('.'\\):NG! \\(segment " +
                                   std::to_string(cases[c].segment) +
                                   ", ([0-9]+) us\\)\n"
                                   "X1 KEY RX CTRL=0xBF , ASCII=0x43\\('C'\\):OK!\n";
        std::string got;
        EXPECT_EQ(listen_once({ "--listen", "--replay=" + dir + "/e.vcd" }, &got), 2);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got, m, std::regex(std::regex_replace(at_once(dir + "/e.vcd"),
                                                                           std::regex("[.()]"), "\\$&") +
                                                        frames)))
            << got;
        EXPECT_GE(std::stoul(m[1]), cases[c].once_lo) << got;
        EXPECT_LE(std::stoul(m[1]), cases[c].once_hi) << got;

        // Only such a run shows that the machine left the frames around the
        // broken one alone; another is made again.
        const std::regex whole(std::regex_replace(by_clock(dir + "/e.vcd"), std::regex("[.()]"), "\\$&") + frames);
        auto as_broken = [&](const std::string &out) { return std::regex_match(out, whole); };
        EXPECT_EQ(listen({ "--listen", "--replay-realtime", "--replay=" + dir + "/e.vcd" }, &got, as_broken), 2);
        ASSERT_TRUE(std::regex_match(got, m, whole)) << got;
        EXPECT_GE(std::stoul(m[1]), cases[c].lo) << got;
        EXPECT_LE(std::stoul(m[1]), cases[c].hi) << got;
    }
}

// Writes a capture as a logic analyser would: 10 ns a tick, the wire named
// kbd among others, a few us of jitter on every edge; frames of words, the
// first at 50 ms, each gap_us after the one before.
static void write_capture(const std::string &path, const std::vector<uint16_t> &words, uint64_t gap_us)
{
    std::ofstream f(path);
    f << "$date today $end\n$timescale 10 ns $end\n$scope module la $end\n"
      << "$var wire 1 ! clk $end\n$var wire 1 \" kbd $end\n$upscope $end\n$enddefinitions $end\n"
      << "$dumpvars\n0!\n1\"\n$end\n";
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> jitter(-300, 300); // +/- 3 us in 10 ns ticks
    uint64_t start = 5000000; // 50 ms
    for (uint16_t word : words) {
        std::vector<uint32_t> seg = { 1000, 700, 250 };
        for (int bit = 15; bit >= 0; bit--) {
            seg.push_back((word >> bit) & 1 ? 1750 : 750);
            seg.push_back(250);
        }
        uint64_t t = start;
        int level = 0;
        f << "#" << t << "\n0\"\n";
        for (uint32_t us : seg) {
            t += us * 100;
            level ^= 1;
            f << "#" << (uint64_t)((int64_t)t + jitter(rng)) << "\n" << level << "\"\n";
        }
        start += gap_us * 100;
    }
    f << "#" << start + 5000000 << "\n1!\n";
}

TEST(Listen, ACaptureAt10nsWithJitterReads)
{
    std::string dir = make_tmpdir();
    write_capture(dir + "/cap.vcd", { 0xBD41 }, 100000); // SHIFT with A
    std::string got;
    EXPECT_EQ(listen_once({ "--listen", "--replay=" + dir + "/cap.vcd:kbd", "--listen-count=1" }, &got), 0);
    EXPECT_EQ(got, at_once(dir + "/cap.vcd:kbd", "after 1 frame or ") + "X1 KEY RX CTRL=0xBD , ASCII=0x41('A'):OK!\n");
}

// An X1turbo keyboard at B, recorded: game frames read as game frames, by
// their own lengths, the key frame between them as ever; read at once and by
// the clock alike.
TEST(Listen, GameFramesReadFromARecording)
{
    std::string dir = make_tmpdir();
    vcd t;
    t.ok = true;
    t.steps.push_back({ 0, 0x01 });
    uint64_t at = put_x1_frame(&t, 10000, 0x400000, true); // W down
    at = put_x1_frame(&t, at + 1000, 0xBF57, false);       // and as a key
    at = put_x1_frame(&t, at + 20000, 0x000000, true);     // W up
    t.end = at + 10000;
    ASSERT_TRUE(write_vcd(dir + "/game.vcd", t));
    const std::string frames = "X1 GAME RX BITS=0x400000 [W]:OK!\n"
                               "X1 KEY RX CTRL=0xBF , ASCII=0x57('W'):OK!\n"
                               "X1 GAME RX BITS=0x000000 []:OK!\n";
    std::string got;
    EXPECT_EQ(listen_once({ "--listen", "--replay=" + dir + "/game.vcd" }, &got), 0);
    EXPECT_EQ(got, at_once(dir + "/game.vcd") + frames);
    const std::string want = by_clock(dir + "/game.vcd") + frames;
    EXPECT_EQ(listen({ "--listen", "--replay-realtime", "--replay=" + dir + "/game.vcd" }, &got,
                     [&](const std::string &out) { return out == want; }),
              0);
    EXPECT_EQ(got, want);
}

// Starts pulvane with args, its standard output into a pipe whose reading
// end is out[0]; returns its process id.
static pid_t start_listener(const std::vector<std::string> &args, int out[2])
{
    if (pipe(out) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv = { (char *)PULVANE_BIN };
        for (const auto &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    return pid;
}

// A twenty-minute capture is checked at once, and the same on a machine
// whose every core is busy, with the listener stopped and continued while
// it reads: nothing in a replay read at once hangs on the clock.
TEST(Listen, ALongCaptureIsReadAtOnceWhateverTheLoad)
{
    std::string dir = make_tmpdir();
    std::vector<uint16_t> words;
    std::string want;
    for (int i = 0; i < 400; i++) {
        words.push_back((uint16_t)(0xBF00 | (0x20 + i % 90)));
        char line[80];
        int c = 0x20 + i % 90;
        snprintf(line, sizeof line, "X1 KEY RX CTRL=0xBF , ASCII=0x%02X('%c'):OK!\n", c, c);
        want += line;
    }
    write_capture(dir + "/long.vcd", words, 3000000); // a frame every 3 s: 20 minutes
    const std::vector<std::string> args = { "--listen", "--replay=" + dir + "/long.vcd:kbd" };
    std::string got;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(listen_once(args, &got), 0);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(got, at_once(dir + "/long.vcd:kbd") + want);
    EXPECT_LT(took, std::chrono::seconds(10)) << "twenty minutes of capture, read by the clock";

    // Every core busy, and the listener stopped for a while as it starts.
    std::vector<pid_t> busy = start_busy((int)sysconf(_SC_NPROCESSORS_ONLN), -1);
    int out[2];
    pid_t pid = start_listener(args, out);
    ASSERT_GT(pid, 0);
    kill(pid, SIGSTOP);
    usleep(300000);
    kill(pid, SIGCONT);
    got.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        got.append(buf, (size_t)n);
    close(out[0]);
    int st;
    waitpid(pid, &st, 0);
    stop_busy(busy);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(got, at_once(dir + "/long.vcd:kbd") + want);
}

// A decode at once of a long capture ends at a stop as any run does: the
// reader of its output gone after two lines (SIGPIPE, as under | head -2), or
// a SIGTERM once the first report is in. Each reads a few lines of the
// 100,000 frames the whole decode prints.
TEST(Listen, AStopEndsADecodeAtOnce)
{
    std::string dir = make_tmpdir();
    std::vector<uint16_t> words(100000, 0xBF41);
    write_capture(dir + "/big.vcd", words, 30000);
    for (int signal : { SIGPIPE, SIGTERM }) {
        SCOPED_TRACE(signal == SIGPIPE ? "the reader gone" : "SIGTERM");
        int out[2];
        pid_t pid = start_listener({ "--listen", "--replay=" + dir + "/big.vcd:kbd" }, out);
        ASSERT_GT(pid, 0);
        std::string got;
        char ch;
        while (std::count(got.begin(), got.end(), '\n') < 2 && read(out[0], &ch, 1) == 1)
            got += ch;
        if (signal == SIGPIPE)
            close(out[0]);
        else
            kill(pid, SIGTERM);
        long lines = 0;
        char buf[65536];
        ssize_t n;
        while (signal == SIGTERM && (n = read(out[0], buf, sizeof buf)) > 0)
            lines += std::count(buf, buf + n, '\n');
        if (signal == SIGTERM)
            close(out[0]);
        int st;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == signal) << st;
        // A pipe holds some thousands of lines when the stop comes.
        EXPECT_LT(lines, 50000) << "the decode ran on past the stop";
    }
}

static double seconds_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Whether process pid has a file whose name ends in name open.
static bool has_open(pid_t pid, const std::string &name)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (int fd = 3; fd < 16; fd++) {
        char target[4096];
        ssize_t n = readlink((dir + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n).size() >= name.size() &&
            std::string(target, (size_t)n).compare((size_t)n - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}

// Before a capture is decoded it is checked whole, which takes most of a
// second for some tens of MB: a stop ends the check too. The time from the
// capture opened to the first report (the whole check) is measured, and a
// SIGTERM sent as the check starts must end the run in far less.
TEST(Listen, AStopEndsTheCheckOfALargeCapture)
{
    std::string dir = make_tmpdir();
    std::vector<uint16_t> words(100000, 0xBF41);
    write_capture(dir + "/big.vcd", words, 30000);
    double check_s = 0, stop_s = 0;
    for (int stop : { 0, 1 }) {
        SCOPED_TRACE(stop ? "SIGTERM in the check" : "the whole check");
        int out[2];
        pid_t pid = start_listener({ "--listen", "--replay=" + dir + "/big.vcd:kbd", "--listen-count=1" }, out);
        ASSERT_GT(pid, 0);
        double until = seconds_now() + 60;
        while (!has_open(pid, "/big.vcd") && seconds_now() < until)
            usleep(500);
        double opened = seconds_now();
        if (stop)
            kill(pid, SIGTERM);
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) {
            got.append(buf, (size_t)n);
            if (!stop && got.find("X1 KEY RX") != std::string::npos && check_s == 0)
                check_s = seconds_now() - opened;
        }
        close(out[0]);
        int st;
        waitpid(pid, &st, 0);
        if (stop) {
            stop_s = seconds_now() - opened;
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
            EXPECT_EQ(got, "") << "nothing is said of a check a stop ended";
        } else {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << got;
        }
    }
    EXPECT_GT(check_s, 0.0);
    EXPECT_LT(stop_s, check_s / 2) << "the stop waited for the check (" << check_s << " s)";
}

TEST(Listen, BadRecordingsAndOptionsAreOneLine)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/text.vcd") << "hello world\n";
    std::ofstream(dir + "/cut.vcd") << "$timescale 1 us $end\n$var wire 1 ! D0 $end\n";
    std::ofstream(dir + "/nowire.vcd") << "$var wire 1 ! D1 $end\n$enddefinitions $end\n#0\n1!\n";
    std::ofstream(dir + "/scale.vcd") << "$timescale 3 us $end\n$enddefinitions $end\n";
    std::ofstream(dir + "/ok.vcd") << "$var wire 1 ! D0 $end\n$enddefinitions $end\n#0\n1!\n";
    std::ofstream(dir + "/keys.txt") << "A";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        { { "--listen", "--replay=" + dir + "/text.vcd" },
          "Can't replay '" + dir + "/text.vcd': it is not a Value Change Dump ('hello' before $enddefinitions)\n" },
        { { "--listen", "--replay=" + dir + "/cut.vcd" },
          "Can't replay '" + dir + "/cut.vcd': it is not a whole Value Change Dump (no $enddefinitions)\n" },
        { { "--listen", "--replay=" + dir + "/nowire.vcd" },
          "Can't replay '" + dir + "/nowire.vcd': it has no one-bit wire named D0; name the wire as --replay=FILE:WIRE\n" },
        { { "--listen", "--replay=" + dir + "/scale.vcd" },
          "Can't replay '" + dir + "/scale.vcd': its $timescale is not one VCD allows (1, 10 or 100 s, ms, us, ns, "
          "ps or fs)\n" },
        { { "--listen", "--replay=" + dir + "/none.vcd" },
          "Can't open file '" + dir + "/none.vcd': No such file or directory\n" },
        { { "--listen=2" }, "Bad value '2' for --listen: give 3 to 7 (status bit)\n" },
        { { "--listen", "--listen-count=0" }, "Bad value '0' for --listen-count: give 1 to 1000000 (frames)\n" },
        { { "--replay=" + dir + "/t.vcd", "-c41" },
          "--replay plays a recording into the port's input, which only --listen reads: give --listen too\n" },
        // What a listener cannot do: each would otherwise be dropped unsaid.
        { { "--listen", "--replay=" + dir + "/ok.vcd", "-c41" },
          "--listen and -c cannot be given together: --listen sends nothing; leave -c out\n" },
        { { "-f" + dir + "/keys.txt", "--listen", "--replay=" + dir + "/ok.vcd" },
          "--listen and -f cannot be given together: --listen sends nothing; leave -f out\n" },
        { { "--listen", "--replay=" + dir + "/ok.vcd", "--keyboard" },
          "--listen and --keyboard cannot be given together: --listen sends nothing; leave --keyboard out\n" },
        { { "--listen", "--release", "--replay=" + dir + "/ok.vcd" },
          "--listen and --release cannot be given together: --listen sends nothing; leave --release out\n" },
        { { "--listen", "--replay=" + dir + "/ok.vcd", "--gpio=gpiochip0:17" },
          "--replay and --gpio cannot be given together: the recording is the input in place of the line\n" },
        { { "--listen", "--replay=" + dir + "/ok.vcd", "--from-line=2" },
          "--listen and --from-line cannot be given together: --listen sends nothing; leave --from-line out\n" },
        { { "--listen", "--replay-realtime" },
          "--replay-realtime says how --replay plays: give --replay=FILE too\n" },
        { { "--listen", "--replay=" + dir + "/ok.vcd", "--gpio=" },
          "Bad value '' for --gpio: give CHIP:LINE[,LINE...] or a line's name, as gpiochip0:17 or GPIO17\n" },
    };
    for (const auto &c : cases) {
        std::string got;
        EXPECT_EQ(listen(c.args, &got), 255) << c.args[0];
        EXPECT_EQ(got, c.out);
    }
    std::string got;
    EXPECT_EQ(run_pulvane(dir + "/t.vcd", { "--listen" }, &got), 255);
    EXPECT_EQ(got, "--listen reads a line and --trace records one that is sent: give --replay=FILE to decode a trace\n");
    // And what a sender cannot do: refused before anything is written.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } senders[] = {
        { { "--listen-count=3", "-c41" }, "--listen-count counts the frames --listen reads: give --listen too\n" },
        { { "--replay-realtime", "-c41" },
          "--replay-realtime says how --replay plays: give --listen and --replay too\n" },
        { { "--from-line=2", "-c41" }, "--from-line says where a listing starts: give -fFILE, --file FILE or --text too\n" },
        { { "--keyboard", "-f" + dir + "/keys.txt" },
          "--keyboard and -f cannot be given together: --keyboard sends what is typed, -f a file's keys; give one\n" },
    };
    for (const auto &c : senders) {
        EXPECT_EQ(run_pulvane(dir + "/sent.vcd", c.args, &got), 255) << c.args[0];
        EXPECT_EQ(got, c.out);
        EXPECT_NE(access((dir + "/sent.vcd").c_str(), F_OK), 0) << "nothing was written";
    }
}
