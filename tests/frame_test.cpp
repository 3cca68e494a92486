// SPDX-License-Identifier: GPL-2.0-or-later
// The frame transmitter against the simulated counter and the recording port:
// every one of the 36 writes, its byte and its tick.
#include "sender/x1key.h"
#include "tests/fake_port.h"
#include "tests/sim_clock.h"
#include "tests/run_main.h"
#include "tests/sjis.h"
#include "tests/tmpdir.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

int x1key_main(int argc, char **argv);

struct frame_case {
    uint8_t ctrl, ascii;
    uint64_t ticks_per_sec;
    uint64_t step; // counter ticks per reading
    uint8_t hi, lo;
    int32_t port;
    uint32_t frame_us; // first low to last high
};

// The high gap that tells each bit, bit 15 first.
static std::vector<uint32_t> gaps_of(uint16_t word)
{
    std::vector<uint32_t> gaps;
    for (int bit = 15; bit >= 0; bit--)
        gaps.push_back((word >> bit) & 1 ? 1750 : 750);
    return gaps;
}

// The gaps of the frame that x1key_tx puts out for 0xBF41, as the keyboard's
// documentation draws them, read off the writes at one tick a microsecond.
TEST(Frame, BF41HasTheDocumentedGaps)
{
    sim_reset(1000000, 1);
    fake_port_reset();
    ticks_per_sec = 1000000;
    wport = 0x378;
    ioval_hi = 0x01;
    ioval_lo = 0x00;
    testing::internal::CaptureStdout();
    x1key_tx(0xBF, 0x41);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fake_nwrites, 36u);
    std::vector<uint32_t> gaps; // from each pulse's end (a high write) to the next low write
    for (size_t i = 3; i + 1 < 36; i += 2)
        gaps.push_back((uint32_t)(fake_writes[i + 1].tick - fake_writes[i].tick));
    const std::vector<uint32_t> want = { 1750, 750, 1750, 1750, 1750, 1750, 1750, 1750,
                                         750,  1750, 750, 750, 750, 750, 750, 1750 };
    EXPECT_EQ(gaps, want);
    EXPECT_EQ(fake_writes[35].tick - fake_writes[0].tick, 26950u);
}

TEST(Frame, ThirtySixWritesOnTheGrid)
{
    const frame_case cases[] = {
        { 0xBF, 0x41, 1000000000, 7, 0x01, 0x00, 0x378, 26950 },
        { 0x00, 0x00, 1000000000, 1, 0x01, 0x00, 0x378, 17950 },
        { 0xFF, 0xFF, 2000000000, 13, 0x01, 0x00, 0x278, 33950 },
        { 0x80, 0x01, 3000000000, 1000, 0x80, 0x00, 0xD010, 5950 + 1750 * 2 + 750 * 14 },
        { 0x3F, 0x0D, 2394123456, 3, 0xFE, 0x7F, 0x378, 5950 + 1750 * 9 + 750 * 7 },
    };
    for (const frame_case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << (c.ctrl << 8 | c.ascii));
        const uint64_t anchor = 4242424242ull;
        sim_reset(anchor, c.step);
        fake_port_reset();
        ticks_per_sec = c.ticks_per_sec;
        wport = c.port;
        ioval_hi = c.hi;
        ioval_lo = c.lo;

        testing::internal::CaptureStdout();
        x1key_tx(c.ctrl, c.ascii);
        testing::internal::GetCapturedStdout();

        // The wait before each write after the first, in microseconds.
        std::vector<uint32_t> waits = { 1000, 700, 250 };
        for (uint32_t gap : gaps_of((uint16_t)(c.ctrl << 8 | c.ascii))) {
            waits.push_back(gap);
            waits.push_back(250);
        }
        uint32_t total = 0;
        for (uint32_t w : waits)
            total += w;
        EXPECT_EQ(total, c.frame_us);
        ASSERT_EQ(fake_nwrites, 36u);

        // Each interval is converted on its own and truncated; the deadlines add up.
        uint64_t deadline = anchor;
        for (size_t i = 0; i < 36; i++) {
            if (i > 0)
                deadline += (uint64_t)waits[i - 1] * c.ticks_per_sec / 1000000;
            const fake_write &w = fake_writes[i];
            // Every reading lies on the step grid from the anchor; a write takes
            // effect at the first reading at or after its deadline.
            uint64_t first = anchor + (deadline - anchor + c.step - 1) / c.step * c.step;
            EXPECT_EQ(w.tick, first) << "write " << i + 1;
            EXPECT_EQ(w.value, i % 2 == 0 ? c.lo : c.hi) << "write " << i + 1;
            EXPECT_EQ(w.port, (uint16_t)c.port);
            EXPECT_TRUE(w.masked) << "write " << i + 1 << " outside the masked frame";
        }
        EXPECT_EQ(tickbase, deadline) << "tickbase left off the last deadline";
        EXPECT_EQ(sim_masked, 0) << "left masked";
        EXPECT_EQ(sim_disables, 1);
        EXPECT_EQ(fake_flushes, 1);
        EXPECT_EQ(fake_writes_at_flush, 36u) << "the back-end may do slow work only after the frame";
    }
}

