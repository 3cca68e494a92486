// SPDX-License-Identifier: GPL-2.0-or-later
// The X1 keyboard decoder for sigrok, run by sigrok-cli on traces pulvane
// writes, checked against the report lines of the same run.
#include "tests/run_pulvane.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

// Runs sigrok-cli's x1kbd decoder on trace with options such as
// ":tolerance=500", showing the given annotation classes.
static std::string decode(const std::string &trace, const char *classes, const char *options = "")
{
    setenv("SIGROKDECODE_DIR", PULVANE_DECODERS, 1);
    std::string cmd = "sigrok-cli -I vcd -i '" + trace + "' -P x1kbd:data=D0" + options + " -A x1kbd=" + classes +
                      " 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "<popen failed>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    if (status != 0)
        out += "<sigrok-cli failed: " + std::to_string(status) + ">";
    return out;
}

// The (ctrl, ascii) pairs in text, as "CTRL=0x.. , ASCII=0x.." or "CTRL=0x.. ASCII=0x..".
static std::vector<std::pair<int, int>> codes(const std::string &text)
{
    std::vector<std::pair<int, int>> found;
    std::regex re("CTRL=0x([0-9A-F]{2}) ,? ?ASCII=0x([0-9A-F]{2})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back({ std::stoi((*it)[1], nullptr, 16), std::stoi((*it)[2], nullptr, 16) });
    return found;
}

TEST(Sigrok, DecodesOneKey)
{
    std::string dir = make_tmpdir();
    std::string out;
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", { "-c41" }, &out), 0);
    EXPECT_EQ(decode(dir + "/t.vcd", "key:error"), "x1kbd-1: CTRL=0xBF ASCII=0x41 'A'\n");
    std::string bits = decode(dir + "/t.vcd", "header-low:header-high:start:bit");
    EXPECT_NE(bits.find("x1kbd-1: Header low\nx1kbd-1: Header high\nx1kbd-1: Start pulse\nx1kbd-1: Bit 15: 1\n"
                        "x1kbd-1: Bit 14: 0\n"),
              std::string::npos)
        << bits;
    EXPECT_NE(bits.find("x1kbd-1: Bit 0: 1\n"), std::string::npos);
}

TEST(Sigrok, DecodesAFileAsTheReportLinesSay)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/keys.txt", std::ios::binary) << std::string("A\r\n\0\xff", 5);
    std::string out;
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", { "-f" + dir + "/keys.txt", "-c0,3f" }, &out), 0);
    std::vector<std::pair<int, int>> sent = { { 0x3F, 0x41 }, { 0x3F, 0x0D }, { 0x3F, 0x00 }, { 0x3F, 0xFF } };
    EXPECT_EQ(codes(out), sent);
    std::string decoded = decode(dir + "/t.vcd", "key:error");
    EXPECT_EQ(codes(decoded), sent) << decoded;
    EXPECT_EQ(decoded.find("want"), std::string::npos) << "no segment out of tolerance";
}

TEST(Sigrok, FlagsAStretchedGapAtItsBit)
{
    std::string dir = make_tmpdir();
    std::string out;
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", { "-c41" }, &out), 0);
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_EQ(t.steps.size(), 37u);
    // Step 0 is the idle write and step 1 the first low; the gap of bit 15 - k
    // ends at step 5 + 2k. Stretch the gap of bit 12, a 1, by 400 us.
    for (size_t i = 5 + 2 * 3; i < t.steps.size(); i++)
        t.steps[i].first += 400;
    t.end += 400;
    ASSERT_TRUE(write_vcd(dir + "/stretched.vcd", t));
    std::string decoded = decode(dir + "/stretched.vcd", "key:error");
    // 2150 us, give or take what the real clock put on the edges: longer
    // than any gap of a frame, so the frame ends there.
    EXPECT_TRUE(std::regex_search(decoded, std::regex("^x1kbd-1: frame cut short: bit 12 gap 21[0-9][0-9] us\n")))
        << decoded;
    EXPECT_EQ(decoded.find("CTRL="), std::string::npos) << "the damaged frame is not a key";

    // The tolerance is an option: at 500 us the same gap reads as a 1.
    EXPECT_EQ(decode(dir + "/stretched.vcd", "key:error", ":tolerance=500"), "x1kbd-1: CTRL=0xBF ASCII=0x41 'A'\n");
}

