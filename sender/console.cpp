// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/console.h"
#include "sender/frame.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

// Formats each print for standard output and, when a hook is set, a second time into a buffer for
// the hook. The first output failure is latched in a static that console_error returns after a
// flush. Both head builders print through say, so the hook sees them too.
static int first_error;
static void (*copy_to)(const char *text, size_t len);

void console_copy(void (*copy)(const char *text, size_t len))
{
    copy_to = copy;
}

void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (copy_to) {
        char text[1024];
        va_list again;
        // vsnprintf uses up its list, so it gets a copy and ap stays fresh for vprintf.
        va_copy(again, ap);
        int len = vsnprintf(text, sizeof text, fmt, again);
        va_end(again);
        // len is the untruncated length: a 1500-character print hands over 1023 bytes.
        if (len > 0)
            copy_to(text, (size_t)len < sizeof text ? (size_t)len : sizeof text - 1);
    }
    int n = vprintf(fmt, ap);
    va_end(ap);
    if (n < 0 && first_error == 0)
        first_error = errno ? errno : EIO;
}

int console_error(void)
{
    // What is still buffered must reach the file too.
    if (fflush(stdout) != 0 && first_error == 0)
        first_error = errno ? errno : EIO;
    return first_error;
}

void say_game_head(const char *way, uint32_t bits)
{
    char keys[160] = "";
    size_t n = 0;
    // Bit 23 takes name 0 and bit 0 name 23.
    for (int bit = 23; bit >= 0; bit--)
        if (bits >> bit & 1)
            n += (size_t)snprintf(keys + n, sizeof keys - n, "%s%s", n ? " " : "", X1KEY_GAME_KEYS[23 - bit]);
    say("X1 GAME %s BITS=0x%06X [%s]:", way, (unsigned)bits & 0xFFFFFF, keys);
}

void say_frame_head(const char *way, uint8_t ctrl_code, uint8_t ascii_code)
{
    say("X1 KEY %s CTRL=0x%02X , ASCII=0x%02X('%c'):", way, ctrl_code, ascii_code, ascii_code >= 0x20 ? ascii_code : '.');
}