TEST(Frame, ReportLine)
{
    const struct {
        uint8_t ctrl, ascii;
        std::string line;
    } cases[] = {
        { 0xBF, 0x41, "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):OK!\n" },
        { 0xBF, 0x0D, "X1 KEY TX CTRL=0xBF , ASCII=0x0D('.'):OK!\n" },
        { 0xBF, 0x00, "X1 KEY TX CTRL=0xBF , ASCII=0x00('.'):OK!\n" },
        { 0xBF, 0x1F, "X1 KEY TX CTRL=0xBF , ASCII=0x1F('.'):OK!\n" },
        { 0xBF, 0x20, "X1 KEY TX CTRL=0xBF , ASCII=0x20(' '):OK!\n" },
        { 0x3F, 0x7F, "X1 KEY TX CTRL=0x3F , ASCII=0x7F('\x7f'):OK!\n" },
        { 0x00, 0xFF, "X1 KEY TX CTRL=0x00 , ASCII=0xFF('\xff'):OK!\n" },
        { 0xBF, 0xB1, "X1 KEY TX CTRL=0xBF , ASCII=0xB1('\xb1'):OK!\n" },
    };
    for (const auto &c : cases) {
        sim_reset(0, 1000);
        fake_port_reset();
        ticks_per_sec = 1000000000;
        testing::internal::CaptureStdout();
        x1key_tx(c.ctrl, c.ascii);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}

static uint64_t jump_ticks;
static size_t jump_after;

static void jump_once(size_t index)
{
    if (index == jump_after)
        sim_jump(jump_ticks);
}

TEST(Frame, LateEdgeIsReportedNotOK)
{
    // One counter reading a tick, so a write on time is one tick late, and a
    // process descheduled for J ticks right after write i is late by J + 1 at
    // edge i + 1.
    const struct {
        size_t after;  // the write after which the counter jumps
        uint64_t jump; // ticks, at 1 GHz
        uint32_t max_late;
        int result;
        const char *end;
    } cases[] = {
        { 0, 0, 100, 1, "OK!\n" },
        { 0, 300000, 100, 0, "NG! (edge 1 late by 300 us)\n" },
        { 17, 300000, 100, 0, "NG! (edge 18 late by 300 us)\n" },
        { 35, 300000, 100, 0, "NG! (edge 36 late by 300 us)\n" },
        { 9, 99999, 100, 1, "OK!\n" },                       // 100 us: still inside the margin
        { 9, 100000, 100, 0, "NG! (edge 10 late by 100 us)\n" }, // one tick past it
        // --max-late at its bounds, 1 and 500 us.
        { 9, 999, 1, 1, "OK!\n" },
        { 9, 1000, 1, 0, "NG! (edge 10 late by 1 us)\n" },
        { 9, 499999, 500, 1, "OK!\n" },
        { 9, 500000, 500, 0, "NG! (edge 10 late by 500 us)\n" },
        { 9, 25000, 25, 0, "NG! (edge 10 late by 25 us)\n" },
    };
    for (const auto &c : cases) {
        x1key_max_late_usec = c.max_late;
        sim_reset(1000000, 1);
        fake_port_reset();
        ticks_per_sec = 1000000000;
        jump_after = c.after;
        jump_ticks = c.jump;
        fake_on_write = jump_once;
        testing::internal::CaptureStdout();
        int result = x1key_tx(0xBF, 0x41);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):") + c.end);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fake_nwrites, 36u) << "a late frame is still sent whole";
        EXPECT_EQ(fake_writes[35].value, ioval_hi) << "and left high";
    }
    x1key_max_late_usec = X1KEY_MAX_LATE_USEC;
}

// --quiet: an OK frame says nothing; an NG one prints its whole report line,
// head and end together, after the frame.
TEST(Frame, QuietPrintsOnlyTheNgLines)
{
    x1key_quiet = 1;
    for (uint64_t jump : { 0ull, 300000ull }) {
        sim_reset(1000000, 1);
        fake_port_reset();
        ticks_per_sec = 1000000000;
        jump_after = 17;
        jump_ticks = jump;
        fake_on_write = jump_once;
        testing::internal::CaptureStdout();
        int result = x1key_tx(0xBF, 0x41);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, jump ? 0 : 1);
        EXPECT_EQ(out, jump ? "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):NG! (edge 18 late by 300 us)\n" : "");
        EXPECT_EQ(fake_nwrites, 36u);
    }
    x1key_quiet = 0;
}

