// SPDX-License-Identifier: GPL-2.0-or-later
// Elapsed time and the input-line wait, proved by receiving what x1key_tx
// sends: a frame recorded on the simulated counter is replayed as the level of
// one status bit, and x1key_rx decodes it back.
#include "sender/x1key.h"
#include "tests/fake_port.h"
#include "tests/fake_uinput.h"
#include "tests/sim_clock.h"
#include "sender/frame.h"
#include "sender/listen.h"
#include "sender/x1key_rx.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

#include <vector>

static const uint64_t FRAME_AT = 50000000; // where the recorded frame starts
static const uint64_t TPS = 1000000000;    // one tick a nanosecond

static std::vector<fake_write> record(uint8_t ctrl, uint8_t ascii)
{
    sim_reset(FRAME_AT, 7);
    fake_port_reset();
    ticks_per_sec = TPS;
    wport = 0x378;
    ioval_hi = 0x01;
    ioval_lo = 0x00;
    testing::internal::CaptureStdout();
    x1key_tx(ctrl, ascii);
    testing::internal::GetCapturedStdout();
    return std::vector<fake_write>(fake_writes, fake_writes + fake_nwrites);
}

// The receiver starts 3 ms before the frame and reads the counter every 101
// ticks, a tenth of a microsecond.
static const uint64_t RX_AT = FRAME_AT - 3000000;
static const uint64_t RX_STEP = 101;

// Anchors tickbase, waits up to wait_usec for a frame to start, and decodes
// it. Returns 1 with the codes in *ctrl_code and *ascii_code; else 0 with
// *segment the segment that fell outside its bounds (0: no frame started in
// time).
static int x1key_rx(int32_t port, uint8_t mask, uint32_t wait_usec, uint8_t *ctrl_code, uint8_t *ascii_code,
                    int *segment)
{
    tickbase = ticker();
    *segment = 0;
    if (!tick_check_io(port, 0, mask, 0, wait_usec))
        return 0;
    struct x1key_rx_result r;
    int ok = x1key_rx_frame(port, mask, 0, &r);
    *segment = r.segment;
    if (ok) {
        *ctrl_code = (uint8_t)(r.word >> 8);
        *ascii_code = (uint8_t)r.word;
    }
    return ok;
}

static int receive(const std::vector<fake_write> &line, uint8_t *ctrl, uint8_t *ascii, int *segment,
                   uint32_t wait_usec = 10000)
{
    fake_port_reset();
    sim_reset(RX_AT, RX_STEP);
    ticks_per_sec = TPS;
    fake_replay(line.data(), line.size(), 0x01, 0x40);
    return x1key_rx(0x379, 0x40, wait_usec, ctrl, ascii, segment);
}

// The receiver's first counter reading at or after tick.
static uint64_t seen_at(uint64_t tick)
{
    return RX_AT + (tick - RX_AT + RX_STEP - 1) / RX_STEP * RX_STEP;
}

TEST(Loopback, EveryWordDecodesToItself)
{
    const uint16_t words[] = { 0x0000, 0xFFFF, 0xBF41, 0x3F0D, 0x8001, 0x7FFE, 0x5AA5, 0xA55A };
    for (uint16_t w : words) {
        std::vector<fake_write> line = record((uint8_t)(w >> 8), (uint8_t)w);
        ASSERT_EQ(line.size(), 36u);
        uint8_t ctrl = 0, ascii = 0;
        int segment = -1;
        EXPECT_EQ(receive(line, &ctrl, &ascii, &segment), 1) << std::hex << w << " failed at " << segment;
        EXPECT_EQ(ctrl << 8 | ascii, w);
        // tickbase follows the edges: it ends where the last rising edge was seen.
        EXPECT_EQ(tickbase, seen_at(line[35].tick));
    }
}

TEST(Loopback, SegmentOutOfBoundsIsRejectedWhereItIs)
{
    const struct {
        int segment;    // the segment made longer or shorter
        int64_t by_usec; // + stretched past its bound: a time-out; - too short: an early edge
    } cases[] = {
        { 1, +200 },  // header low 1200 us
        { 2, -200 },  // header high 500 us
        { 3, +150 },  // start pulse 400 us
        { 4, +1200 }, // bit 15, a 1: gap 2950 us
        { 6, -200 },  // bit 14, a 0: gap 550 us
        { 7, -150 },  // the pulse after bit 14, 100 us
        { 20, +1200 }, // bit 7, a 0: gap 1950 us
        { 35, -200 }, // the last pulse, 50 us
    };
    const std::vector<fake_write> good = record(0xBF, 0x41);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "segment " << c.segment << " by " << c.by_usec << " us");
        std::vector<fake_write> line = good;
        // Segment n ends with write n: move that write and all after it.
        for (size_t i = (size_t)c.segment; i < line.size(); i++)
            line[i].tick += (uint64_t)(c.by_usec * 1000);
        uint8_t ctrl, ascii;
        int segment = -1;
        EXPECT_EQ(receive(line, &ctrl, &ascii, &segment), 0);
        EXPECT_EQ(segment, c.segment);
        if (c.by_usec > 0) // a time-out leaves tickbase at the edge that began the segment
            EXPECT_EQ(tickbase, seen_at(line[c.segment - 1].tick));
        else // an early edge moves it there all the same
            EXPECT_EQ(tickbase, seen_at(line[c.segment].tick));
    }
}

