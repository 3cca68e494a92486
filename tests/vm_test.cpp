// SPDX-License-Identifier: GPL-2.0-or-later
// pulvane on a real kernel's parallel port driver: tests/vm/run.sh boots
// Debian's kernel in QEMU with the parport, parport_pc and ppdev modules and a
// static pulvane, and runs tests/vm/guest.sh there. The guest's console says
// what pulvane printed; QEMU's trace of the port's writes, stamped by the
// host's clock, says what reached the port and when. Neither clock is the
// counter pulvane calibrates. The last scenario plays an FT232H on the
// kernel's USB stack (dummy_hcd, FunctionFS, ftdi_sio) for --ftdi.
#include "tests/spi_bits.h"
#include "tests/vcd.h"
#include "tests/vm/frame_checks.h"
#include "tests/vm/qemu_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

static const std::string WORK = PULVANE_VM_WORK;

// The guest's scenarios are numbered from 1 to this.
constexpr int LAST_SCENARIO = 14;

// What one boot left: the console split into scenarios, and the port's writes.
struct vm_run {
    bool booted = false;
    std::string console;
    std::vector<std::string> section[LAST_SCENARIO + 1]; // the console's lines after "@@ scenario N"
    std::vector<port_write> writes;
    int bad_log_lines = 0;
    long mark[LAST_SCENARIO + 2] = {}; // find_marker(writes, N); mark[LAST_SCENARIO + 1]: the end
};

// The frames the --uinput scenario types, as an X1 keyboard sends them: a,
// Shift+A, b held (two repeats), the ten-key 1, F1, KANA locked with its
// kana, an X1turbo game frame with Q and RETURN down, then RETURN up.
struct x1_frame {
    bool game;
    uint32_t word;
};
static const x1_frame uinput_frames[] = {
    { false, 0xBF61 }, { false, 0xFF00 }, { false, 0xBD41 }, { false, 0xFD00 }, { false, 0xBF62 },
    { false, 0x9F62 }, { false, 0x9F62 }, { false, 0xFF00 }, { false, 0x3F31 }, { false, 0xFF00 },
    { false, 0x3F71 }, { false, 0xFF00 }, { false, 0xBBB1 }, { false, 0xFB00 }, { true, 0x800001 },
    { true, 0x800000 },
};

// Writes them as a trace of wire D0, 40 ms apart.
static void write_uinput_capture(const std::string &path)
{
    std::ofstream f(path);
    f << "$timescale 1 us $end\n$scope module port $end\n$var wire 1 ! D0 $end\n$upscope $end\n$enddefinitions $end\n"
      << "#0\n1!\n";
    uint64_t start = 100000;
    for (const auto &fr : uinput_frames) {
        const int bits = fr.game ? 24 : 16;
        const uint64_t head_low = fr.game ? 400 : 1000, head_high = fr.game ? 200 : 700;
        const uint64_t gap0 = fr.game ? 250 : 750, gap1 = fr.game ? 750 : 1750;
        // A low of low_us at t, then the line high again.
        auto pulse = [&f](uint64_t t, uint64_t low_us) {
            f << "#" << t << "\n0!\n#" << t + low_us << "\n1!\n";
            return t + low_us;
        };
        uint64_t t = pulse(start, head_low) + head_high;
        for (int bit = bits - 1; bit >= 0; bit--)
            t = pulse(t, 250) + ((fr.word >> bit) & 1 ? gap1 : gap0);
        pulse(t, 250);
        start += 40000;
    }
    f << "#" << start + 100000 << "\n1!\n";
}

