// SPDX-License-Identifier: GPL-2.0-or-later
// The replay stand-in: no hardware is touched. A Value Change Dump (pulvane's
// own traces, or any logic analyser's: any timescale) is played into the
// port's input: every read returns one one-bit wire's level at the time since
// the replay started, by the system's monotonic clock, all bits high or all
// low, so that any bit serves as the input. Writes go nowhere.
//
// The dump is read twice, as a stream, never whole: once at the start to
// check all of it (so that a bad one is refused before anything is read off
// it) and to learn its first and last change, then again while it plays, one
// change ahead of the clock. A capture of any length takes the same little
// memory.
//
// Read as VCD readers do: the header's $timescale and $var are used, every
// other $keyword ... $end section is skipped; in the data part, $comment and
// $dumpoff sections are skipped, while the values of $dumpvars, $dumpall and
// $dumpon count. Only scalar changes (0!, 1!, x!, z!) and vectors or reals
// (b0 !, r1.0 !) of the chosen wire are looked at; x and z read as high.
#include "port/backend.h"
#include "port/muldiv.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

// A dump read as a stream of words.
struct reader {
    FILE *f;
    uint64_t num, den; // nanoseconds a tick: num / den
    char id[64];       // the chosen wire's identifier code
    long data_at;      // where the data part starts
    // While reading the data part:
    uint64_t t;        // the latest timestamp
    int have_time;     // a timestamp has been read (times must not go back)
    uint8_t level;     // the wire's level after the last change
};

static char buffer[1 << 16];
static struct reader play;
static uint64_t next_ns;  // the next change not yet reached, in dump time
static uint8_t next_level;
static int have_next;
static uint8_t level;     // the level now
static uint64_t base_ns;  // the clock's time at which the first change plays
static uint64_t first_ns, last_ns; // the first and last change's times in the dump

static int blank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The next word, at most len - 1 bytes of it: returns its length, 0 at the end.
static size_t word(struct reader *r, char *buf, size_t len)
{
    int c;
    while ((c = getc_unlocked(r->f)) != EOF && blank(c)) {
    }
    size_t n = 0;
    for (; c != EOF && !blank(c); c = getc_unlocked(r->f))
        if (n + 1 < len)
            buf[n++] = (char)c;
    buf[n] = '\0';
    return n;
}

// Skips to the $end that closes a section; 0 when the dump ends first.
static int skip_to_end(struct reader *r)
{
    char w[64];
    while (word(r, w, sizeof w))
        if (strcmp(w, "$end") == 0)
            return 1;
    return 0;
}

// "1 us", "10ns", "100 ps": nanoseconds a tick as num / den.
static int timescale(struct reader *r)
{
    char w[64], text[64] = "";
    while (word(r, w, sizeof w) && strcmp(w, "$end") != 0)
        if (strlen(text) + strlen(w) < sizeof text)
            strcat(text, w);
    unsigned long n;
    char unit[8] = "";
    if (sscanf(text, "%lu%7s", &n, unit) != 2 || (n != 1 && n != 10 && n != 100))
        return 0;
    const struct {
        const char *name;
        uint64_t num, den;
    } units[] = { { "s", 1000000000, 1 }, { "ms", 1000000, 1 }, { "us", 1000, 1 },
                  { "ns", 1, 1 },          { "ps", 1, 1000 },   { "fs", 1, 1000000 } };
    for (const auto &u : units)
        if (strcmp(unit, u.name) == 0) {
            r->num = u.num * n;
            r->den = u.den;
            return 1;
        }
    return 0;
}

// One $var: keeps the identifier of the first one-bit wire named wire.
static int var(struct reader *r, const char *wire)
{
    char type[32], size[32], vid[64], name[256];
    if (!word(r, type, sizeof type) || !word(r, size, sizeof size) || !word(r, vid, sizeof vid) ||
        !word(r, name, sizeof name))
        return 0;
    // A reference may carry a bit index: "D0 [0]" stays D0.
    if (strcmp(name, wire) == 0 && strcmp(size, "1") == 0 && !r->id[0])
        snprintf(r->id, sizeof r->id, "%s", vid);
    return skip_to_end(r);
}

