// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/vcd.h"

#include <fstream>

// Turns a dump's text into steps (a time and the byte of all eight lines) and back, and finds or
// lays keyboard frames in them. line_edges and decode_keys reduce the steps to the times where the
// level flips. From a high line, a key frame is 36 such edges: two for the header, two for each of
// 16 bits and two for the closing pulse. put_x1_frame writes those edges from a word, and
// frames_on_grid uses it to replace the frames of an existing trace.
vcd read_vcd(const std::string &path)
{
    vcd t;
    std::ifstream f(path);
    if (!f)
        return t;
    std::string word;
    std::string ids; // ids[bit] is the identifier of D<bit>
    ids.assign(8, '\0');
    // Header: $comment ... $end and $var wire 1 <id> D<n> $end.
    while (f >> word && word != "$enddefinitions") {
        if (word == "$comment") {
            std::string w;
            while (f >> w && w != "$end")
                t.comment += (t.comment.empty() ? "" : " ") + w;
        } else if (word == "$var") {
            std::string type, size, id, name, end;
            f >> type >> size >> id >> name >> end;
            if (name.size() == 2 && name[0] == 'D' && name[1] >= '0' && name[1] <= '7' && id.size() == 1)
                ids[(size_t)(name[1] - '0')] = id[0];
        }
    }
    f >> word; // $end
    uint8_t byte = 0;
    bool have_time = false, dirty = false;
    uint64_t time = 0;
    while (f >> word) {
        if (word[0] == '#') {
            // A step is stored only when the next timestamp arrives, so that all the wire changes
            // listed under one time fold into one byte.
            if (have_time)
                t.steps.push_back({ time, byte });
            time = std::stoull(word.substr(1));
            have_time = true;
            dirty = false;
        } else if ((word[0] == '0' || word[0] == '1') && word.size() == 2) {
            size_t bit = ids.find(word[1]);
            // An undeclared wire, or a value before the first timestamp, ends the reading with ok
            // still false; the steps read so far stay in the result.
            if (bit == std::string::npos || !have_time)
                return t;
            byte = (uint8_t)(word[0] == '1' ? byte | 1u << bit : byte & ~(1u << bit));
            dirty = true;
        } else {
            return t;
        }
    }
    // pulvane closes with a timestamp that carries no change, after the last one.
    if (dirty)
        t.steps.push_back({ time, byte });
    t.end = time;
    // A dump that stops right after a value change has lost its closing timestamp, so it is kept
    // but not ok.
    t.ok = have_time && !dirty;
    return t;
}

bool write_vcd(const std::string &path, const vcd &t)
{
    std::ofstream f(path);
    f << "$comment " << t.comment << " $end\n$timescale 1 us $end\n$scope module port $end\n";
    for (int bit = 0; bit < 8; bit++)
        f << "$var wire 1 " << (char)('!' + bit) << " D" << bit << " $end\n";
    f << "$upscope $end\n$enddefinitions $end\n";
    for (const auto &s : t.steps) {
        f << "#" << s.first << "\n";
        // Every wire is written at every step, changed or not, under the identifiers '!' for D0 to
        // '(' for D7.
        for (int bit = 0; bit < 8; bit++)
            f << ((s.second >> bit) & 1) << (char)('!' + bit) << "\n";
    }
    f << "#" << t.end << "\n";
    return (bool)f;
}

// The level is taken as high before the first step, so even indexes are falls and odd ones rises.
// Any byte other than hi counts as low here, where decode_keys refuses a third value.
std::vector<uint64_t> line_edges(const vcd &t, uint8_t hi)
{
    std::vector<uint64_t> edges;
    bool high = true;
    for (const auto &s : t.steps)
        if ((s.second == hi) != high) {
            edges.push_back(s.first);
            high = !high;
        }
    return edges;
}

// The gap of a bit is the high time before its pulse falls: the first bit's runs from edge 3 to
// edge 4, the last one's from 33 to 34. Nothing checks the size, so edges must reach at least
// first + 34. The limit of 1250 lies midway between the gaps of 750 and 1750.
int frame_word(const std::vector<uint64_t> &edges, size_t first)
{
    int word = 0;
    for (int bit = 0; bit < 16; bit++)
        word = word << 1 | (edges[first + 4 + 2 * bit] - edges[first + 3 + 2 * bit] >= 1250);
    return word;
}

