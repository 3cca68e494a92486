// SPDX-License-Identifier: GPL-2.0-or-later
// pulvane on a real kernel's parallel port driver: tests/vm/run.sh boots
// Debian's kernel in QEMU with the parport, parport_pc and ppdev modules and a
// static pulvane, and runs tests/vm/guest.sh there. The guest's console says
// what pulvane printed; QEMU's trace of the port's writes, stamped by the
// host's clock, says what reached the port and when. Neither clock is the
// counter pulvane calibrates.
#include "tests/vcd.h"
#include "tests/vm/qemu_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

static const std::string WORK = PULVANE_VM_WORK;

// What one boot left: the console split into scenarios, and the port's writes.
struct vm_run {
    bool booted = false;
    std::string console;
    std::vector<std::string> section[9]; // the console's lines after "@@ scenario N"
    std::vector<port_write> writes;
    int bad_log_lines = 0;
    long mark[10] = {};                  // find_marker(writes, N); mark[9]: the end
};

static const vm_run &vm(void)
{
    static vm_run r;
    static bool done = false;
    if (done)
        return r;
    done = true;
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
        if (sscanf(line.c_str(), "@@ scenario %d", &n) == 1 && n >= 1 && n <= 8)
            at = n;
        else if (line == "@@ done")
            at = 0;
        else if (at)
            r.section[at].push_back(line);
    }
    r.writes = read_qemu_log(WORK + "/port.log", &r.bad_log_lines);
    for (int n = 1; n <= 8; n++)
        r.mark[n] = find_marker(r.writes, n);
    r.mark[9] = (long)r.writes.size();
    return r;
}

// The writes of scenario n: from its marker to the next one's first byte.
static size_t window_begin(int n) { return (size_t)vm().mark[n]; }
static size_t window_end(int n) { return n == 8 ? vm().writes.size() : (size_t)vm().mark[n + 1] - 4; }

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

// One report line: the codes, and for an NG frame the edge and how late.
struct report {
    int ctrl, ascii;
    bool ok;
    int edge;
    long late_us;
};

static std::vector<report> reports(const std::vector<std::string> &lines, std::vector<std::string> *rest)
{
    static const std::regex re(
        R"(X1 KEY TX CTRL=0x([0-9A-F]{2}) , ASCII=0x([0-9A-F]{2})\('.'\):(OK!|NG! \(edge ([0-9]+) late by ([0-9]+) us\)))");
    std::vector<report> found;
    for (const auto &l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, re))
            found.push_back({ std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16), m[3] == "OK!",
                              m[4].matched ? std::stoi(m[4]) : 0, m[5].matched ? std::stol(m[5]) : 0 });
        else
            rest->push_back(l);
    }
    return found;
}

// The 36 edges of each frame on the line, host time. A frame cut short or a
// byte that is neither level is left in *err.
static std::vector<std::array<uint64_t, 36>> frames(const vcd &t, std::string *err)
{
    std::vector<uint64_t> edges;
    bool high = true;
    for (const auto &s : t.steps) {
        if (s.second != 0x01 && s.second != 0x00) {
            *err = "byte " + std::to_string(s.second) + " is neither level";
            return {};
        }
        if ((s.second == 0x01) != high) {
            edges.push_back(s.first);
            high = !high;
        }
    }
    if (edges.size() % 36)
        *err = std::to_string(edges.size()) + " edges: a frame cut short";
    std::vector<std::array<uint64_t, 36>> f(edges.size() / 36);
    for (size_t i = 0; i < f.size(); i++)
        for (size_t k = 0; k < 36; k++)
            f[i][k] = edges[36 * i + k];
    return f;
}

// The nominal start of each edge from the frame's first, for a frame of word.
static std::array<uint64_t, 36> nominal(int word)
{
    std::array<uint64_t, 36> at;
    at[0] = 0, at[1] = 1000, at[2] = 1700, at[3] = 1950;
    for (int bit = 0; bit < 16; bit++) {
        at[4 + 2 * bit] = at[3 + 2 * bit] + ((word >> (15 - bit)) & 1 ? 1750 : 750);
        at[5 + 2 * bit] = at[4 + 2 * bit] + 250;
    }
    return at;
}