static const vm_run &vm(void)
{
    static vm_run r;
    static bool done = false;
    if (done)
        return r;
    done = true;
    mkdir(WORK.c_str(), 0755);
    write_uinput_capture(WORK + "/capture.vcd");
    std::string cmd = "sh '" PULVANE_SOURCE_DIR "/tests/vm/run.sh' '" PULVANE_SOURCE_DIR "' '" + WORK + "' 2>&1";
    r.booted = system(cmd.c_str()) == 0;
    std::ifstream f(WORK + "/console.txt");
    std::string line;
    int at = 0;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        r.console += line + "\n";
        int n;
        if (sscanf(line.c_str(), "@@ scenario %d", &n) == 1 && n >= 1 && n <= LAST_SCENARIO)
            at = n;
        else if (line == "@@ done")
            at = 0;
        else if (at)
            r.section[at].push_back(line);
    }
    r.writes = read_qemu_log(WORK + "/port.log", &r.bad_log_lines);
    for (int n = 1; n <= LAST_SCENARIO; n++)
        r.mark[n] = find_marker(r.writes, n);
    r.mark[LAST_SCENARIO + 1] = (long)r.writes.size();
    return r;
}

// The writes of scenario n: from its marker to the next one's first byte.
static size_t window_begin(int n) { return (size_t)vm().mark[n]; }
static size_t window_end(int n) { return n == LAST_SCENARIO ? vm().writes.size() : (size_t)vm().mark[n + 1] - 4; }

static size_t data_writes(int n)
{
    size_t count = 0;
    for (size_t i = window_begin(n); i < window_end(n); i++)
        count += vm().writes[i].reg == 0;
    return count;
}

// The dump of scenario n's data lines, also left in the work folder for
// sigrok-cli or a viewer.
static vcd scenario_vcd(int n)
{
    vcd t = data_lines(vm().writes, window_begin(n), window_end(n));
    write_vcd(WORK + "/scenario-" + std::to_string(n) + ".vcd", t);
    return t;
}

static void check_keys(int n, const std::string &expect)
{
    const vm_run &r = vm();
    ASSERT_GE(r.mark[n], 0) << "no marker " << n;
    check_frames(r.section[n], scenario_vcd(n), expect, r.console);
}