// The header, up to $enddefinitions $end. Returns 1, or 0 with what is wrong.
static int header(struct reader *r, const char *wire, char *why, size_t why_len)
{
    char w[256];
    r->num = 1000; // 1 us unless a $timescale says otherwise
    r->den = 1;
    r->id[0] = '\0';
    while (word(r, w, sizeof w)) {
        if (strcmp(w, "$enddefinitions") == 0) {
            if (!skip_to_end(r))
                break;
            if (!r->id[0]) {
                snprintf(why, why_len, "it has no one-bit wire named %s; name the wire as --replay=FILE:WIRE", wire);
                return 0;
            }
            r->data_at = ftell(r->f);
            return 1;
        }
        int ok;
        if (strcmp(w, "$timescale") == 0) {
            if (!timescale(r)) {
                snprintf(why, why_len, "its $timescale is not one VCD allows (1, 10 or 100 s, ms, us, ns, ps or fs)");
                return 0;
            }
            ok = 1;
        } else if (strcmp(w, "$var") == 0) {
            ok = var(r, wire);
        } else if (w[0] == '$') {
            ok = skip_to_end(r);
        } else {
            snprintf(why, why_len, "it is not a Value Change Dump ('%.20s' before $enddefinitions)", w);
            return 0;
        }
        if (!ok)
            break;
    }
    snprintf(why, why_len, "it is not a whole Value Change Dump (no $enddefinitions)");
    return 0;
}

// Starts reading the data part from its beginning.
static void rewind_data(struct reader *r)
{
    fseek(r->f, r->data_at, SEEK_SET);
    r->t = 0;
    r->have_time = 0;
    r->level = 1; // the line idles high
}

// The next change of the wire's level: 1 with its time in ns and the level
// after it, 0 at the end of the dump, -1 with what is wrong in why.
static int next_change(struct reader *r, uint64_t *ns, uint8_t *lv, char *why, size_t why_len)
{
    char w[256];
    while (word(r, w, sizeof w)) {
        if (w[0] == '#') {
            unsigned long long v;
            char rest;
            if (sscanf(w + 1, "%llu%c", &v, &rest) != 1) {
                snprintf(why, why_len, "a bad timestamp '%.20s'", w);
                return -1;
            }
            if (r->have_time && v < r->t) {
                snprintf(why, why_len, "its time goes back at #%llu", v);
                return -1;
            }
            r->t = v;
            r->have_time = 1;
            continue;
        }
        if (w[0] == '$') {
            // The values of $dumpvars, $dumpall and $dumpon are values like
            // any; a comment or a $dumpoff's x values are not.
            if (strcmp(w, "$comment") == 0 || strcmp(w, "$dumpoff") == 0 ||
                (strcmp(w, "$dumpvars") != 0 && strcmp(w, "$dumpall") != 0 && strcmp(w, "$dumpon") != 0 &&
                 strcmp(w, "$end") != 0)) {
                if (!skip_to_end(r)) {
                    snprintf(why, why_len, "it is cut off in its %.20s section", w);
                    return -1;
                }
            }
            continue;
        }
        const char *vid;
        char value;
        char vec[64];
        if (w[0] == 'b' || w[0] == 'B' || w[0] == 'r' || w[0] == 'R') {
            if (!word(r, vec, sizeof vec)) {
                snprintf(why, why_len, "it is cut off after '%.20s'", w);
                return -1;
            }
            vid = vec;
            value = w[strlen(w) - 1];
        } else {
            value = w[0];
            vid = w + 1;
        }
        if (strcmp(vid, r->id) != 0)
            continue;
        // A value before any timestamp (a $dumpvars at the top) is at 0.
        uint8_t v = value == '0' ? 0 : 1;
        if (v == r->level)
            continue;
        r->level = v;
        // Held at the largest time rather than wrapped, so times never go back.
        *ns = mul_div_u64(r->t, r->num, r->den);
        *lv = v;
        return 1;
    }
    return 0;
}

int (*replay_check_stop)(void);

// Reads the header and checks every change; notes the first and last. A
// capture of many MB takes a second: a stop is looked for as it goes.
static int check(struct reader *r, const char *wire, char *why, size_t why_len)
{
    if (!header(r, wire, why, why_len))
        return 0;
    rewind_data(r);
    uint64_t ns;
    uint8_t lv;
    int got;
    uint64_t n = 0;
    first_ns = last_ns = 0;
    while ((got = next_change(r, &ns, &lv, why, why_len)) == 1) {
        if (n++ == 0)
            first_ns = ns;
        last_ns = ns;
        if (n % 4096 == 0 && replay_check_stop && replay_check_stop()) {
            snprintf(why, why_len, "stopped");
            return 0;
        }
    }
    if (got < 0)
        return 0;
    if (ferror(r->f)) {
        snprintf(why, why_len, "it cannot be read: %s", strerror(errno));
        return 0;
    }
    return 1;
}

int replay_parse(const char *text, size_t len, const char *wire, char *why, size_t why_len)
{
    if (len == 0) {
        snprintf(why, why_len, "it is not a whole Value Change Dump (no $enddefinitions)");
        return 0;
    }
    struct reader r = {};
    r.f = fmemopen((void *)text, len, "r");
    if (!r.f) {
        snprintf(why, why_len, "it cannot be read: %s", strerror(errno));
        return 0;
    }
    int ok = check(&r, wire, why, why_len);
    fclose(r.f);
    return ok;
}