// A frame that pulvane found late beyond its threshold (100 us) must show it
// on the host's clock, and one it reported OK must not; the host's stamps
// differ from the guest's by a few us, so the host is given 50 us either way.
// Under TCG the guest runs as fast as the host lets it: an NG frame is the
// emulator's, and what is checked is that pulvane says so.
static void check_keys(int n, const std::string &expect)
{
    const vm_run &r = vm();
    ASSERT_GE(r.mark[n], 0) << "no marker " << n;
    std::vector<std::string> rest;
    std::vector<report> rep = reports(r.section[n], &rest);
    ASSERT_EQ(rest.size(), 1u) << r.console;
    int rc = -1, ms = -1;
    ASSERT_EQ(sscanf(rest[0].c_str(), "@@ rc=%d ms=%d", &rc, &ms), 2) << rest[0];

    vcd t = scenario_vcd(n);
    ASSERT_FALSE(t.steps.empty());
    EXPECT_EQ(t.steps.front().second, 0x01) << "the line is set idle before the first frame";
    EXPECT_EQ(t.steps.back().second, 0x01) << "the line is left idle";
    std::string err;
    auto f = frames(t, &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(f.size(), expect.size());
    ASSERT_EQ(rep.size(), expect.size());
    int ng = 0;
    for (size_t k = 0; k < f.size(); k++) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const int sent = 0xBF00 | (uint8_t)expect[k];
        EXPECT_EQ(rep[k].ctrl << 8 | rep[k].ascii, sent);
        // The key as the host's clock reads the gaps: a 1 from 1250 us on.
        int word = 0;
        for (int bit = 0; bit < 16; bit++)
            word = word << 1 | (f[k][4 + 2 * bit] - f[k][3 + 2 * bit] >= 1250);
        // How far each edge is from where it belongs, counted from the first:
        // the host cannot see how late the first one itself was.
        std::array<uint64_t, 36> at = nominal(sent);
        long worst_late = 0, worst_segment = 0;
        int worst_edge = 0;
        for (int e = 1; e < 36; e++) {
            long late = (long)(f[k][e] - f[k][0]) - (long)at[e];
            if (late > worst_late)
                worst_late = late, worst_edge = e + 1;
            long seg = std::labs((long)(f[k][e] - f[k][e - 1]) - (long)(at[e] - at[e - 1]));
            worst_segment = std::max(worst_segment, seg);
        }
        if (rep[k].ok) {
            EXPECT_EQ(word, sent) << "a frame reported OK carries its key";
            EXPECT_LE(worst_segment, 150) << "a segment of a frame reported OK";
            EXPECT_LE(worst_late, 150) << "edge " << worst_edge << " of a frame reported OK";
        } else {
            // A frame reported NG may carry any key. pulvane counts an edge
            // late from its deadline to the end of the write call, no earlier
            // than the host saw it take effect, and the host counts from the
            // first edge, itself perhaps late: the host may see the frame in
            // time, but never any edge later than the worst pulvane gave.
            ng++;
            EXPECT_LE(worst_late, rep[k].late_us + 50) << "edge " << worst_edge << " as the host saw it";
        }
        // The rest after a key: 100 ms from the frame's end to the next frame.
        if (k + 1 < f.size()) {
            EXPECT_GE(f[k + 1][0] - f[k][35], 99000u);
        }
    }
    EXPECT_EQ(rc, ng ? 2 : 0);
}

TEST(Vm, TheGuestRanEveryScenarioOnAPortThatAnswers)
{
    const vm_run &r = vm();
    ASSERT_TRUE(r.booted) << r.console;
    EXPECT_NE(r.console.find("@@ readback ok\n"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("@@ base 378\n"), std::string::npos) << "the address from /proc/sys/dev/parport";
    EXPECT_EQ(r.console.find("@@ parport still in /proc/ioports"), std::string::npos);
    EXPECT_EQ(r.bad_log_lines, 0);
    for (int n = 1; n <= 8; n++) {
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
    std::vector<std::string> got;
    for (const auto &l : vm().section[5])
        got.push_back(l.compare(0, 6, "@@ rc=") == 0 ? l.substr(0, l.find(' ', 3)) : l);
    EXPECT_EQ(got, want);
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
    // The guest's shell may say "Terminated" for the job it waits on.
    rest.erase(std::remove(rest.begin(), rest.end(), "Terminated"), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{ "@@ rc=143" }));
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
TEST(Vm, TheSigrokDecoderReadsTheRealLine)
{
    if (system("command -v sigrok-cli >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no sigrok-cli";
    scenario_vcd(7);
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
    EXPECT_EQ(out, "x1kbd-1: CTRL=0xBF ASCII=0x41 'A'\nx1kbd-1: CTRL=0xBF ASCII=0x42 'B'\n"
                   "x1kbd-1: CTRL=0xBF ASCII=0x0D\n");
}
