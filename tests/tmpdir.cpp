// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/tmpdir.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Gives tests their scratch directories, a check of what a descriptor is open on, and formatted
// log lines. Directories from make_shared_tmpdir go into one list, which an exit handler
// registered with the first entry walks to delete them; those from make_tmpdir are not in it. When
// mkdtemp fails, make_tmpdir returns the common parent directory instead.
std::string make_tmpdir(void)
{
    std::string pattern = std::string(PULVANE_TEST_TMP) + "/t-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return PULVANE_TEST_TMP;
    return buf.data();
}

static std::vector<std::string> shared;

static int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

static void remove_shared(void)
{
    // FTW_DEPTH visits a directory's contents before the directory itself, which remove() needs
    // empty; FTW_PHYS keeps the walk from following symbolic links.
    for (const std::string &d : shared)
        nftw(d.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

std::string make_shared_tmpdir(void)
{
    char buf[] = "/tmp/pulvane-test-XXXXXX";
    if (!mkdtemp(buf))
        return "/nonexistent/pulvane-test"; // the test fails on it, never on the checkout
    // mkdtemp makes the directory 0700, and chmod, unlike a creation mode, ignores the umask.
    chmod(buf, 0777);
    if (shared.empty())
        atexit(remove_shared);
    shared.push_back(buf);
    return buf;
}

bool fd_is(int fd, const std::string &path)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, target, sizeof target - 1);
    if (len < 0)
        return false;
    // readlink writes no terminator, hence the byte held back above.
    target[len] = '\0';
    return !path.empty() && path == target;
}

void log_append(std::string *log, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *log += buf;
    *log += "\n";
}
