// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/qr.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <qrcodegen/qrcodegen.h>

constexpr int QUIET = 4; // modules of light margin a reader needs

static uint8_t code[qrcodegen_BUFFER_LEN_MAX], scratch[qrcodegen_BUFFER_LEN_MAX];

// Encodes text: its size in modules, or 0.
static int encode(const char *text)
{
    if (!qrcodegen_encodeText(text, scratch, code, qrcodegen_Ecc_MEDIUM, qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX,
                              qrcodegen_Mask_AUTO, true))
        return 0;
    return qrcodegen_getSize(code);
}

// Whether the module at x, y is dark; the quiet zone (outside) is light.
static int dark(int size, int x, int y)
{
    return x >= 0 && y >= 0 && x < size && y < size && qrcodegen_getModule(code, x, y);
}

static int put(char *out, size_t out_len, size_t *at, const char *s)
{
    size_t n = strlen(s);
    if (*at + n >= out_len)
        return 0;
    memcpy(out + *at, s, n);
    *at += n;
    out[*at] = '\0';
    return 1;
}

size_t web_qr_blocks(const char *text, char *out, size_t out_len)
{
    int size = encode(text);
    if (!size || !out_len)
        return 0;
    // Light modules are drawn as blocks, so that the code reads on a dark
    // terminal as on a light one (a reader wants dark on light).
    // By top dark << 1 | bottom dark: full block, upper half, lower half, space.
    static const char *const cell[4] = { "\xe2\x96\x88", "\xe2\x96\x80", "\xe2\x96\x84", " " };
    size_t at = 0;
    out[0] = '\0';
    for (int y = -QUIET; y < size + QUIET; y += 2) {
        for (int x = -QUIET; x < size + QUIET; x++)
            if (!put(out, out_len, &at, cell[dark(size, x, y) << 1 | dark(size, x, y + 1)]))
                return 0;
        if (!put(out, out_len, &at, "\n"))
            return 0;
    }
    return at;
}

size_t web_qr_svg(const char *text, char *out, size_t out_len)
{
    int size = encode(text);
    if (!size || !out_len)
        return 0;
    size_t at = 0;
    char part[256];
    snprintf(part, sizeof part,
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" shape-rendering=\"crispEdges\">"
             "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/><path fill=\"#000\" d=\"",
             size + 2 * QUIET, size + 2 * QUIET);
    out[0] = '\0';
    if (!put(out, out_len, &at, part))
        return 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            if (dark(size, x, y)) {
                snprintf(part, sizeof part, "M%d %dh1v1h-1z", x + QUIET, y + QUIET);
                if (!put(out, out_len, &at, part))
                    return 0;
            }
    return put(out, out_len, &at, "\"/></svg>\n") ? at : 0;
}
