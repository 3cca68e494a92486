// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/sjis.h"

#include <iconv.h>

#include <vector>

std::string iconv_text(const char *from, const char *to, const std::string &text, int *ok)
{
    *ok = 0;
    std::string in(text);
    // A result over four bytes per input byte plus 16 makes iconv fail, which returns "".
    std::vector<char> out(in.size() * 4 + 16);
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return "";
    char *ip = in.empty() ? nullptr : &in[0], *op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // A positive r counts irreversible conversions and still passes; an error or unread input
    // leaves *ok at 0.
    if (r == (size_t)-1 || il != 0)
        return "";
    *ok = 1;
    return std::string(out.data(), (size_t)(op - out.data()));
}

bool sjis_available(void)
{
    int ok;
    // Probes with a non-ASCII character, so a converter that opens but can't map it counts as
    // missing too.
    iconv_text("UTF-8", "SHIFT_JIS", "\xef\xbd\xb1", &ok);
    return ok != 0;
}

std::string sjis(const char *utf8)
{
    if (!sjis_available())
        return "<no iconv for SHIFT_JIS>";
    int ok;
    std::string s = iconv_text("UTF-8", "SHIFT_JIS", utf8, &ok);
    return ok ? s : "<not convertible to SHIFT_JIS>";
}
