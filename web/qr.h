// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's address as a QR code, for a phone's camera: drawn for a
// terminal in Unicode half blocks, or as an SVG for the page (qrcodegen).
#pragma once

#include <cstddef>

// Room enough for either drawing of an address of up to 200 bytes.
constexpr size_t WEB_QR_TEXT_MAX = 65536;

// text as a QR code in UTF-8 half blocks (two rows of modules a line, dark
// modules as spaces on the light ones, with the quiet zone around), into out:
// its length, or 0 when it does not fit.
size_t web_qr_blocks(const char *text, char *out, size_t out_len);

// text as a QR code in SVG, one module a unit, dark on white: its length, or
// 0 when it does not fit.
size_t web_qr_svg(const char *text, char *out, size_t out_len);
