// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/run_pulvane.h"
#include "tests/tmpdir.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int start_pulvane(const std::string &trace, const std::vector<std::string> &args, int *out_fd)
{
    return start_pulvane_fds(trace, args, -1, -1, out_fd);
}

// pulvane pins itself to the CPU it starts on and holds that CPU at real-time
// priority while it calibrates (0.35 s) and while it sends a frame. Runs of
// parallel tests pinned to one CPU together use up the kernel's real-time
// allowance there (950 ms a second) and are throttled mid-frame, by ms. So
// each run starts on a CPU of its own, held by a lock file while it runs; a
// test that keeps itself to one CPU keeps its run there too.
static struct {
    int pid;
    int fd;
} held[16];

// Locks a free CPU of this process's set; returns the lock's descriptor, or
// -1 to run where the system puts it (one CPU allowed, or none free for 5 s).
static int take_cpu(int *cpu)
{
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) <= 1)
        return -1;
    for (int attempt = 0; attempt < 500; attempt++) {
        for (int i = 0; i < CPU_SETSIZE; i++) {
            int c = (i + getpid()) % CPU_SETSIZE; // tests start their search apart
            if (!CPU_ISSET(c, &mine))
                continue;
            std::string path = std::string(PULVANE_TEST_TMP) + "/cpu-" + std::to_string(c) + ".lock";
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                return -1;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                *cpu = c;
                return fd;
            }
            close(fd);
        }
        usleep(10000);
    }
    return -1;
}

void (*pulvane_child_hook)(void);
std::string pulvane_bin = PULVANE_BIN;

std::string shared_pulvane(void)
{
    static std::string copy;
    if (!copy.empty())
        return copy;
    std::string dir = make_shared_tmpdir();
    chmod(dir.c_str(), 0755);
    std::string to = dir + "/pulvane";
    int in = open(PULVANE_BIN, O_RDONLY | O_CLOEXEC);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    char b[65536];
    ssize_t n;
    bool ok = in >= 0 && out >= 0;
    while (ok && (n = read(in, b, sizeof b)) > 0)
        ok = write(out, b, (size_t)n) == n;
    if (in >= 0)
        close(in);
    if (out >= 0)
        ok = close(out) == 0 && ok;
    chmod(to.c_str(), 0755);
    copy = ok ? to : "/nonexistent/pulvane";
    return copy;
}

// Starts the run with standard output to stdout_fd, or, when it is -1, to a
// pipe whose reading end goes into *out_fd.
static int start(const std::string &trace, const std::vector<std::string> &args, int in_fd, int stdout_fd,
                 int err_fd, int *out_fd)
{
    if (trace.empty())
        abort(); // a run without a trace could drive a real port
    std::vector<std::string> all = { pulvane_bin, "--trace=" + trace };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int fds[2] = { -1, -1 };
    if (stdout_fd < 0 && pipe(fds) != 0)
        return -1;
    int cpu = -1;
    int lock = take_cpu(&cpu);
    pid_t pid = fork();
    if (pid == 0) {
        if (cpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
        }
        dup2(in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY), 0);
        dup2(stdout_fd >= 0 ? stdout_fd : fds[1], 1);
        if (err_fd >= 0)
            dup2(err_fd, 2);
        if (stdout_fd < 0) {
            close(fds[0]);
            close(fds[1]);
        }
        if (pulvane_child_hook)
            pulvane_child_hook();
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (stdout_fd < 0) {
        close(fds[1]);
        *out_fd = fds[0];
    }
    if (lock >= 0) {
        for (auto &h : held)
            if (h.fd == 0) {
                h.pid = pid;
                h.fd = lock + 1; // 0: a free entry
                lock = -1;
                break;
            }
        if (lock >= 0)
            close(lock); // more runs at once than kept: this one goes unguarded
    }
    return pid;
}

int start_pulvane_fds(const std::string &trace, const std::vector<std::string> &args, int in_fd, int err_fd,
                      int *out_fd)
{
    return start(trace, args, in_fd, -1, err_fd, out_fd);
}

