// SPDX-License-Identifier: GPL-2.0-or-later
// The address's QR code, both drawings read back by a real decoder (zbar's
// zbarimg): the terminal's half blocks and the page's SVG, each turned back
// into the picture it shows.
#include "tests/tmpdir.h"
#include "web/qr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

// Draws web addresses as QR codes in both output forms and checks them by having zbarimg read
// them. Each test turns the drawing back into a grid of modules, and decode() writes that grid as
// an image and returns the decoder's output. Going through the grid tests what a viewer would see
// and not the exact bytes of a drawing. Without zbarimg both tests are skipped.
typedef std::vector<std::vector<int>> picture; // 1: dark

// What zbarimg reads in the picture, written as a PBM 4 pixels a module.
static std::string decode(const picture &p, const std::string &dir)
{
    const std::string file = dir + "/qr.pbm";
    {
        // The stream lives in its own block so that it is flushed and closed before zbarimg opens
        // the file.
        std::ofstream f(file);
        const int scale = 4;
        f << "P1\n" << p[0].size() * scale << " " << p.size() * scale << "\n";
        for (const auto &row : p)
            for (int i = 0; i < scale; i++) {
                for (int dark : row)
                    for (int j = 0; j < scale; j++)
                        f << (dark ? "1 " : "0 ");
                f << "\n";
            }
    }
    std::string got;
    FILE *z = popen(("zbarimg --quiet --raw " + file + " 2>/dev/null").c_str(), "r");
    char buf[512];
    // If popen fails the loop never runs and the result is empty, which the callers see as a wrong
    // address.
    for (size_t n; z && (n = fread(buf, 1, sizeof buf, z)) > 0;)
        got.append(buf, n);
    if (z)
        pclose(z);
    return got;
}

static bool have_zbarimg(void)
{
    return system("command -v zbarimg >/dev/null 2>&1") == 0;
}

// The addresses are 64, 75 and 69 characters long, so the drawings are tried on more than one
// length.
static const char *const URLS[] = {
    "http://192.168.1.20:8080/?token=0123456789abcdef0123456789abcdef",
    "http://[fd00:1234:5678::abcd]:65535/?token=ffffffffffffffffffffffffffffffff",
    "http://raspberrypi.local:8080/?token=00000000000000000000000000000000",
};

TEST(Qr, TheTerminalsBlocksReadBackAsTheAddress)
{
    if (!have_zbarimg())
        GTEST_SKIP() << "no zbarimg here (zbar-tools)";
    std::string dir = make_tmpdir();
    for (const char *url : URLS) {
        SCOPED_TRACE(url);
        static char out[WEB_QR_TEXT_MAX];
        size_t n = web_qr_blocks(url, out, sizeof out);
        ASSERT_GT(n, 0u);
        // Each character is two modules, one above the other: a block is
        // light (the terminal's text colour), a space dark.
        picture p(2);
        // The grid starts with the two rows of the first text line, and each line feed adds the
        // next two.
        std::string text(out, n);
        size_t row = 0;
        for (size_t i = 0; i < text.size();) {
            if (text[i] == '\n') {
                row += 2;
                p.resize(row + 2);
                i++;
                continue;
            }
            int top, bottom;
            if (text.compare(i, 3, "\xe2\x96\x88") == 0)
                top = bottom = 0;
            else if (text.compare(i, 3, "\xe2\x96\x80") == 0)
                top = 0, bottom = 1;
            else if (text.compare(i, 3, "\xe2\x96\x84") == 0)
                top = 1, bottom = 0;
            else if (text[i] == ' ')
                top = bottom = 1;
            else
                FAIL() << "a character that is no half block at " << i;
            i += text[i] == ' ' ? 1 : 3;
            p[row].push_back(top);
            p[row + 1].push_back(bottom);
        }
        // The last line feed has added two rows that nothing fills, and they are dropped here.
        // This relies on the text ending in a line feed.
        p.resize(row);
        for (const auto &r : p)
            ASSERT_EQ(r.size(), p[0].size()) << "rows of one width";
        EXPECT_EQ(decode(p, dir), std::string(url) + "\n");
    }
    char tiny[64];
    EXPECT_EQ(web_qr_blocks(URLS[0], tiny, sizeof tiny), 0u) << "what does not fit is no half drawing";
}

TEST(Qr, TheSvgReadsBackAsTheAddress)
{
    if (!have_zbarimg())
        GTEST_SKIP() << "no zbarimg here (zbar-tools)";
    std::string dir = make_tmpdir();
    for (const char *url : URLS) {
        SCOPED_TRACE(url);
        static char out[WEB_QR_TEXT_MAX];
        size_t n = web_qr_svg(url, out, sizeof out);
        ASSERT_GT(n, 0u);
        std::string svg(out, n);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"0 0 ([0-9]+) ([0-9]+)\"")));
        size_t side = std::stoul(m[1].str());
        picture p(side, std::vector<int>(side, 0));
        // The iterator keeps a pointer to the expression, so it must be a named object that
        // outlives the loop. It captures x before y: "M4 7h1v1h-1z" darkens row 7, column 4. A
        // module outside the viewBox makes at() throw, which fails the test.
        const std::regex module("M([0-9]+) ([0-9]+)h1v1h-1z");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), module); it != std::sregex_iterator(); ++it)
            p.at(std::stoul((*it)[2].str())).at(std::stoul((*it)[1].str())) = 1;
        EXPECT_EQ(decode(p, dir), std::string(url) + "\n");
    }
}
