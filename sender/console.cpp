// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

static int first_error;

void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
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

void say_frame_head(const char *way, uint8_t ctrl_code, uint8_t ascii_code)
{
    say("X1 KEY %s CTRL=0x%02X , ASCII=0x%02X('%c'):", way, ctrl_code, ascii_code, ascii_code >= 0x20 ? ascii_code : '.');
}
