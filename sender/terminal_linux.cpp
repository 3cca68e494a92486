// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static struct termios saved;
static struct termios raw;
static volatile sig_atomic_t have_saved;

// Job control: a stop (kill -TSTP; the raw terminal sends no Ctrl-Z of its
// own) gives the terminal back before the process stops, and a continue
// takes raw mode again, unless the process was continued in the background,
// where the terminal is the shell's (it is taken again after fg).
static void on_continue(int)
{
    int e = errno;
    pid_t fg = tcgetpgrp(STDIN_FILENO);
    if (have_saved && (fg < 0 || fg == getpgrp()))
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    errno = e;
}

static void on_stop(int sig)
{
    int e = errno;
    if (have_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // Stop as the default action would; on_continue runs when the shell
    // continues the process, and this handler is put back for the next stop.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    errno = e;
}

static void job_control(int on)
{
    static int tstp_ignored = -1;
    struct sigaction sa = {}, old;
    if (tstp_ignored < 0)
        tstp_ignored = sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
    sigemptyset(&sa.sa_mask);
    // A shell without job control starts its programs with SIGTSTP ignored.
    sa.sa_handler = tstp_ignored ? SIG_IGN : on ? on_stop : SIG_DFL;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = on ? on_continue : SIG_DFL;
    sigaction(SIGCONT, &sa, nullptr);
}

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
    raw = saved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(tcflag_t)(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    job_control(1);
    return tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void terminal_restore(void)
{
    if (have_saved) {
        job_control(0);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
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
