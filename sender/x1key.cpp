// pulvane: a PC standing in for the keyboard of an X1.
//
// main calibrates the counter, reads the command line, sets the line idle,
// lets it settle for 100 ms, then sends one key (-c) or the bytes of a text
// file as keys (-f), with 100 ms after each.
#include "sender/x1key.h"
#include "port/port.h"
#include "sender/console.h"
#include "sender/interrupt.h"
#include "sender/messages.h"
#include "timing/timer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#ifndef PULVANE_VERSION
#define PULVANE_VERSION "unknown"
#endif

int32_t wport;
uint8_t ioval_hi;
uint8_t ioval_lo;

// How late the edges of a frame took effect: the worst one and its number.
struct audit {
    int edges;
    int worst_edge;
    uint64_t worst_ticks;
};

// Puts one edge on the line. tickbase holds its deadline, so one counter
// reading after the write tells how late it took effect.
static inline void put_edge(uint8_t level, struct audit *a)
{
    outportb((uint16_t)wport, level);
    uint64_t late = ticker() - tickbase;
    a->edges++;
    if (late > a->worst_ticks) {
        a->worst_ticks = late;
        a->worst_edge = a->edges;
    }
}

int x1key_tx(uint8_t ctrl_code, uint8_t ascii_code)
{
    uint16_t word = (uint16_t)(ctrl_code << 8 | ascii_code);
    struct audit a = { 0, 0, 0 };

    // Printed before the frame: nothing but the port is touched inside it.
    printf("X1 KEY TX CTRL=0x%02X , ASCII=0x%02X('%c'):", ctrl_code, ascii_code, ascii_code >= 0x20 ? ascii_code : '.');

    disable();
    tickbase = ticker();
    put_edge(ioval_lo, &a);
    tick_wait_usec(1000);
    put_edge(ioval_hi, &a);
    tick_wait_usec(700);
    put_edge(ioval_lo, &a);
    tick_wait_usec(250);
    put_edge(ioval_hi, &a);
    for (uint16_t mask = 0x8000; mask != 0; mask >>= 1) {
        tick_wait_usec(word & mask ? 1750 : 750);
        put_edge(ioval_lo, &a);
        tick_wait_usec(250);
        put_edge(ioval_hi, &a);
    }
    enable();

    port_flush();
    // Linux can take the CPU away even from a thread that blocks signals and
    // runs at real-time priority; a frame whose edges slid far enough to blur
    // a gap is not reported as sent.
    if (a.worst_ticks <= (uint64_t)X1KEY_MAX_LATE_USEC * ticks_per_sec / 1000000) {
        printf("OK!\n");
        return 1;
    }
    printf("NG! (edge %d late by %llu us)\n", a.worst_edge,
           (unsigned long long)((unsigned __int128)a.worst_ticks * 1000000 / ticks_per_sec));
    return 0;
}

// What the command line asks for.
enum scan_result { SCAN_RUN, SCAN_USAGE, SCAN_HELP, SCAN_VERSION };

struct settings {
    int32_t ctrl_code;
    int32_t key_code; // -1: no key given
    char file_name[128];
    const char *long_name; // a -f name that does not fit file_name
    int32_t port;
    int32_t level_hi;
    int32_t level_lo;
    const char *trace_file; // --trace: record instead of driving a port
};

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads up to count comma-separated hexadecimal numbers from s, as a scan with
// "%x,%x..." does: white space before a number is skipped, then an optional
// sign, an optional 0x (which alone reads as 0) and the digits; each number
// keeps the low 32 bits of its value. The scan ends at the first number not
// directly followed by a comma. Returns how many numbers were converted; the
// others keep their values.
static int scan_hex(const char *s, int32_t *vals, int count)
{
    int got = 0;
    for (;;) {
        while (isspace((unsigned char)*s))
            s++;
        int neg = *s == '-';
        if (*s == '-' || *s == '+')
            s++;
        int digits = 0;
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            s += 2;
            digits = 1;
        }
        uint32_t v = 0;
        for (int d; (d = hex_digit(*s)) >= 0; s++, digits++)
            v = v * 16 + (uint32_t)d;
        if (digits == 0)
            return got;
        vals[got++] = (int32_t)(neg ? 0u - v : v);
        if (got == count || *s != ',')
            return got;
        s++;
    }
}

