// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/sjis.h"

#include <iconv.h>

#include <vector>

std::string sjis(const char *utf8)
{
    std::string in(utf8);
    std::vector<char> out(in.size() * 2 + 16);
    iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
    if (cd == (iconv_t)-1)
        return "<no iconv for SHIFT_JIS>";
    char *ip = &in[0], *op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1 || il != 0)
        return "<not convertible to SHIFT_JIS>";
    return std::string(out.data(), (size_t)(op - out.data()));
}