TEST(Vm, TheGuestRanEveryScenarioOnAPortThatAnswers)
{
    const vm_run &r = vm();
    ASSERT_TRUE(r.booted) << r.console;
    EXPECT_NE(r.console.find("@@ readback ok\n"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("@@ base 378\n"), std::string::npos) << "the address from /proc/sys/dev/parport";
    EXPECT_EQ(r.console.find("@@ parport still in /proc/ioports"), std::string::npos);
    EXPECT_EQ(r.bad_log_lines, 0);
    for (int n = 1; n <= LAST_SCENARIO; n++) {
        EXPECT_GE(r.mark[n], 0) << "marker " << n;
        if (n > 1) {
            EXPECT_GT(r.mark[n], r.mark[n - 1]) << "marker " << n;
        }
    }
}

TEST(Vm, KeysThroughPpdevAsAUserInGroupLp)
{
    check_keys(1, "A");
    check_keys(2, "AB\r");
}

TEST(Vm, KeysThroughDirectIoWithNoDriverLoaded)
{
    check_keys(6, "A");
    check_keys(7, "AB\r");
    // Direct I/O touches the data register alone.
    for (int n : { 6, 7 })
        for (size_t i = window_begin(n); i < window_end(n); i++)
            EXPECT_EQ(vm().writes[i].reg, 0) << "scenario " << n << ", write " << i;
}

// Another program holds the port: pulvane says so at once and writes nothing,
// and the holder can still let go.
TEST(Vm, APortHeldByAnotherProgramIsRefusedAtOnce)
{
    struct {
        int n;
        const char *mode, *message;
    } cases[] = {
        { 3, "shared",
          "Can't reach port 0x378: /dev/parport0 is held by ppdev0; end the program that holds it" },
        { 4, "excl",
          "Can't reach port 0x378: /dev/parport0 is held by another program; end the program that holds it" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::vector<std::string> &s = vm().section[c.n];
        ASSERT_EQ(s.size(), 4u) << vm().console;
        EXPECT_EQ(s[0], std::string("@@ holding ") + c.mode);
        EXPECT_EQ(s[1], c.message);
        int rc = -1, ms = -1;
        ASSERT_EQ(sscanf(s[2].c_str(), "@@ rc=%d ms=%d", &rc, &ms), 2) << s[2];
        EXPECT_EQ(rc, 255);
        EXPECT_LT(ms, 1000) << "an answer at once, not after a wait for the holder";
        EXPECT_EQ(s[3], std::string("@@ released ") + c.mode + " rc=0");
        EXPECT_EQ(data_writes(c.n), 0u);
    }
}

// Addresses that belong to other devices are never written, even by root.
TEST(Vm, AddressesOfOtherDevicesAreRefused)
{
    const std::vector<std::string> want = {
        "Idle byte 0xFE and pulse byte 0xFE are the same: no line would change; give -p two different bytes",
        "@@ rc=255",
        "Can't write port 0x64: it belongs to keyboard, not to a parallel port (/proc/ioports); check -p, or give "
        "--force-port to write there all the same",
        "@@ rc=255",
        "Can't write port 0x80: it belongs to dma page reg, not to a parallel port (/proc/ioports); check -p, or "
        "give --force-port to write there all the same",
        "@@ rc=255",
    };
    EXPECT_EQ(without_times(vm().section[5]), want);
    ASSERT_GE(vm().mark[6], 0);
    EXPECT_EQ(window_begin(5), window_end(5)) << "no write to any register of the port";
}

// SIGTERM in the middle of a file: every frame begun is whole, and the line
// is left at the idle level.
TEST(Vm, AStopMidFileLeavesTheLineIdle)
{
    const vm_run &r = vm();
    ASSERT_GE(r.mark[8], 0);
    std::vector<std::string> rest;
    std::vector<report> rep = reports(r.section[8], &rest);
    // The guest's shell may say "Terminated" for the job it waits on, and an
    // NG key of the listing is named by its place, then summed up.
    rest.erase(std::remove_if(rest.begin(), rest.end(),
                              [](const std::string &l) {
                                  return l == "Terminated" || l.find(": the key above was NG") != std::string::npos ||
                                         (l.find(" NG key") != std::string::npos && l.find(": check ") != std::string::npos);
                              }),
               rest.end());
    // The file is one line of 20 keys: the stop came inside it.
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "Stopped in line 1 of /long.txt: clear that line on the X1, then resume with --from-line=1",
                        "@@ rc=143" }));
    vcd t = scenario_vcd(8);
    ASSERT_FALSE(t.steps.empty());
    EXPECT_EQ(t.steps.back().second, 0x01);
    std::string err;
    auto f = frames(t, &err);
    EXPECT_EQ(err, "");
    EXPECT_GE(f.size(), 1u);
    EXPECT_LT(f.size(), 20u) << "the stop ended the file";
    EXPECT_EQ(f.size(), rep.size()) << "a report line for each frame on the line";
}

