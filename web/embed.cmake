# SPDX-License-Identifier: GPL-2.0-or-later
# Writes OUT, a C++ source that holds IN's bytes as web_page and web_page_len:
# the page is part of the binary, with no file to install or fetch.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR len "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Made from web/page.html by web/embed.cmake.\n#include <cstddef>\n"
     "extern const unsigned char web_page[];\nextern const size_t web_page_len;\n"
     "const unsigned char web_page[] = {\n${bytes}0 };\nconst size_t web_page_len = ${len};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