int replay_open(const char *file, uint64_t now_ns, char *why, size_t why_len)
{
    // FILE[:WIRE]: the wire is what follows the last colon, if anything does.
    char name[4096];
    const char *wire = "D0";
    snprintf(name, sizeof name, "%s", file);
    char *colon = strrchr(name, ':');
    if (colon && colon[1] && !strchr(colon, '/')) {
        *colon = '\0';
        wire = file + (colon - name) + 1;
    }
    if (play.f)
        fclose(play.f);
    play = {};
    play.f = fopen(name, "rb");
    if (!play.f) {
        snprintf(why, why_len, "Can't open file '%s': %s", name, strerror(errno));
        return 0;
    }
    setvbuf(play.f, buffer, _IOFBF, sizeof buffer);
    char what[256];
    if (!check(&play, wire, what, sizeof what)) {
        snprintf(why, why_len, "Can't replay '%s': %s", name, what);
        fclose(play.f);
        play.f = nullptr;
        return 0;
    }
    rewind_data(&play);
    have_next = next_change(&play, &next_ns, &next_level, what, sizeof what) == 1;
    // The dump's first change lands 100 ms in, as a trace's first frame
    // follows pulvane's settle, so a receiver that starts now sees it begin.
    base_ns = now_ns + 100000000u;
    level = 1;
    return 1;
}

uint8_t replay_in(uint64_t now_ns)
{
    if (now_ns < base_ns) // before the first change: the line idles
        return 0xFF;
    // A dump's time can start anywhere (a capture taken days into a run).
    uint64_t since = now_ns - base_ns;
    uint64_t t = since > UINT64_MAX - first_ns ? UINT64_MAX : first_ns + since;
    char why[256];
    while (have_next && next_ns <= t) {
        level = next_level;
        // The dump was checked whole at the start: it reads the same again.
        have_next = next_change(&play, &next_ns, &next_level, why, sizeof why) == 1;
    }
    return level ? 0xFF : 0x00;
}

int replay_ended(uint64_t now_ns)
{
    // Past the last change, with time for a receiver to finish its frame.
    if (now_ns < base_ns || have_next)
        return 0;
    uint64_t since = now_ns - base_ns;
    uint64_t last = last_ns - first_ns;
    return since >= last && since - last >= 50000000u;
}

// The dump's own time of a change, on the timeline that starts at 0 with the
// first change at 100 ms.
static uint64_t at_once_ns(uint64_t dump_ns)
{
    uint64_t since = dump_ns - first_ns;
    return since > UINT64_MAX - 100000000u ? UINT64_MAX : since + 100000000u;
}

void replay_edge_start(uint64_t *t_ns, int *high)
{
    *t_ns = 0;
    *high = 1;
}

int replay_edge(uint64_t until_ns, uint64_t *t_ns, int *high)
{
    if (have_next) {
        uint64_t t = at_once_ns(next_ns);
        if (t >= until_ns)
            return 0;
        *t_ns = t;
        *high = next_level;
        char why[256];
        // The dump was checked whole at the start: it reads the same again.
        have_next = next_change(&play, &next_ns, &next_level, why, sizeof why) == 1;
        return 1;
    }
    // Past the last change the line stays as it is, for 50 ms more.
    uint64_t end = at_once_ns(last_ns);
    end = end > UINT64_MAX - 50000000u ? UINT64_MAX : end + 50000000u;
    return until_ns < end ? 0 : -1;
}

// A decode at once never sleeps, so a stop is looked for at every change.
static int replay_edge_or_stop(uint64_t until_ns, uint64_t *t_ns, int *high, int (*stop)(void))
{
    if (stop && stop())
        return -1;
    return replay_edge(until_ns, t_ns, high);
}

// A recording has no outputs; it plays by the trace's clock.
const struct port_backend replay_backend = {
    .out = [](uint16_t, uint8_t) {},
    .in = [](uint16_t) { return replay_in(trace_clock_ns()); },
    .input_ended = [] { return replay_ended(trace_clock_ns()); },
    .close = [](char *, size_t) { return 1; },
};

// Read at once: no clock at all.
const struct port_backend replay_at_once_backend = {
    .out = [](uint16_t, uint8_t) {},
    .in = [](uint16_t) -> uint8_t { return 0xFF; },
    .close = [](char *, size_t) { return 1; },
    .edge_start = replay_edge_start,
    .edge = replay_edge_or_stop,
};