// Reads the arguments into st, stopping at the first bad option.
static enum scan_result scan_args(int argc, char **argv, struct settings *st)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-' && a[0] != '/')
            continue;
        if (a[0] == '-' && a[1] == '-') {
            if (strcmp(a, "--help") == 0)
                return SCAN_HELP;
            if (strcmp(a, "--version") == 0)
                return SCAN_VERSION;
            if (strncmp(a, "--trace=", 8) == 0 && a[8] != '\0') {
                st->trace_file = a + 8;
                continue;
            }
            return SCAN_USAGE;
        }
        const char *value = a + 2;
        switch (a[1]) {
        case 'c': {
            int32_t v[2] = { st->key_code, st->ctrl_code };
            if (scan_hex(value, v, 2) <= 0)
                return SCAN_USAGE;
            st->key_code = v[0];
            st->ctrl_code = v[1];
            break;
        }
        case 'f':
            // A name that does not fit is refused, never cut: a cut name could
            // open another file.
            if (strlen(value) < sizeof st->file_name) {
                strcpy(st->file_name, value);
                st->long_name = nullptr;
            } else {
                st->long_name = value;
            }
            st->key_code = 0;
            break;
        case 'p': {
            int32_t v[3] = { st->port, st->level_hi, st->level_lo };
            if (scan_hex(value, v, 3) <= 0)
                return SCAN_USAGE;
            st->port = v[0];
            st->level_hi = v[1];
            st->level_lo = v[2];
            break;
        }
        default:
            return SCAN_USAGE;
        }
    }
    return st->key_code == -1 ? SCAN_USAGE : SCAN_RUN;
}

// Rests the line for 100 ms from now. The rest is chained from one anchor in
// 1 ms steps, so that a request to stop ends it early.
static void rest(void)
{
    tickbase = ticker();
    for (int ms = 0; ms < 100 && !interrupt_signal(); ms++)
        tick_wait_usec(1000);
}

// Sends the bytes of a text file as keys, read as DOS text: every carriage
// return is dropped, a line feed goes out as a carriage return, and Ctrl-Z
// ends the file. Counts the frames reported NG in *late. Returns 0, or -1
// when the file cannot be opened or read.
static int feed_file(const char *name, uint8_t ctrl_code, int *late)
{
    FILE *f = fopen(name, "rb");
    if (!f) {
        printf("Can't open file '%s'\n", name);
        return -1;
    }
    int c;
    while (!interrupt_signal() && (c = getc(f)) != EOF && c != 0x1A) {
        if (c == 0x0D)
            continue;
        if (c == 0x0A)
            c = 0x0D;
        *late += !x1key_tx(ctrl_code, (uint8_t)c);
        rest();
    }
    // A read error must not pass for the end of the file: keys would be missing.
    int failed = ferror(f);
    fclose(f);
    if (failed) {
        printf("Can't read file '%s'\n", name);
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    struct settings st;
    memset(&st, 0, sizeof st);
    st.ctrl_code = 0xBF;
    st.key_code = -1;
    st.port = 0x378;
    st.level_hi = 1;
    st.level_lo = 0;

    console_init();
    // The scan only reads the arguments; nothing acts on them before the
    // calibration, except --help and --version, which answer at once.
    enum scan_result what = scan_args(argc, argv, &st);
    if (what == SCAN_HELP) {
        fputs(msg_usage, stdout);
        fputs(msg_long_options, stdout);
        return 0;
    }
    if (what == SCAN_VERSION) {
        puts("pulvane " PULVANE_VERSION);
        return 0;
    }

    if (!init_ticker()) {
        fputs(msg_no_counter, stdout);
        return 1;
    }
    if (what == SCAN_USAGE) {
        fputs(msg_usage, stdout);
        return 1;
    }
    if (st.long_name) {
        printf("File name too long: '%s'\n", st.long_name);
        return -1;
    }

    wport = st.port;
    ioval_hi = (uint8_t)st.level_hi;
    ioval_lo = (uint8_t)st.level_lo;

    // From the first write on, a stop signal ends the run between keys.
    interrupt_init();
    char why[512];
    if (!port_open(wport, st.trace_file, why, sizeof why)) {
        printf("%s\n", why);
        return -1;
    }

    outportb((uint16_t)wport, ioval_hi);
    rest();

    int status = 0;
    int late = 0;
    if (!interrupt_signal()) {
        if (st.file_name[0] != '\0')
            status = feed_file(st.file_name, (uint8_t)st.ctrl_code, &late);
        else
            late += !x1key_tx((uint8_t)st.ctrl_code, (uint8_t)st.key_code);
    }

    if (!port_close(why, sizeof why)) {
        printf("%s\n", why);
        status = -1;
    }
    if (status == 0 && interrupt_signal())
        status = 128 + interrupt_signal();
    else if (status == 0 && late > 0)
        status = 2;
    return status;
}