TEST(Loopback, NoFrameInTime)
{
    std::vector<fake_write> line = record(0xBF, 0x41);
    uint8_t ctrl, ascii;
    int segment = -1;
    EXPECT_EQ(receive(line, &ctrl, &ascii, &segment, 1000), 0);
    EXPECT_EQ(segment, 0);
    EXPECT_EQ(tickbase, RX_AT) << "a time-out leaves the anchor";
}

TEST(CheckIo, BoundsMasksAndTheAnchor)
{
    // The fake port reads 0xFF.
    const uint64_t t0 = 1000000;
    const struct {
        const char *what;
        uint8_t value, mask;
        uint32_t min_usec, max_usec;
        int result;
        unsigned long reads;
        bool moved; // tickbase moved to the reading before the matching read
    } cases[] = {
        { "upper bound 0", 0xFF, 0xFF, 0, 0, 0, 0, false },
        { "match at the first read", 0xFF, 0xFF, 0, 1000, 1, 1, true },
        { "match earlier than the lower bound", 0xFF, 0xFF, 500, 1000, 0, 1, true },
        { "mask 0 matches anything", 0x00, 0x00, 0, 1000, 1, 1, true },
        { "only the masked bits count", 0x0F, 0x0F, 0, 1000, 1, 1, true },
        { "no match: a read per reading below the bound", 0x00, 0x01, 0, 10, 0, 5, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim_reset(t0 + 5000, 1000); // first reading 5 us past the anchor
        fake_port_reset();
        ticks_per_sec = TPS;
        tickbase = t0;
        EXPECT_EQ(tick_check_io(0x379, c.value, c.mask, c.min_usec, c.max_usec), c.result);
        EXPECT_EQ(fake_reads, c.reads);
        EXPECT_EQ(tickbase, c.moved ? sim_last : t0);
    }
}

TEST(Progress, ExactForAnyElapsedCount)
{
    const struct {
        uint64_t tps, elapsed, usec;
    } cases[] = {
        { 2000000000, 3000000, 1500 },
        { 2000000000, 1, 0 },
        { 1000000000, UINT64_MAX, 18446744073709551ull },
        { 3000000000, 1ull << 63, 3074457345618258ull },
        { 2394123456, UINT64_MAX, 7705009542210321ull },
    };
    for (const auto &c : cases) {
        const uint64_t anchor = 0xFFFFFFFFFFFF0000ull; // the counter wraps in between
        sim_reset(anchor + c.elapsed, 1);
        ticks_per_sec = c.tps;
        tickbase = anchor;
        EXPECT_EQ(tick_progress_usec(), c.usec) << c.elapsed << " ticks at " << c.tps;
        EXPECT_EQ(tickbase, anchor);
    }
}

// The frames 0xBF41 and 0x3FC3 as sent, the second 40 ms after the first,
// from after_ticks on, replayed as bit 5 of 0x279 with noise on the other
// bits; then a session on status bit bit (with --uinput as uinput says) for
// two frames. Returns its result, with what it printed in *out.
static int listen_to_two_frames(uint64_t after_ticks, int bit, int uinput, int *late, std::string *out)
{
    std::vector<fake_write> line = record(0xBF, 0x41);
    std::vector<fake_write> second = record(0x3F, 0xC3);
    for (auto &w : line)
        w.tick += after_ticks;
    for (auto &w : second) {
        w.tick += after_ticks + 40000000;
        line.push_back(w);
    }
    fake_port_reset();
    sim_reset(RX_AT, RX_STEP);
    ticks_per_sec = TPS;
    fake_replay(line.data(), line.size(), 0x01, 0x20);
    fake_read_port = 0x279;
    struct settings st;
    settings_init(&st);
    st.port = 0x278;
    st.listen = 1;
    st.listen_bit = bit;
    st.listen_count = 2;
    st.uinput = uinput;
    *late = 0;
    char why[256];
    testing::internal::CaptureStdout();
    int result = listen_session(&st, late, why, sizeof why);
    *out = testing::internal::GetCapturedStdout();
    return result;
}

// Listening on a port's status bit: two frames, recorded as sent, replayed as
// bit 5 of 0x279 with noise on the other bits. Only that register is read,
// each frame is received inside disable() and the idle line between them is
// looked at asleep.
TEST(ListenSession, ReadsTheChosenStatusBitAndSleepsBetweenFrames)
{
    const struct {
        int bit;
        const char *out;
    } cases[] = {
        { 5, "Listening on status bit 5 (PAPER-OUT) of port 0x279: it ends after 2 frames or with Ctrl-C\n"
             "X1 KEY RX CTRL=0xBF , ASCII=0x41('A'):OK!\nX1 KEY RX CTRL=0x3F , ASCII=0xC3('\xC3'):OK!\n" },
        { 6, "" }, // noise: never a whole frame
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bit);
        int late;
        std::string out;
        EXPECT_EQ(listen_to_two_frames(0, c.bit, 0, &late, &out), 1);
        EXPECT_EQ(fake_stray_reads, 0u);
        if (c.bit == 5) {
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(late, 0);
            EXPECT_EQ(sim_disables, 2);
            // Between the frames, 40 ms less a frame of 27 ms, in naps of 100 us.
            EXPECT_GT(sim_rests, 100u);
            EXPECT_LT(sim_rests, 200u);
        } else {
            EXPECT_EQ(out.find(":OK!"), std::string::npos) << out;
        }
    }
}

