// SPDX-License-Identifier: GPL-2.0-or-later
// Value Change Dumps of the data lines: read, written and decoded into keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A Value Change Dump of the eight data lines, as pulvane writes it.
struct vcd {
    bool ok = false;
    std::string comment;
    std::vector<std::pair<uint64_t, uint8_t>> steps; // time in us, byte from then on
    uint64_t end = 0;                                 // the last timestamp
};
vcd read_vcd(const std::string &path);
// Writes t back out in pulvane's format, so that a test can edit a trace.
bool write_vcd(const std::string &path, const vcd &t);

// The times at which the line changed level (hi the byte of its high level),
// starting high.
std::vector<uint64_t> line_edges(const vcd &t, uint8_t hi = 0x01);
// The word of the frame whose first edge is edges[first], each gap read as a
// 1 from 1250 us on: a frame that a busy machine made late still reads as its
// key unless an edge slid by 500 us.
int frame_word(const std::vector<uint64_t> &edges, size_t first);

// One key found on the line, with its times in us.
struct key {
    uint8_t ctrl, ascii;
    uint64_t start = 0, end = 0; // first low, last high
    bool operator==(const key &o) const { return ctrl == o.ctrl && ascii == o.ascii; }
};

// Decodes every frame on the line, with hi and lo the bytes of its two levels.
// Each segment must be within tolerance_us of its length; otherwise *err says
// which one and decoding stops.
// The default allows what a frame reported OK may show: every edge up to 100 us
// late, and the rounding to whole microseconds.
std::vector<key> decode_keys(const vcd &t, uint8_t hi, uint8_t lo, std::string *err, uint64_t tolerance_us = 101);

// The trace t with every key frame's 36 edges moved onto its grid, from the
// frame's first edge, as words[k] (frame k's word) lays them: what the line
// would have carried had no frame been made late. Every step that is not
// part of a frame stays as it was. The line's bytes are 0x01 and 0x00.
vcd frames_on_grid(const vcd &t, const std::vector<uint32_t> &words);

// Appends to t a frame as a keyboard sends it, from time at (us): a game frame
// of 24 bits (the X1turbo keyboard at B) or a key frame of 16, by their own
// lengths, written out apart from the program's table. Returns its end.
uint64_t put_x1_frame(vcd *t, uint64_t at, uint32_t word, bool game);
