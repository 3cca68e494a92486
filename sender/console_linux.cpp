// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/console.h"

#include <cstdio>
#include <unistd.h>

void console_init(void)
{
    setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IONBF : _IOLBF, BUFSIZ);
}

int console_status_shown(void)
{
    return isatty(STDERR_FILENO);
}