// The same status bit typed on this PC (--uinput): the keyboard settles a
// second before the first frame, which then presses its key; the second
// frame, a kana without KANA locked, lets it go and types nothing.
TEST(ListenSession, AStatusBitTypedOnThisPc)
{
    fake_uinput_reset();
    int late;
    std::string out;
    // After the keyboard's second of settling.
    EXPECT_EQ(listen_to_two_frames(TPS * 3 / 2, 5, 1, &late, &out), 1);
    EXPECT_EQ(out, "Listening on status bit 5 (PAPER-OUT) of port 0x279: it ends after 2 frames or with Ctrl-C\n"
                   "Typing the frames on this PC as the keyboard 'X1 keyboard (pulvane)' (US layout)\n"
                   "X1 KEY RX CTRL=0xBF , ASCII=0x41('A'):OK!\n"
                   "X1 KEY RX CTRL=0x3F , ASCII=0xC3('\xC3'):OK!\n"
                   "The X1's code 0xC3 (attribute 0x3F) has no key on a US PC keyboard: nothing is typed for it\n"
                   "1 frame typed nothing on this PC\n");
    EXPECT_EQ(fake_uinput_log, "open X1 keyboard (pulvane)\ndown 42\ndown 30\nsync\nup 30\nup 42\nsync\nclose\n");
}

// A game frame as the X1turbo keyboard sends it, as its writes would be.
static std::vector<fake_write> game_line(uint32_t word, uint32_t head_low_usec = 400)
{
    struct line_run levels[FRAME_MAX_LEVELS];
    int n = frame_levels(&X1KEY_GAME_FRAME, word, levels);
    levels[0].usec = head_low_usec;
    std::vector<fake_write> line;
    uint64_t t = FRAME_AT;
    line.push_back({ t, 0x378, 0x00, 1 });
    for (int i = 0; i < n; i++) {
        t += (uint64_t)levels[i].usec * 1000u;
        line.push_back({ t, 0x378, (uint8_t)(levels[i].low ? 0x01 : 0x00), 1 });
    }
    return line;
}

// The polled receiver tells a game frame by its header low and reads its 24
// bits by the game frame's lengths; a header low between the two is neither.
TEST(Loopback, GameFramesAreToldByTheirHeaderAndRead)
{
    const struct {
        uint32_t word;
        uint32_t head_low_usec;
        int ok, segment;
    } cases[] = {
        { 0x000000, 400, 1, 0 }, { 0xFFFFFF, 400, 1, 0 }, { 0x800001, 400, 1, 0 },
        { 0x5A5A5A, 400, 1, 0 }, { 0x800000, 650, 0, 1 }, { 0x800000, 250, 0, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " header " << std::dec << c.head_low_usec);
        std::vector<fake_write> line = game_line(c.word, c.head_low_usec);
        fake_port_reset();
        sim_reset(RX_AT, RX_STEP);
        ticks_per_sec = TPS;
        fake_replay(line.data(), line.size(), 0x01, 0x40);
        tickbase = ticker();
        ASSERT_EQ(tick_check_io(0x379, 0, 0x40, 0, 10000), 1);
        struct x1key_rx_result r;
        EXPECT_EQ(x1key_rx_frame(0x379, 0x40, 0, &r), c.ok);
        EXPECT_EQ(r.segment, c.segment);
        EXPECT_EQ(r.game, 1);
        if (c.ok) {
            EXPECT_EQ(r.word, c.word);
        }
    }
}