// A release frame comes 2 ms after its key's frame, and at --pause=1 the next
// key 1 ms after that: every one of them is decoded. A frame cut short by a
// long idle level is flagged, and the frame after it still decoded.
TEST(Sigrok, DecodesReleaseFramesAndFramesCloseTogether)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/keys.txt") << "AB";
    std::string out;
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", { "-f" + dir + "/keys.txt", "--release", "--pause=1" }, &out), 0);
    std::vector<std::pair<int, int>> sent = { { 0xBF, 0x41 }, { 0xFF, 0x00 }, { 0xBF, 0x42 }, { 0xFF, 0x00 } };
    EXPECT_EQ(codes(out), sent);
    std::string decoded = decode(dir + "/t.vcd", "key:error");
    EXPECT_EQ(codes(decoded), sent) << decoded;
    EXPECT_EQ(decoded.find("want"), std::string::npos) << decoded;

    // The first frame cut after its bit 10: what followed its gap is gone,
    // and the release frame begins 2 ms after it.
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_EQ(t.steps.size(), 1u + 4 * 36);
    vcd c = t;
    c.steps.erase(c.steps.begin() + 1 + 4 + 2 * 6, c.steps.begin() + 1 + 36);
    uint64_t shift = t.steps[1 + 36].first - t.steps[1 + 4 + 2 * 6 - 1].first - 2000;
    for (size_t i = 1 + 4 + 2 * 6; i < c.steps.size(); i++)
        c.steps[i].first -= shift;
    c.end -= shift;
    ASSERT_TRUE(write_vcd(dir + "/cut.vcd", c));
    decoded = decode(dir + "/cut.vcd", "key:error");
    std::vector<std::pair<int, int>> after(sent.begin() + 1, sent.end());
    EXPECT_EQ(codes(decoded), after) << decoded;
    EXPECT_TRUE(std::regex_search(decoded, std::regex("^x1kbd-1: frame cut short: bit 9 gap 2[0-9]{3} us\n")))
        << decoded;
}

TEST(Sigrok, InvertedLineWithItsOption)
{
    std::string dir = make_tmpdir();
    std::string out;
    // Idle 0, pulse 1: the line as seen through an inverting buffer.
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", { "-p378,0,1", "-c42" }, &out), 0);
    EXPECT_EQ(decode(dir + "/t.vcd", "key:error", ":polarity=idle-low"), "x1kbd-1: CTRL=0xBF ASCII=0x42 'B'\n");
}

// The part of trace t from time from on, as a capture begun then would hold it.
static vcd capture_from(const vcd &t, uint64_t from)
{
    vcd c = t;
    c.steps.clear();
    uint8_t level = t.steps[0].second;
    for (const auto &step : t.steps) {
        if (step.first <= from)
            level = step.second;
        else
            c.steps.push_back({ step.first - from, step.second });
    }
    c.steps.insert(c.steps.begin(), { 0, level });
    c.end = t.end - from;
    return c;
}

// Captures as a logic analyser triggered on the falling edge takes them: the
// first frame starts a few us after the capture. One that starts low has cut
// into a frame, and says so rather than nothing.
TEST(Sigrok, TriggeredCaptureDecodesItsFirstFrame)
{
    std::string dir = make_tmpdir();
    std::string out;
    std::ofstream(dir + "/keys.txt") << "AB";
    ASSERT_EQ(run_pulvane(dir + "/t.vcd", { "-f" + dir + "/keys.txt" }, &out), 0);
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_EQ(t.steps.size(), 1u + 2 * 36);

    // From 5 us before the first falling edge.
    ASSERT_TRUE(write_vcd(dir + "/triggered.vcd", capture_from(t, t.steps[1].first - 5)));
    EXPECT_EQ(decode(dir + "/triggered.vcd", "key:error"),
              "x1kbd-1: CTRL=0xBF ASCII=0x41 'A'\nx1kbd-1: CTRL=0xBF ASCII=0x42 'B'\n");

    // From inside the first frame's header low.
    ASSERT_TRUE(write_vcd(dir + "/cut.vcd", capture_from(t, t.steps[1].first + 500)));
    EXPECT_EQ(decode(dir + "/cut.vcd", "key:error"),
              "x1kbd-1: capture begins low: the level it cut into is not decoded\n"
              "x1kbd-1: CTRL=0xBF ASCII=0x42 'B'\n");
}

// A game frame is told by its header and read by its own lengths, with the
// game keys it holds; the key frame right after it reads as ever.
TEST(Sigrok, DecodesGameFrames)
{
    std::string dir = make_tmpdir();
    vcd t;
    t.ok = true;
    t.steps.push_back({ 0, 0x01 });
    uint64_t at = put_x1_frame(&t, 10000, 0x800001, true);
    at = put_x1_frame(&t, at + 1000, 0xBF51, false);
    at = put_x1_frame(&t, at + 20000, 0x000000, true);
    t.end = at + 10000;
    ASSERT_TRUE(write_vcd(dir + "/game.vcd", t));
    EXPECT_EQ(decode(dir + "/game.vcd", "key:game:error"),
              "x1kbd-1: GAME BITS=0x800001 [Q RETURN]\nx1kbd-1: CTRL=0xBF ASCII=0x51 'Q'\n"
              "x1kbd-1: GAME BITS=0x000000 []\n");
}
