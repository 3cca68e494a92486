// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static struct termios saved;
static int have_saved;

int terminal_is_tty(void)
{
    return isatty(STDIN_FILENO);
}

int terminal_raw(void)
{
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return 0;
    have_saved = 1;
    // Whatever ends the process normally gives the terminal back too.
    static int registered;
    if (!registered && atexit(terminal_restore) == 0)
        registered = 1;
    struct termios raw = saved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(tcflag_t)(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void terminal_restore(void)
{
    if (have_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    have_saved = 0;
}

long terminal_read(uint8_t *buf, size_t len, int timeout_ms, int (*stop)(void))
{
    // Signals wait outside the check and come in only inside ppoll, so that
    // one arriving just before the wait still ends it.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    long got = 0;
    if (!(stop && stop())) {
        struct pollfd p = { STDIN_FILENO, POLLIN, 0 };
        struct timespec ts = { timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000 };
        int r = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &ts, &old);
        if (r > 0) {
            ssize_t n = read(STDIN_FILENO, buf, len);
            got = n > 0 ? (long)n : n == 0 || (errno != EINTR && errno != EAGAIN) ? -1 : 0;
        } else if (r < 0 && errno != EINTR) {
            got = -1;
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return got;
}
