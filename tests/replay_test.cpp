// SPDX-License-Identifier: GPL-2.0-or-later
// The replay stand-in on its own, on a clock the test sets: which level a
// read gives at each moment, whatever the dump's timescale and wherever its
// time begins, and when the replay counts as ended.
#include "port/backend.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

static const uint64_t open_ns = 5000000000u; // the clock when the replay opens
static const uint64_t lead_ns = 100000000u;  // the first change plays 100 ms later

// Each dump's wire goes low at its first change and high again back_ns later.
TEST(Replay, LevelsFollowTheDumpFromItsFirstChange)
{
    std::string dir = make_tmpdir();
    const struct {
        const char *what;
        std::string dump;
        uint64_t back_ns;
    } cases[] = {
        { "a trace, 1 us a tick",
          "$timescale 1 us $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n#0\n1!\n#300\n0!\n#1300\n1!\n",
          1000000 },
        { "values before any timestamp, 100 ps a tick",
          "$timescale 100ps $end\n$var wire 1 # D0 [0] $end\n$enddefinitions $end\n$dumpvars\n1#\n$end\n"
          "#7\n0#\n#10000007\n1#\n",
          1000000 },
        { "a capture that starts 11 days in, 1 s a tick, as a vector",
          "$timescale 1 s $end\n$var wire 1 % D0 $end\n$enddefinitions $end\n#1000000\nb0 %\n#1000001\nb1 %\n",
          1000000000 },
        // Sections in the data: a comment's words are no timestamps or
        // values; $dumpoff's x values say nothing of the wire; the values
        // of $dumpvars and $dumpon are kept.
        { "sections among the changes",
          "$timescale 1 us $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n$comment #9 0! 1!\n #1 $end\n"
          "$dumpvars 1! $end\n#10\n0!\n$comment a b c $end\n#20\n$dumpoff x! $end\n#30\n$dumpon 0! $end\n"
          "#1010\n1!\n$comment\n#5\n0!\n$end\n",
          1000000 },
        { "x and z read as high",
          "$timescale 1 ms $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n#5\nx!\n#6\n0!\n#7\nz!\n",
          1000000 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir + "/d.vcd") << c.dump;
        char why[256] = "";
        ASSERT_EQ(replay_open((dir + "/d.vcd").c_str(), open_ns, why, sizeof why), 1) << why;
        const uint64_t low = open_ns + lead_ns, high = low + c.back_ns;
        EXPECT_EQ(replay_in(open_ns), 0xFF);
        EXPECT_EQ(replay_in(low - 1), 0xFF);
        EXPECT_EQ(replay_in(low), 0x00);
        EXPECT_EQ(replay_ended(low + 1000), 0);
        EXPECT_EQ(replay_in(high - 1), 0x00);
        EXPECT_EQ(replay_in(high), 0xFF);
        EXPECT_EQ(replay_ended(high + 50000000u - 1), 0);
        EXPECT_EQ(replay_ended(high + 50000000u), 1);
    }
}

// Times as large as a timestamp can be are held at the end of the clock, not
// wrapped back to the start: the wire stays low once it went low.
TEST(Replay, HugeTimestampsDoNotWrap)
{
    std::string dir = make_tmpdir();
    std::ofstream(dir + "/d.vcd") << "$timescale 100 s $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n"
                                  << "#1\n0!\n#18446744073709551615\n1!\n";
    char why[256] = "";
    ASSERT_EQ(replay_open((dir + "/d.vcd").c_str(), open_ns, why, sizeof why), 1) << why;
    EXPECT_EQ(replay_in(open_ns + lead_ns), 0x00);
    EXPECT_EQ(replay_in(open_ns + lead_ns + 1000000000000u), 0x00);
    EXPECT_EQ(replay_ended(open_ns + lead_ns + 1000000000000u), 0);
}

TEST(Replay, RefusalsSayWhy)
{
    const struct {
        const char *dump, *why;
    } cases[] = {
        { "$var wire 1 ! D0 $end\n$enddefinitions $end\n#5\n0!\n#4\n1!\n", "its time goes back at #4" },
        { "$var wire 1 ! D0 $end\n$enddefinitions $end\n#5x\n0!\n", "a bad timestamp '#5x'" },
        { "$var wire 1 ! D0 $end\n$enddefinitions $end\n#5\nb0", "it is cut off after 'b0'" },
        { "$var wire 8 ! D0 $end\n$enddefinitions $end\n", "it has no one-bit wire named D0; name the wire as --replay=FILE:WIRE" },
    };
    for (const auto &c : cases) {
        char why[256] = "";
        EXPECT_EQ(replay_parse(c.dump, strlen(c.dump), "D0", why, sizeof why), 0) << c.dump;
        EXPECT_STREQ(why, c.why);
    }
}
