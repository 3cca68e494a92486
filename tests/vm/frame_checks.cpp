// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/vm/frame_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

std::vector<std::string> without_times(const std::vector<std::string> &lines)
{
    std::vector<std::string> got;
    for (const auto &l : lines)
        got.push_back(l.compare(0, 6, "@@ rc=") == 0 ? l.substr(0, l.find(' ', 3)) : l);
    return got;
}

std::vector<report> reports(const std::vector<std::string> &lines, std::vector<std::string> *rest)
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
std::vector<std::array<uint64_t, 36>> frames(const vcd &t, std::string *err)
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
std::array<uint64_t, 36> nominal(int word)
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
void check_frames(const std::vector<std::string> &section, const vcd &t, const std::string &expect,
                  const std::string &console)
{
    std::vector<std::string> lines;
    std::vector<report> rep = reports(section, &lines);
    // A listing's NG keys are named by their places, and summed up at the end.
    std::vector<std::string> rest;
    size_t places = 0, summaries = 0;
    for (const std::string &l : lines) {
        if (l.find(": the key above was NG") != std::string::npos)
            places++;
        else if (l.find(" NG key") != std::string::npos && l.find(": check ") != std::string::npos)
            summaries++;
        else
            rest.push_back(l);
    }
    ASSERT_EQ(rest.size(), 1u) << console;
    int rc = -1, ms = -1;
    ASSERT_EQ(sscanf(rest[0].c_str(), "@@ rc=%d ms=%d", &rc, &ms), 2) << rest[0];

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
            // No edge of it is more than late_us + 50 us off, so while that is
            // under 500 us every gap still reads as the bit it carries.
            if (rep[k].late_us + 50 < 500) {
                EXPECT_EQ(word, sent) << "a frame at most " << rep[k].late_us << " us late carries its key";
            }
        }
        // The rest after a key: 100 ms from the frame's end to the next frame.
        if (k + 1 < f.size()) {
            EXPECT_GE(f[k + 1][0] - f[k][35], 99000u);
        }
    }
    EXPECT_EQ(rc, ng ? 2 : 0);
    // A listing names every NG key's place (a single key has none).
    EXPECT_TRUE(places == 0 || places == (size_t)ng) << console;
    EXPECT_EQ(summaries, places ? 1u : 0u) << console;
}
