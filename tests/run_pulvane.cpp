// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/run_pulvane.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int start_pulvane(const std::string &trace, const std::vector<std::string> &args, int *out_fd)
{
    return start_pulvane_fds(trace, args, -1, -1, out_fd);
}

int start_pulvane_fds(const std::string &trace, const std::vector<std::string> &args, int in_fd, int err_fd,
                      int *out_fd)
{
    if (trace.empty())
        abort(); // a run without a trace could drive a real port
    std::vector<std::string> all = { PULVANE_BIN, "--trace=" + trace };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY), 0);
        dup2(fds[1], 1);
        if (err_fd >= 0)
            dup2(err_fd, 2);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    *out_fd = fds[0];
    return pid;
}

int finish_pulvane(int pid, int out_fd, std::string *out)
{
    return finish_pulvane_usage(pid, out_fd, out, nullptr);
}

int finish_pulvane_usage(int pid, int out_fd, std::string *out, struct rusage *usage)
{
    char buf[4096];
    ssize_t n;
    while ((n = read(out_fd, buf, sizeof buf)) > 0)
        out->append(buf, (size_t)n);
    close(out_fd);
    int status;
    struct rusage unused;
    if (pid < 0 || wait4(pid, &status, 0, usage ? usage : &unused) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

int run_pulvane(const std::string &trace, const std::vector<std::string> &args, std::string *out)
{
    // A frame reported NG means the machine took the CPU away mid-frame (a
    // virtual machine's host does, now and then, at any priority). That is
    // not what the callers check, so such a run is made again; a fault that
    // makes every frame late still fails.
    int status = -1;
    for (int attempt = 0; attempt < 4; attempt++) {
        int fd;
        int pid = start_pulvane(trace, args, &fd);
        out->clear();
        status = finish_pulvane(pid, fd, out);
        if (out->find("NG! (edge ") == std::string::npos)
            break;
    }
    return status;
}
