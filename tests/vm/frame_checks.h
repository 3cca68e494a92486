// SPDX-License-Identifier: GPL-2.0-or-later
// What the VM tests check of a scenario: pulvane's report lines against the
// frames on the line as the host's clock saw them.
#pragma once

#include "tests/vcd.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One report line: the codes, and for an NG frame the edge and how late.
struct report {
    int ctrl, ascii;
    bool ok;
    int edge;
    long late_us;
};

// The report lines among lines; the others go to *rest.
std::vector<report> reports(const std::vector<std::string> &lines, std::vector<std::string> *rest);

// A scenario's lines with "@@ rc=R ms=M" cut to "@@ rc=R": the time a run
// took is not what a refusal's check compares.
std::vector<std::string> without_times(const std::vector<std::string> &lines);

// The 36 edges of each frame on the line (bytes 1 and 0), host time. A frame
// cut short or a byte that is neither level is left in *err.
std::vector<std::array<uint64_t, 36>> frames(const vcd &t, std::string *err);

// The nominal start of each edge from the frame's first, for a frame of word.
std::array<uint64_t, 36> nominal(int word);

// Checks a scenario that sent expect (keys with attribute 0xBF): section is
// what the guest printed for it (the report lines and "@@ rc=R ms=M"), t the
// line as the host saw it. console is shown when the section is not as it
// should be.
void check_frames(const std::vector<std::string> &section, const vcd &t, const std::string &expect,
                  const std::string &console);