// The project's decoders read the real port's line as they read a trace.
// The decoder takes each width within 300 us of its length; under TCG a
// frame can come out further off than that, so every frame whose widths are
// all within 250 us must be read, and when all are, the output is exact.
TEST(Vm, TheSigrokDecoderReadsTheRealLine)
{
    if (system("command -v sigrok-cli >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no sigrok-cli";
    const int words[] = { 0xBF41, 0xBF42, 0xBF0D };
    const std::string lines[] = { "x1kbd-1: CTRL=0xBF ASCII=0x41 'A'\n", "x1kbd-1: CTRL=0xBF ASCII=0x42 'B'\n",
                                  "x1kbd-1: CTRL=0xBF ASCII=0x0D\n" };
    vcd t = scenario_vcd(7);
    std::string err;
    auto f = frames(t, &err);
    ASSERT_EQ(f.size(), 3u) << err;
    bool within[3];
    for (int k = 0; k < 3; k++) {
        std::array<uint64_t, 36> at = nominal(words[k]);
        long worst = 0;
        for (int e = 1; e < 36; e++)
            worst = std::max(worst, std::labs((long)(f[k][e] - f[k][e - 1]) - (long)(at[e] - at[e - 1])));
        within[k] = worst <= 250;
    }
    std::string cmd = "SIGROKDECODE_DIR='" PULVANE_SOURCE_DIR "/contrib/sigrok' sigrok-cli -I vcd -i '" + WORK +
                      "/scenario-7.vcd' -P x1kbd:data=D0:tolerance=300 -A x1kbd=key 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, got);
    EXPECT_EQ(pclose(p), 0) << out;
    if (within[0] && within[1] && within[2]) {
        EXPECT_EQ(out, lines[0] + lines[1] + lines[2]);
    }
    for (int k = 0; k < 3; k++) {
        if (within[k]) {
            EXPECT_NE(out.find(lines[k]), std::string::npos) << out;
        }
    }
}

// --list on the kernel's own parport: QEMU's port at 0x378 with the program
// that holds it, and the right to open it only with group lp.
TEST(Vm, ListShowsThePortItsHolderAndTheRightToIt)
{
    const std::string &c = vm().console;
    auto between = [&](const std::string &from, const std::string &to) {
        size_t a = c.find(from), b = c.find(to);
        return a == std::string::npos || b == std::string::npos || b < a ? std::string()
                                                                          : c.substr(a + from.size(), b - a - from.size());
    };
    std::string in_lp = between("@@ list in lp\n", "@@ list in no group\n");
    std::string in_none = between("@@ list in no group\n", "@@ list end\n");
    const std::regex row("parport0 at 0x378 \\([A-Z,]+\\), held by ppdev0 +-p378 +(.*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(in_lp, m, row)) << c;
    EXPECT_EQ(m[1].str(), "yes");
    ASSERT_TRUE(std::regex_search(in_none, m, row)) << c;
    EXPECT_EQ(m[1].str(), "no: join group lp");
    EXPECT_EQ(in_lp.compare(0, 5, "LINE "), 0) << in_lp;
}

// The frames on the line from its edges, as the host's clock has them, each
// "BF61" or "G800000" with its first edge's time in us: a key frame or a game
// frame in the order kinds gives ('K' or 'G'), so that a frame an emulated
// machine made late still takes its own edges.
static std::vector<std::pair<std::string, uint64_t>> line_frames(const std::vector<uint64_t> &e,
                                                                 const std::string &kinds)
{
    std::vector<std::pair<std::string, uint64_t>> f;
    size_t i = 0;
    for (char kind : kinds) {
        bool game = kind == 'G';
        int bits = game ? 24 : 16;
        size_t edges = 2 * (size_t)bits + 4;
        if (i + edges > e.size())
            break;
        uint32_t word = 0;
        for (int b = 0; b < bits; b++) {
            uint64_t gap = e[i + 4 + 2 * b] - e[i + 3 + 2 * b];
            word = word << 1 | (gap >= (game ? 500u : 1250u));
        }
        char text[16];
        snprintf(text, sizeof text, game ? "G%06X" : "%04X", (unsigned)word);
        f.push_back({ text, e[i] });
        i += edges;
    }
    if (i != e.size())
        f.push_back({ "edges left over: " + std::to_string(e.size() - i), 0 });
    return f;
}

// A virtual keyboard made with uinput and read through evdev, pulvane as a
// user in groups lp and input through ppdev: every key down and up, Shift,
// the ten-key pad, a key held (its repeats at their times, loosely: the guest
// is emulated), a game key with --game, the keyboard unplugged and plugged in
// again with X already down (X sends nothing, down or up, nor its game
// frame), and Ctrl+Alt+End to end. The port's record, on the host's clock,
// holds the same frames as the report lines, in the same order.
TEST(Vm, ARealKeyboardThroughTheKernelsInputLayer)
{
    const vm_run &r = vm();
    ASSERT_GE(r.mark[10], 0) << r.console;
    std::string reported;
    std::vector<std::string> frames;
    std::vector<bool> ok;
    const std::regex key("X1 KEY TX CTRL=0x(..) , ASCII=0x(..)\\('.'\\):(.*)"),
        game("X1 GAME TX BITS=0x(......) [^:]*:(.*)");
    std::string rc;
    for (const std::string &line : r.section[10]) {
        std::smatch m;
        if (std::regex_match(line, m, key)) {
            frames.push_back(m[1].str() + m[2].str());
            ok.push_back(m[3].str() == "OK!");
        } else if (std::regex_match(line, m, game)) {
            frames.push_back("G" + m[1].str());
            ok.push_back(m[2].str() == "OK!");
        } else if (line.compare(0, 6, "@@ rc=") == 0) {
            rc = line.substr(6, line.find(' ', 6) - 6);
        }
    }
    for (const auto &fr : frames)
        reported += (reported.empty() ? "" : " ") + fr;
    EXPECT_TRUE(rc == "0" || rc == "2") << r.console;
    // A, the ten-key 1, Q and C are game keys too: their game frames go first.
    EXPECT_TRUE(std::regex_match(reported, std::regex("G100000 BF61 G000000 FF00 G100000 BD41 G000000 FD00 G002000 3F31 "
                                                      "G000000 FF00 BF62( 9F62){3,8} FF00 G800000 BF71 G000000 FF00 "
                                                      "G010000 BF63 G000000 FF00")))
        << reported;
    std::string kinds;
    for (const auto &fr : frames)
        kinds += fr[0] == 'G' ? 'G' : 'K';
    std::vector<std::pair<std::string, uint64_t>> f = line_frames(line_edges(scenario_vcd(10)), kinds);
    // The line carries what was reported: every frame, and the content of
    // each reported OK (one the emulator made late may read otherwise).
    ASSERT_EQ(f.size(), frames.size());
    for (size_t k = 0; k < f.size(); k++)
        if (ok[k]) {
            EXPECT_EQ(f[k].first, frames[k]) << "frame " << k;
        }
    // The held key: its first repeat after about 600 ms, the next ones about
    // 80 ms apart.
    // (Which frame is which by the report lines: one the emulator made late
    // may read otherwise off the line.)
    for (size_t k = 0; k + 1 < f.size(); k++)
        if (frames[k] == "BF62") {
            ASSERT_EQ(frames[k + 1], "9F62");
            EXPECT_GE(f[k + 1].second - f[k].second, 500000u);
            EXPECT_LE(f[k + 1].second - f[k].second, 900000u);
            for (size_t j = k + 2; j < f.size() && frames[j] == "9F62"; j++) {
                EXPECT_GE(f[j].second - f[j - 1].second, 40000u);
                EXPECT_LE(f[j].second - f[j - 1].second, 250000u);
            }
        }
}

// The kernel drops a reader's events when they outrun it: pulvane stopped,
// D went down, and thousands of events of a key that is no X1 key followed,
// so that D's press was dropped with the queue (SYN_DROPPED). Continued, it
// reads the keys held again: D goes out, and its release, and nothing of the
// dropped keys. The line carries the same frames.
TEST(Vm, KeysHeldAreReadAgainAfterTheKernelDroppedEvents)
{
    const vm_run &r = vm();
    ASSERT_GE(r.mark[11], 0) << r.console;
    std::string reported, rc, kinds;
    const std::regex key("X1 KEY TX CTRL=0x(..) , ASCII=0x(..)\\('.'\\):(.*)");
    std::vector<std::string> frames;
    bool overflowed = false;
    for (const std::string &line : r.section[11]) {
        std::smatch m;
        if (std::regex_match(line, m, key))
            frames.push_back(m[1].str() + m[2].str());
        else if (line == "@@ overflowed")
            overflowed = true;
        else if (line.compare(0, 6, "@@ rc=") == 0)
            rc = line.substr(6, line.find(' ', 6) - 6);
    }
    for (const auto &fr : frames) {
        reported += (reported.empty() ? "" : " ") + fr;
        kinds += 'K';
    }
    EXPECT_TRUE(overflowed) << r.console;
    EXPECT_TRUE(rc == "0" || rc == "2") << r.console;
    EXPECT_EQ(reported, "BF64 FF00") << r.console;
    std::vector<std::pair<std::string, uint64_t>> f = line_frames(line_edges(scenario_vcd(11)), kinds);
    ASSERT_EQ(f.size(), frames.size());
}

// Ctrl-Z at a terminal with job control: pulvane --evdev stopped by the
// terminal's SUSP character gives the keyboard back (another program may
// grab it), and continued takes it again; what was typed while it was
// stopped went to whoever had the keyboard and is not sent. The line carries
// A and C, each with its release.
TEST(Vm, CtrlZGivesTheKeyboardBackAndSigcontTakesItAgain)
{
    const vm_run &r = vm();
    ASSERT_GE(r.mark[13], 0) << r.console;
    std::string reported, steps, rc, kinds;
    const std::regex key("X1 KEY TX CTRL=0x(..) , ASCII=0x(..)\\('.'\\):(.*)");
    std::vector<std::string> frames;
    for (const std::string &line : r.section[13]) {
        std::smatch m;
        if (std::regex_match(line, m, key))
            frames.push_back(m[1].str() + m[2].str());
        else if (line.compare(0, 11, "@@ grabbed ") == 0 || line.compare(0, 11, "@@ stopped ") == 0 ||
                 line == "@@ continued")
            steps += line.substr(3) + "; ";
        else if (line.compare(0, 6, "@@ rc=") == 0)
            rc = line.substr(6);
    }
    for (const auto &fr : frames) {
        reported += (reported.empty() ? "" : " ") + fr;
        kinds += 'K';
    }
    EXPECT_EQ(steps, "grabbed before yes; stopped by 20; grabbed while stopped no; continued; grabbed after yes; ")
        << r.console;
    EXPECT_TRUE(rc == "0" || rc == "2") << r.console;
    EXPECT_EQ(reported, "BF61 FF00 BF63 FF00") << r.console;
    // The line carries a whole frame for each report (the host's clock may
    // read an emulated frame's gaps otherwise: what they held is the report's).
    std::vector<std::pair<std::string, uint64_t>> f = line_frames(line_edges(scenario_vcd(13)), kinds);
    ASSERT_EQ(f.size(), frames.size());
}

// The X1's keyboard as this machine's, for real: the recording typed through
// the guest's uinput, as an ordinary user in group input, and the keyboard
// it made read by a program that grabbed it. Its key events are exactly what
// a PC keyboard would send for those keys, in order: Shift with A, the held
// b's repeats as repeats, the ten-key 1 and F1 as themselves, the PC's
// Katakana/Hiragana lock tapped before the kana's key, the game keys held at
// once, and what is still down let go at the end.
TEST(Vm, TheX1sKeyboardAsALinuxKeyboard)
{
    const vm_run &r = vm();
    ASSERT_GE(r.mark[12], 0) << r.console;
    std::string events, rc;
    bool recorded = false;
    for (const std::string &line : r.section[12]) {
        // (the console is shared: a record may come in the middle of a
        // report line that was being printed)
        size_t ev = line.find("@@ ev ");
        if (ev != std::string::npos)
            events += line.substr(ev + 6) + ",";
        else if (line == "@@ recorded")
            recorded = true;
        else if (line.compare(0, 6, "@@ rc=") == 0)
            rc = line.substr(6, line.find(' ', 6) - 6);
    }
    EXPECT_EQ(rc, "0") << r.console;
    EXPECT_TRUE(recorded) << r.console;
    const std::string want = "30 1,30 0,"                // a
                             "42 1,30 1,30 0,42 0,"      // Shift+A
                             "48 1,48 2,48 2,48 0,"      // b held
                             "79 1,79 0,"                // the ten-key 1
                             "59 1,59 0,"                // F1
                             "93 1,93 0,4 1,4 0,"        // KANA locked, then the key of its kana
                             "16 1,28 1,28 0,"           // Q and RETURN, then RETURN up
                             "16 0,";                    // Q, still down at the end
    EXPECT_EQ(events, want) << r.console;
}

// A user who may not open the keyboards is told which group may, and how to
// join it; nothing is sent.
TEST(Vm, AKeyboardThatCannotBeOpenedNamesItsGroup)
{
    const std::vector<std::string> &out = vm().section[9];
    std::vector<std::string> lines;
    for (const std::string &l : without_times(out))
        if (l.compare(0, 9, "Can't ope") == 0 || l.compare(0, 6, "@@ rc=") == 0)
            lines.push_back(l);
    const std::vector<std::string> want = {
        "Can't open /dev/input/event0: Permission denied; keyboards belong to group input: join it (sudo adduser "
        "$USER input), then log in again",
        "@@ rc=255",
    };
    EXPECT_EQ(lines, want) << vm().console;
}

// --list names the keyboards too: QEMU's own, once its node is in group
// input, with the --evdev that takes it alone.
TEST(Vm, ListShowsTheKeyboards)
{
    std::string section;
    for (const std::string &l : vm().section[9])
        section += l + "\n";
    EXPECT_TRUE(std::regex_search(section, std::regex("keyboard 'AT Translated Set 2 keyboard' \\(event[0-9]+\\) +"
                                                      "--evdev=event[0-9]+ +yes\n")))
        << section;
}

// The FTDI line on the kernel's own USB stack: a gadget that plays an FT232H
// (tests/vm/ft232h_gadget.cpp), bound to dummy_hcd and taken by ftdi_sio.
// The gadget prints what its engine was asked ("@@ ftdi ..."), sometimes in
// the middle of a report line that pulvane is printing.
struct ftdi_run {
    std::vector<std::string> said;   // pulvane's lines, whole
    std::vector<std::string> vendor; // "0B 0200", in order (those after the run included)
    struct data {
        int write;
        size_t bytes;
        unsigned hz;
        std::string bits;
    };
    std::vector<data> commands;
};

// The runs of scenario 14, by the title the guest printed before each.
static std::map<std::string, ftdi_run> ftdi_runs(void)
{
    std::map<std::string, ftdi_run> runs;
    std::string title, pending;
    for (const std::string &whole : vm().section[14]) {
        std::string line = whole;
        size_t at = line.find("@@ ftdi");
        std::string record;
        if (at != std::string::npos) {
            record = line.substr(at);
            pending += line.substr(0, at);
            line.clear();
        }
        if (record.rfind("@@ ftdi vendor ", 0) == 0) {
            runs[title].vendor.push_back(record.substr(15));
        } else if (record.rfind("@@ ftdi data ", 0) == 0) {
            ftdi_run::data d;
            char hex[1100] = "";
            if (sscanf(record.c_str(), "@@ ftdi data %d %zu %u %1099s", &d.write, &d.bytes, &d.hz, hex) == 4) {
                for (const char *p = hex; p[0] && p[1]; p += 2) {
                    unsigned b;
                    sscanf(p, "%2x", &b);
                    for (int bit = 7; bit >= 0; bit--)
                        d.bits += (b >> bit & 1) ? '1' : '0';
                }
                runs[title].commands.push_back(d);
            }
        } else if (!record.empty() && record.rfind("@@ ftdi pins", 0) != 0 && record.rfind("@@ ftdi ready", 0) != 0 &&
                   record.rfind("@@ ftdi speed", 0) != 0) {
            title = record.substr(8);
        }
        if (!line.empty()) {
            if (line.rfind("@@ ", 0) == 0 && pending.empty())
                runs[title].said.push_back(line);
            else
                runs[title].said.push_back(pending + line);
            pending.clear();
        }
    }
    return runs;
}

// Each frame is one data command of a bulk write of its own, at exactly
// 100 kHz, its bits the frame of the word pulvane reported (then idle line);
// the three before them time the clock. ftdi_sio is detached before the
// set-up and takes the chip again after (its probe's requests), and
// /dev/ttyUSB0 is gone while the line is open.
static void expect_frames(const ftdi_run &r, const std::vector<uint16_t> &words)
{
    ASSERT_EQ(r.commands.size(), 3 + words.size());
    for (size_t k = 0; k < r.commands.size(); k++) {
        EXPECT_EQ(r.commands[k].hz, 100000u) << k;
        if (k > 0) {
            EXPECT_GT(r.commands[k].write, r.commands[k - 1].write) << "one write a command";
        }
    }
    for (size_t k = 0; k < words.size(); k++) {
        const auto &c = r.commands[3 + k];
        std::string want = spi_frame_bits(words[k], 0, false);
        EXPECT_EQ(c.bits.substr(0, want.size()), want) << "frame " << k;
        EXPECT_EQ(c.bits.find('0', want.size()), std::string::npos) << "then idle line";
    }
    const std::vector<std::string> setup = { "00 0000", "09 0001", "0B 0000", "0B 0200", "00 0001", "00 0002" };
    ASSERT_GE(r.vendor.size(), setup.size() + 2);
    EXPECT_EQ(std::vector<std::string>(r.vendor.begin(), r.vendor.begin() + 6), setup);
    EXPECT_EQ(r.vendor[6], "0B 0000") << "the serial mode again at the end";
    EXPECT_EQ(r.vendor[7], "0A 0000") << "ftdi_sio's probe: the driver was given back";
}

static std::vector<uint16_t> reported_words(const ftdi_run &r)
{
    std::vector<uint16_t> words;
    for (const auto &line : r.said) {
        unsigned ctrl, code;
        if (sscanf(line.c_str(), "X1 KEY TX CTRL=0x%2x , ASCII=0x%2x", &ctrl, &code) == 2)
            words.push_back((uint16_t)(ctrl << 8 | code));
    }
    return words;
}

TEST(Vm, AnFt232hOnTheKernelsUsbStack)
{
    auto runs = ftdi_runs();
    const auto &s = vm().section[14];
    auto has = [&](const std::string &l) { return std::find(s.begin(), s.end(), l) != s.end(); };
    EXPECT_TRUE(has("@@ ftdi speed 480") && has("@@ ttyUSB0 before: there")) << "ftdi_sio took the gadget";
    ASSERT_FALSE(runs["no rights"].said.empty());
    EXPECT_EQ(runs["no rights"].said[0], "Can't open the FT232H at 001:002 (/dev/bus/usb/001/002): Permission denied; "
                                         "join group plugdev and log in again (the package's udev rule gives these chips "
                                         "to it)");
    EXPECT_EQ(reported_words(runs["key"]), (std::vector<uint16_t>{ 0xBF41 }));
    expect_frames(runs["key"], { 0xBF41 });
    EXPECT_EQ(reported_words(runs["listing"]), (std::vector<uint16_t>{ 0xBF41, 0xBF42, 0xBF43 }));
    expect_frames(runs["listing"], { 0xBF41, 0xBF42, 0xBF43 });
    EXPECT_TRUE(has("@@ ttyUSB0 during: gone")) << "ftdi_sio kept the chip while the line was open";
    EXPECT_TRUE(has("@@ ttyUSB0 after: there")) << "ftdi_sio did not get the chip back";
    ASSERT_FALSE(runs["none"].said.empty());
    EXPECT_EQ(runs["none"].said[0], "No FTDI FT232H, FT2232H or FT4232H is attached (none in /sys/bus/usb/devices)");
    ASSERT_FALSE(runs["full speed"].said.empty());
    EXPECT_EQ(runs["full speed"].said[0],
              "Can't use the FT232H at 001:002: it is on a 12 Mbit/s link, and a frame needs a USB 2.0 high-speed one (a "
              "packet of 512 bytes holds a whole frame; one of 64 would stretch it); plug it into a USB 2.0 port, not "
              "through a USB 1.1 hub");
    auto status = [&](const char *t) {
        for (const auto &l : runs[t].said)
            if (l.rfind("@@ rc=", 0) == 0)
                return atoi(l.c_str() + 6);
        return -1;
    };
    for (const char *t : { "no rights", "none", "full speed" })
        EXPECT_EQ(status(t), 255) << t;
    // (2: a frame that the emulator on a busy host made late is NG; its bits
    // are the chip's all the same, and are checked above)
    for (const char *t : { "key", "listing" })
        EXPECT_TRUE(status(t) == 0 || status(t) == 2) << t << ": " << status(t);
}
