// SPDX-License-Identifier: GPL-2.0-or-later
// Measures how late the edges of a frame land: x1key_tx busy-waiting on the
// counter, against the same frame placed with clock_nanosleep on absolute
// CLOCK_MONOTONIC deadlines, frame by frame in turn, at the same priority.
//
// usage: pulvane_bench [frames [label]]
#include "bench/bench.h"
#include "port/muldiv.h"
#include "sender/x1key.h"
#include "timing/timer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

// Lateness of every edge of the clock_nanosleep frames, in nanoseconds.
static uint64_t sleep_late[BENCH_MAX_EDGES];
static size_t nsleep_late;

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The frame of x1key_tx, each edge placed by sleeping until its deadline.
// Returns the largest lateness in nanoseconds.
static uint64_t sleep_frame(uint16_t word)
{
    uint32_t waits[35] = { 1000, 700, 250 };
    for (int bit = 15, i = 3; bit >= 0; bit--) {
        waits[i++] = (word >> bit) & 1 ? 1750 : 750;
        waits[i++] = 250;
    }
    uint64_t worst = 0;
    disable();
    uint64_t deadline = now_ns();
    for (int edge = 0; edge < 36; edge++) {
        if (edge > 0) {
            deadline += (uint64_t)waits[edge - 1] * 1000;
            struct timespec ts = { (time_t)(deadline / 1000000000u), (long)(deadline % 1000000000u) };
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
            }
        }
        uint64_t late = now_ns() - deadline;
        if (nsleep_late < BENCH_MAX_EDGES)
            sleep_late[nsleep_late++] = late;
        worst = std::max(worst, late);
    }
    enable();
    return worst;
}

struct stats {
    double median, p99, p999, max; // microseconds
};

static struct stats summarise(uint64_t *ns, size_t n)
{
    std::sort(ns, ns + n);
    auto at = [&](double q) { return ns[std::min(n - 1, (size_t)(q * (double)(n - 1) + 0.5))] / 1000.0; };
    return { at(0.5), at(0.99), at(0.999), ns[n - 1] / 1000.0 };
}

static void machine(FILE *out)
{
    char model[256] = "unknown CPU";
    FILE *f = fopen("/proc/cpuinfo", "r");
    char line[512];
    while (f && fgets(line, sizeof line, f)) {
        if (strncmp(line, "model name", 10) == 0) {
            const char *colon = strchr(line, ':');
            if (colon) {
                snprintf(model, sizeof model, "%s", colon + 2);
                model[strcspn(model, "\n")] = '\0';
            }
            break;
        }
    }
    if (f)
        fclose(f);
    struct utsname u;
    uname(&u);
    fprintf(out, "%s, %ld CPUs, Linux %s", model, sysconf(_SC_NPROCESSORS_ONLN), u.release);
}