TEST(Run, LateFrameEndsWithStatusTwo)
{
    const std::string head = "X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):";
    const struct {
        bool jump;
        const char *max_late; // the option, or "" for none
        std::string out;
        int status;
    } cases[] = {
        { false, "", head + "OK!\n", 0 },
        // A reading every microsecond: writes on time are 1 us late.
        { true, "", head + "NG! (edge 5 late by 301 us)\n", 2 },
        { true, "--max-late=302", head + "OK!\n", 0 },
        { true, "--max-late=300", head + "NG! (edge 5 late by 301 us)\n", 2 },
        // --quiet: an OK frame says nothing, an NG one its whole line.
        { false, "--quiet", "", 0 },
        { true, "--quiet", head + "NG! (edge 5 late by 301 us)\n", 2 },
    };
    for (const auto &c : cases) {
        sim_reset(0, 1000);
        // 838 ticks a reference tick, and the counter's own reading inside the
        // window adds 1000 ticks over its 298295 reference ticks: near 1 GHz.
        sim_set_uclock(1, 838);
        fake_port_reset();
        jump_after = 5; // the idle write is write 0, so this is edge 5
        jump_ticks = 300000;
        fake_on_write = c.jump ? jump_once : nullptr;
        std::string option = c.max_late;
        char arg0[] = "pulvane", arg1[] = "-c41";
        char *argv[] = { arg0, arg1, option.empty() ? nullptr : &option[0], nullptr };
        testing::internal::CaptureStdout();
        int status = x1key_main(option.empty() ? 2 : 3, argv);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.max_late;
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ticks_per_sec, 838u * 1193180 + 4 * 1000);
        EXPECT_EQ(fake_nwrites, 37u);
    }
}

// The keys whose frames a listing's run makes late, by their index.
static std::set<size_t> late_keys;

static void late_at(size_t index)
{
    // Write 0 is the idle level; key k's frame is writes 36k + 1 to 36k + 36.
    if (index >= 1 && (index - 1) % 36 == 4 && late_keys.count((index - 1) / 36))
        sim_jump(300000);
}

// An NG key of a listing is named by its place in the file, under its report
// line, and the run ends with the NG keys summed up by listing line.
TEST(Run, NgKeysOfAListingAreNamedByLine)
{
    std::string dir = make_tmpdir();
    std::string file = dir + "/prog.bas";
    std::ofstream(file) << "10 A\n20 \xe3\x82\xac\n30 C\n";
    const std::string ng = "NG! (edge 5 late by 301 us)\n";
    const struct {
        std::vector<std::string> args;
        std::set<size_t> late;
        std::string out; // the lines after the report lines ("" for none)
        int status;
    } cases[] = {
        { { "--encoding=utf-8" }, { 1, 8, 9, 14 }, "4 NG keys in " + file + ", on lines 1, 2 (2 keys), 3: check them on the X1\n", 2 },
        { { "--encoding=utf-8" }, { 6 }, "1 NG key in " + file + ", on line 2: check it on the X1\n", 2 },
        { { "--encoding=utf-8" }, {}, "", 0 },
        { {}, { 14 }, "1 NG key in " + file + ", on line 3: check it on the X1\n", 2 },
    };
    // Where each key comes from, in UTF-8 (raw: the kana's three bytes are
    // three keys, at columns 4 to 6).
    const char *utf8_places[] = { "1:1", "1:2", "1:3", "1:4", "1:5", "2:1", "2:2", "2:3", "2:4", "2:4", "2:5",
                                  "3:1", "3:2", "3:3", "3:4", "3:5" };
    const char *raw_places[] = { "1:1", "1:2", "1:3", "1:4", "1:5", "2:1", "2:2", "2:3", "2:4", "2:5", "2:6",
                                 "2:7", "3:1", "3:2", "3:3", "3:4", "3:5" };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "raw" : c.args[0]);
        fake_port_reset();
        late_keys = c.late;
        fake_on_write = late_at;
        std::vector<std::string> args = c.args;
        args.push_back("--pause=1");
        args.push_back("-f" + file);
        std::string out;
        int status = run_main(args, &out);
        fake_on_write = nullptr;
        EXPECT_EQ(status, c.status);
        bool utf8 = !c.args.empty();
        size_t keys = utf8 ? 16 : 17;
        EXPECT_EQ(fake_nwrites, 1 + 36 * keys);
        std::string want;
        size_t at = 0;
        for (size_t k = 0; k < keys; k++) {
            size_t end = out.find(':', out.find("ASCII=", at));
            ASSERT_NE(end, std::string::npos) << out;
            want += out.substr(at, end + 1 - at);
            if (c.late.count(k))
                want += ng + file + ":" + (utf8 ? utf8_places : raw_places)[k] + ": the key above was NG\n";
            else
                want += "OK!\n";
            at = want.size();
            ASSERT_LE(at, out.size()) << out;
        }
        EXPECT_EQ(out, want + c.out);
    }
}

TEST(Run, NoCounterEndsBeforeThePortIsTouched)
{
    sim_reset(0, 1);
    sim_has_tsc = 0;
    fake_port_reset();
    char arg0[] = "pulvane", arg1[] = "-c41";
    char *argv[] = { arg0, arg1, nullptr };
    testing::internal::CaptureStdout();
    int status = x1key_main(2, argv);
    std::string out = testing::internal::GetCapturedStdout();
    std::string want = sjis("rstsc命令を持たないこのＣＰＵでは使えません\n");
    // A cross build's emulator may have no Shift_JIS converter for its target;
    // the native build checks the bytes.
    if (want != "<no iconv for SHIFT_JIS>") {
        EXPECT_EQ(out, want);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fake_opened, 0);
    EXPECT_EQ(fake_nwrites, 0u);
}
