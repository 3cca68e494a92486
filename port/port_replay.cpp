// SPDX-License-Identifier: GPL-2.0-or-later
// The replay stand-in: no hardware is touched. A Value Change Dump (pulvane's
// own traces, or any logic analyser's: any timescale) is read whole, one
// one-bit wire of it kept, and every read of the port returns that wire's
// level at the time since the replay started, by the system's monotonic
// clock: all bits high or all low, so that any bit serves as the input.
// Writes go nowhere.
#include "port/backend.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The wire's changes: time in ns from the dump's zero, and the level after.
static uint64_t change_ns[REPLAY_MAX_CHANGES];
static uint8_t change_level[REPLAY_MAX_CHANGES];
static size_t nchanges;
static size_t next;   // the first change not yet reached
static uint8_t level; // the level now
static uint64_t base_ns;  // the clock's time at which the first change plays
static uint64_t first_ns; // the first change's time in the dump

// A word of the text at *p, at most len - 1 bytes: returns its length, 0 at the end.
static size_t word(const char **p, const char *end, char *buf, size_t len)
{
    const char *s = *p;
    while (s < end && (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n'))
        s++;
    size_t n = 0;
    while (s < end && !(*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')) {
        if (n + 1 < len)
            buf[n++] = *s;
        s++;
    }
    buf[n] = '\0';
    *p = s;
    return n;
}

// Skips to the $end that closes a section.
static int skip_to_end(const char **p, const char *end)
{
    char w[64];
    while (word(p, end, w, sizeof w))
        if (strcmp(w, "$end") == 0)
            return 1;
    return 0;
}

// "1 us", "10ns", "100 ps": nanoseconds a tick, times 1000 (fs resolution kept
// as a ratio: num / den ns).
static int timescale(const char **p, const char *end, uint64_t *num, uint64_t *den)
{
    char w[64], text[64] = "";
    while (word(p, end, w, sizeof w) && strcmp(w, "$end") != 0)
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
            *num = u.num * n;
            *den = u.den;
            return 1;
        }
    return 0;
}

int replay_parse(const char *text, size_t len, const char *wire, char *why, size_t why_len)
{
    const char *p = text, *end = text + len;
    char w[256], id[64] = "";
    uint64_t num = 1000, den = 1; // 1 us unless a $timescale says otherwise
    int defined = 0;
    nchanges = 0;
    while (word(&p, end, w, sizeof w)) {
        if (strcmp(w, "$enddefinitions") == 0) {
            if (!skip_to_end(&p, end))
                break;
            defined = 1;
            break;
        }
        if (strcmp(w, "$timescale") == 0) {
            if (!timescale(&p, end, &num, &den)) {
                snprintf(why, why_len, "its $timescale is not one VCD allows (1, 10 or 100 s, ms, us, ns, ps or fs)");
                return 0;
            }
        } else if (strcmp(w, "$var") == 0) {
            char type[32], size[32], vid[64], name[256];
            if (!word(&p, end, type, sizeof type) || !word(&p, end, size, sizeof size) ||
                !word(&p, end, vid, sizeof vid) || !word(&p, end, name, sizeof name))
                break;
            // A reference may carry a bit index: "D0 [0]" stays D0.
            if (strcmp(name, wire) == 0 && strcmp(size, "1") == 0 && !id[0])
                snprintf(id, sizeof id, "%s", vid);
            if (!skip_to_end(&p, end))
                break;
        } else if (w[0] == '$') {
            if (!skip_to_end(&p, end))
                break;
        } else {
            snprintf(why, why_len, "it is not a Value Change Dump ('%.20s' before $enddefinitions)", w);
            return 0;
        }
    }
    if (!defined) {
        snprintf(why, why_len, "it is not a whole Value Change Dump (no $enddefinitions)");
        return 0;
    }
    if (!id[0]) {
        snprintf(why, why_len, "it has no one-bit wire named %s; name the wire as --replay=FILE:WIRE", wire);
        return 0;
    }
    uint64_t t = 0;
    int have_time = 0; // times must not go back
    uint8_t now = 1;
    while (word(&p, end, w, sizeof w)) {
        if (w[0] == '#') {
            unsigned long long v;
            char rest;
            if (sscanf(w + 1, "%llu%c", &v, &rest) != 1) {
                snprintf(why, why_len, "a bad timestamp '%.20s'", w);
                return 0;
            }
            if (have_time && v < t) {
                snprintf(why, why_len, "its time goes back at #%llu", v);
                return 0;
            }
            t = v;
            have_time = 1;
            continue;
        }
        if (w[0] == '$') { // $dumpvars, $end and the like around the values
            continue;
        }
        const char *vid = nullptr;
        char value = 0;
        char vec[64];
        if (w[0] == 'b' || w[0] == 'B' || w[0] == 'r' || w[0] == 'R') {
            if (!word(&p, end, vec, sizeof vec)) {
                snprintf(why, why_len, "it is cut off after '%.20s'", w);
                return 0;
            }
            vid = vec;
            value = w[strlen(w) - 1];
        } else {
            value = w[0];
            vid = w + 1;
        }
        if (strcmp(vid, id) != 0)
            continue;
        // A value before any timestamp (a $dumpvars at the top) is at 0.
        // x and z read as high: the line idles high.
        uint8_t lv = value == '0' ? 0 : 1;
        if (nchanges && change_level[nchanges - 1] == lv)
            continue;
        if (!nchanges && lv == now)
            continue;
        if (nchanges == REPLAY_MAX_CHANGES) {
            snprintf(why, why_len, "more than %d changes of the wire", REPLAY_MAX_CHANGES);
            return 0;
        }
        // Held at the largest time rather than wrapped, so times never go back.
        unsigned __int128 ns = (unsigned __int128)t * num / den;
        change_ns[nchanges] = ns > UINT64_MAX ? UINT64_MAX : (uint64_t)ns;
        change_level[nchanges] = lv;
        nchanges++;
        now = lv;
    }
    first_ns = nchanges ? change_ns[0] : 0;
    return 1;
}

static char file_text[REPLAY_MAX_BYTES + 1];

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
    FILE *f = fopen(name, "rb");
    if (!f) {
        snprintf(why, why_len, "Can't open file '%s': %s", name, strerror(errno));
        return 0;
    }
    size_t n = fread(file_text, 1, sizeof file_text, f);
    int failed = ferror(f);
    fclose(f);
    char what[256];
    if (failed)
        snprintf(what, sizeof what, "it cannot be read");
    else if (n > REPLAY_MAX_BYTES)
        snprintf(what, sizeof what, "it is larger than %d MiB", REPLAY_MAX_BYTES >> 20);
    if (failed || n > REPLAY_MAX_BYTES || !replay_parse(file_text, n, wire, what, sizeof what)) {
        snprintf(why, why_len, "Can't replay '%s': %s", name, what);
        return 0;
    }
    // The dump's first change lands 100 ms in, as a trace's first frame
    // follows pulvane's settle, so a receiver that starts now sees it begin.
    base_ns = now_ns + 100000000u;
    next = 0;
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
    while (next < nchanges && change_ns[next] <= t)
        level = change_level[next++];
    return level ? 0xFF : 0x00;
}

int replay_ended(uint64_t now_ns)
{
    // Past the last change, with time for a receiver to finish its frame.
    if (now_ns < base_ns || next < nchanges)
        return 0;
    uint64_t since = now_ns - base_ns;
    uint64_t last = nchanges ? change_ns[nchanges - 1] - first_ns : 0;
    return since >= last && since - last >= 50000000u;
}
