// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/console.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

void console_init(void)
{
    // A descriptor 0 to 2 left closed would be taken by the first file the
    // run opens, and the report would go into a trace: each is opened on
    // /dev/null instead.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0) {
            int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
    setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IONBF : _IOLBF, BUFSIZ);
}

int console_err_is_terminal(void)
{
    return isatty(STDERR_FILENO);
}

int console_err_columns(void)
{
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_col;
}