int main(int argc, char **argv)
{
    size_t frames = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000;
    const char *label = argc > 2 ? argv[2] : "idle";
    // A third argument, --gpio=CHIP:LINE, measures through that line.
    const char *gpio = argc > 3 && strncmp(argv[3], "--gpio=", 7) == 0 ? argv[3] + 7 : nullptr;
    if (frames == 0 || frames > BENCH_MAX_FRAMES) {
        printf("frames: 1 to %zu\n", BENCH_MAX_FRAMES);
        return 1;
    }
    char why[512];
    if (gpio && !bench_use_gpio(gpio, why, sizeof why)) {
        printf("%s\n", why);
        return 1;
    }
    if (!init_ticker()) {
        printf("no time-stamp counter\n");
        return 1;
    }

    // The frames' report lines are not wanted here: the table goes to a copy
    // of standard output.
    fflush(stdout);
    FILE *out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out || !freopen("/dev/null", "w", stdout))
        return 1;

    disable();
    int rt = sched_getscheduler(0) == SCHED_FIFO;
    struct sched_param p = {};
    sched_getparam(0, &p);
    enable();

    wport = 0x378;
    ioval_hi = 1;
    ioval_lo = 0;
    size_t ng_tsc = 0, ng_sleep = 0;
    static uint64_t sleep_worst[BENCH_MAX_FRAMES]; // ns, each frame's worst edge
    for (size_t i = 0; i < frames; i++) {
        uint16_t word = (uint16_t)(i * 40503u);
        ng_tsc += !x1key_tx((uint8_t)(word >> 8), (uint8_t)word);
        sleep_worst[i] = sleep_frame(word);
        ng_sleep += sleep_worst[i] > (uint64_t)X1KEY_MAX_LATE_USEC * 1000;
        // Between frames the process sleeps at normal priority, as a real
        // run does between keys, so the kernel never throttles it.
        usleep(3000);
    }

    for (size_t i = 0; i < bench_nlate; i++)
        bench_late[i] = mul_div_u64(bench_late[i], 1000000000u, ticks_per_sec);
    // The share of frames that each --max-late would call NG.
    const uint32_t limits[] = { 25, 50, 100 };
    size_t over_tsc[3] = {}, over_sleep[3] = {};
    for (size_t i = 0; i < frames; i++) {
        uint64_t worst = 0;
        for (size_t e = i * 36; e < i * 36 + 36 && e < bench_nlate; e++)
            worst = std::max(worst, bench_late[e]);
        for (int k = 0; k < 3; k++) {
            over_tsc[k] += worst > (uint64_t)limits[k] * 1000;
            over_sleep[k] += sleep_worst[i] > (uint64_t)limits[k] * 1000;
        }
    }
    struct stats t = summarise(bench_late, bench_nlate);
    struct stats s = summarise(sleep_late, nsleep_late);

    fprintf(out, "**%s**: ", label);
    machine(out);
    fprintf(out, "; %zu frames per method, ", frames);
    if (rt)
        fprintf(out, "SCHED_FIFO priority %d\n\n", p.sched_priority);
    else
        fprintf(out, "normal priority (no real-time rights)\n\n");
    fprintf(out, "| %-16s | %10s | %10s | %10s | %10s | %9s |\n", "edge lateness", "median us", "p99 us",
            "p99.9 us", "max us", "NG frames");
    fprintf(out, "|%s|%s|%s|%s|%s|%s|\n", "---", "---:", "---:", "---:", "---:", "---:");
    fprintf(out, "| %-16s | %10.2f | %10.2f | %10.2f | %10.2f | %9zu |\n", "TSC busy-wait", t.median, t.p99, t.p999,
            t.max, ng_tsc);
    fprintf(out, "| %-16s | %10.2f | %10.2f | %10.2f | %10.2f | %9zu |\n", "clock_nanosleep", s.median, s.p99, s.p999,
            s.max, ng_sleep);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    fprintf(out, "| %-16s | %10.0f | %10.0f | %10.0f | %10.0f | %9s |\n", "ratio sleep/TSC", ratio(s.median, t.median),
            ratio(s.p99, t.p99), ratio(s.p999, t.p999), ratio(s.max, t.max), "");
    fprintf(out, "\n| %-16s | %12s | %12s | %12s |\n", "NG share", "--max-late=25", "--max-late=50", "--max-late=100");
    fprintf(out, "|%s|%s|%s|%s|\n", "---", "---:", "---:", "---:");
    auto share = [frames](size_t n) { return 100.0 * (double)n / (double)frames; };
    fprintf(out, "| %-16s | %11.2f%% | %11.2f%% | %11.2f%% |\n", "TSC busy-wait", share(over_tsc[0]), share(over_tsc[1]),
            share(over_tsc[2]));
    fprintf(out, "| %-16s | %11.2f%% | %11.2f%% | %11.2f%% |\n", "clock_nanosleep", share(over_sleep[0]),
            share(over_sleep[1]), share(over_sleep[2]));
    fclose(out);
    return 0;
}
