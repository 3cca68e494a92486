// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/tmpdir.h"

#include <cstdlib>
#include <vector>

std::string make_tmpdir(void)
{
    std::string pattern = std::string(PULVANE_TEST_TMP) + "/t-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return PULVANE_TEST_TMP;
    return buf.data();
}