std::vector<key> decode_keys(const vcd &t, uint8_t hi, uint8_t lo, std::string *err, uint64_t tol)
{
    std::vector<key> keys;
    err->clear();
    // Edges: the times at which the line changed level, starting high.
    std::vector<uint64_t> edges;
    bool high = true;
    for (const auto &s : t.steps) {
        if (s.second != hi && s.second != lo) {
            *err = "byte " + std::to_string(s.second) + " at " + std::to_string(s.first) + " is neither level";
            return keys;
        }
        if ((s.second == hi) != high) {
            edges.push_back(s.first);
            high = !high;
        }
    }
    if (!t.steps.empty() && t.steps[0].second != hi) {
        *err = "the line does not start high";
        return keys;
    }
    // The tolerance is added on both sides rather than subtracted, since the times are unsigned
    // and a small value would wrap.
    auto near = [tol](uint64_t got, uint64_t want) { return got + tol >= want && got <= want + tol; };
    size_t i = 0;
    while (i < edges.size()) {
        if (edges.size() - i < 36) {
            *err = "a frame cut short at " + std::to_string(edges[i]);
            return keys;
        }
        const uint64_t *e = &edges[i];
        std::string at = " in the frame at " + std::to_string(e[0]);
        if (!near(e[1] - e[0], 1000) || !near(e[2] - e[1], 700) || !near(e[3] - e[2], 250)) {
            *err = "bad header" + at;
            return keys;
        }
        uint16_t word = 0;
        for (int bit = 0; bit < 16; bit++) {
            uint64_t gap = e[4 + 2 * bit] - e[3 + 2 * bit];
            // The pulse that ends a bit's gap is also the start of the next bit; after the last
            // bit it is the closing pulse, whose rise is e[35].
            uint64_t pulse = e[5 + 2 * bit] - e[4 + 2 * bit];
            if (!near(pulse, 250)) {
                *err = "bad pulse after bit " + std::to_string(15 - bit) + at;
                return keys;
            }
            if (near(gap, 1750))
                word = (uint16_t)(word << 1 | 1);
            else if (near(gap, 750))
                word = (uint16_t)(word << 1);
            else {
                *err = "bad gap for bit " + std::to_string(15 - bit) + at;
                return keys;
            }
        }
        // The high byte is the control part: 0xBF61 gives ctrl 0xBF and ascii 0x61.
        keys.push_back({ (uint8_t)(word >> 8), (uint8_t)word, e[0], e[35] });
        i += 36;
    }
    return keys;
}

vcd frames_on_grid(const vcd &t, const std::vector<uint32_t> &words)
{
    // The copy keeps the comment, ok and end of t; only the steps are rebuilt.
    vcd n = t;
    n.steps.clear();
    // Walk the steps, counting the line's changes: the 36 of frame k start
    // at change 36 k.
    size_t change = 0;
    bool high = true;
    for (const auto &s : t.steps) {
        bool is_change = (s.second == 0x01) != high;
        if (!is_change) {
            if (change % 36 == 0)
                n.steps.push_back(s); // between frames: kept
            continue;
        }
        high = !high;
        size_t frame = change / 36;
        if (change % 36 == 0) {
            // The whole frame is laid at its first edge, and its other 35 old edges are then
            // dropped. Frames beyond the end of words keep their own edges.
            if (frame < words.size())
                put_x1_frame(&n, s.first, words[frame], false);
            else
                n.steps.push_back(s);
        } else if (frame >= words.size()) {
            n.steps.push_back(s);
        }
        change++;
    }
    return n;
}

// Each bit is a 250 us low pulse and then a high gap whose length gives its value, highest bit
// first. The key word 0xFF00 has eight ones and eight zeros: 1700 of header, 16 pulses (4000),
// gaps of 14000 and 6000 and a closing 250 put the returned end 25950 us after at.
uint64_t put_x1_frame(vcd *t, uint64_t at, uint32_t word, bool game)
{
    const int bits = game ? 24 : 16;
    const uint64_t head_low = game ? 400 : 1000, head_high = game ? 200 : 700;
    const uint64_t gap0 = game ? 250 : 750, gap1 = game ? 750 : 1750;
    t->steps.push_back({ at, 0x00 });
    at += head_low;
    t->steps.push_back({ at, 0x01 });
    at += head_high;
    for (int bit = bits - 1; bit >= 0; bit--) {
        t->steps.push_back({ at, 0x00 });
        at += 250;
        t->steps.push_back({ at, 0x01 });
        at += (word >> bit) & 1 ? gap1 : gap0;
    }
    t->steps.push_back({ at, 0x00 });
    at += 250;
    t->steps.push_back({ at, 0x01 });
    return at;
}