int run_pulvane_to(const std::string &trace, const std::vector<std::string> &args, int stdout_fd)
{
    std::string none;
    return finish_pulvane(start(trace, args, -1, stdout_fd, -1, nullptr), -1, &none);
}

int finish_pulvane(int pid, int out_fd, std::string *out)
{
    return finish_pulvane_usage(pid, out_fd, out, nullptr);
}

int finish_pulvane_usage(int pid, int out_fd, std::string *out, struct rusage *usage)
{
    char buf[4096];
    ssize_t n;
    while (out_fd >= 0 && (n = read(out_fd, buf, sizeof buf)) > 0)
        out->append(buf, (size_t)n);
    if (out_fd >= 0)
        close(out_fd);
    int status;
    struct rusage unused;
    int waited = pid < 0 ? -1 : wait4(pid, &status, 0, usage ? usage : &unused);
    for (auto &h : held)
        if (h.fd != 0 && h.pid == pid) {
            close(h.fd - 1);
            h.fd = 0;
        }
    if (waited != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

bool made_late(const std::string &out)
{
    return out.find("NG! (edge ") != std::string::npos;
}

std::string as_if_on_time(const std::string &out)
{
    std::string s = std::regex_replace(out, std::regex(R"(NG! \(edge [0-9]+ late by [0-9]+ us\))"), "OK!");
    s = std::regex_replace(s, std::regex(R"((^|\n)[^\n]*: the key above was NG\n)"), "$1");
    return std::regex_replace(s, std::regex(R"((^|\n)[0-9]+ NG keys? in [^\n]*\n)"), "$1");
}

int status_if_on_time(int status, const std::string &out)
{
    if (status != 2)
        return status;
    std::string other = std::regex_replace(out, std::regex(R"(NG! \(edge )"), "");
    return other.find("NG!") == std::string::npos && made_late(out) ? 0 : status;
}

std::vector<uint32_t> words_sent(const std::string &trace, const std::string &out)
{
    std::vector<uint64_t> edges = line_edges(read_vcd(trace));
    const std::regex report(R"(X1 KEY TX CTRL=0x([0-9A-F]{2}) , ASCII=0x([0-9A-F]{2})\('[^\n]*'\):([^\n]*))");
    std::vector<std::pair<uint32_t, bool>> reported; // word, made late
    for (auto it = std::sregex_iterator(out.begin(), out.end(), report); it != std::sregex_iterator(); ++it)
        reported.push_back({ (uint32_t)std::stoul((*it)[1].str() + (*it)[2].str(), nullptr, 16),
                             (*it)[3].str().rfind("NG! (edge ", 0) == 0 });
    std::vector<uint32_t> words;
    for (size_t f = 0; f + 36 <= edges.size(); f += 36) {
        size_t k = f / 36;
        words.push_back(k < reported.size() && reported[k].second ? reported[k].first
                                                                   : (uint32_t)frame_word(edges, f));
    }
    return words;
}

// A quarter of a second, doubled for each attempt after the second (up to
// 4 s), so that the attempts together outlast a burst of some seconds.
void before_next_attempt(int attempt)
{
    long ms = 250L << (attempt > 1 ? (attempt - 1 < 4 ? attempt - 1 : 4) : 0);
    struct timespec ts = { ms / 1000, (ms % 1000) * 1000000 };
    nanosleep(&ts, nullptr);
}

bool in_bounds_on_some_attempt(const std::function<bool(void)> &attempt)
{
    for (int n = 0; n < RUN_ATTEMPTS; n++) {
        if (n)
            before_next_attempt(n);
        if (attempt())
            return true;
    }
    return false;
}

int run_pulvane(const std::string &trace, const std::vector<std::string> &args, std::string *out)
{
    int status = -1;
    for (int attempt = 0; attempt < RUN_ATTEMPTS; attempt++) {
        if (attempt)
            before_next_attempt(attempt);
        int fd;
        int pid = start_pulvane(trace, args, &fd);
        out->clear();
        status = finish_pulvane(pid, fd, out);
        if (!made_late(*out))
            break;
    }
    return status;
}
