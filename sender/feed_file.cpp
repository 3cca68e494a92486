// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/feed_file.h"
#include "port/port.h"
#include "sender/console.h"
#include "keys/encoding.h"
#include "sender/files.h"
#include "sender/duration.h"
#include "sender/progress.h"
#include "sender/x1key.h"

#include <cstdio>
#include <cstring>

// One key and its rest; 0 once the run must end (x1key_stop()).
static int send_key(const struct settings *st, uint8_t code, int *late)
{
    progress_erase();
    *late += x1key_press((uint8_t)st->ctrl_code, code);
    progress_key(code, key_duration_usec(st, code));
    x1key_rest(rest_ms(st, code));
    return !x1key_stop();
}

// The name in messages.
static const char *shown_name(const struct settings *st)
{
    return st->text ? "--text" : strcmp(st->file_name, "-") == 0 ? "<stdin>" : st->file_name;
}

// The totals of a text for the status: keys, lines and time.
struct totals {
    const struct settings *st;
    uint32_t keys, lines;
    uint64_t usec;
    uint8_t last;
};

static void count(struct totals *t, uint8_t code)
{
    t->keys++;
    t->lines += code == 0x0D;
    t->usec += key_duration_usec(t->st, code);
    t->last = code;
}

// A last line without a line feed is a line too.
static uint32_t total_lines(const struct totals *t)
{
    return t->lines + (t->keys && t->last != 0x0D);
}

static void begin_progress(struct totals *t)
{
    progress_begin(t->keys, total_lines(t), t->usec);
}

// Counts a raw text's keys under the DOS rules, reading f to its end.
// Returns 0 for a read error.
static int count_raw(FILE *f, struct totals *t)
{
    for (int c; (c = getc(f)) != EOF && c != 0x1A;)
        if (c != 0x0D)
            count(t, c == 0x0A ? 0x0D : (uint8_t)c);
    return !ferror(f);
}

// What a read error says: the file's name, or standard input.
static void cannot_read(const struct settings *st, char *why, size_t why_len)
{
    if (strcmp(st->file_name, "-") == 0)
        snprintf(why, why_len, "Can't read standard input");
    else
        snprintf(why, why_len, "Can't read file '%s'", st->file_name);
}

// Raw: the bytes as they come, so that a pipe is typed as it is written.
static int feed_raw(const struct settings *st, FILE *f, int *late, char *why, size_t why_len)
{
    if (console_err_is_terminal()) {
        struct totals t = { st, 0, 0, 0, 0 };
        // A regular file can be counted ahead; a pipe cannot.
        if (file_is_regular(f)) {
            if (!count_raw(f, &t) || fseek(f, 0, SEEK_SET) != 0) {
                cannot_read(st, why, why_len);
                return 0;
            }
        }
        begin_progress(&t);
    }
    port_begin();
    int c;
    while (!x1key_stop() && (c = getc(f)) != EOF && c != 0x1A) {
        // A stop that came during the read: the byte it brought is not sent.
        if (x1key_stop())
            break;
        if (c == 0x0D)
            continue;
        if (!send_key(st, c == 0x0A ? 0x0D : (uint8_t)c, late))
            break;
    }
    // A read error must not pass for the end of the file: keys would be
    // missing. A read that a stop ended is no error.
    if (ferror(f) && !x1key_stop()) {
        cannot_read(st, why, why_len);
        return 0;
    }
    return 1;
}

// UTF-8: the whole text first, so that a listing that cannot be typed is
// refused before its first key rather than at its nine-thousandth.
static uint8_t text[FEED_UTF8_MAX + 1];

struct sending {
    const struct settings *st;
    int *late;
};

static int send_one(uint8_t code, void *arg)
{
    struct sending *s = (struct sending *)arg;
    return send_key(s->st, code, s->late);
}

static int count_one(uint8_t code, void *arg)
{
    count((struct totals *)arg, code);
    return 1;
}

// Reads f whole into text: 1 with its length in *n (a stop may cut it
// short), or 0 with the reason in why. needs says what reads it whole.
static int read_whole(const struct settings *st, FILE *f, size_t *n, const char *needs, char *why, size_t why_len)
{
    *n = 0;
    while (*n < sizeof text && !x1key_stop()) {
        size_t got = fread(text + *n, 1, sizeof text - *n, f);
        *n += got;
        if (got == 0)
            break;
    }
    if (x1key_stop())
        return 1;
    if (ferror(f)) {
        cannot_read(st, why, why_len);
        return 0;
    }
    if (*n > FEED_UTF8_MAX) {
        snprintf(why, why_len, "%s is larger than %u KiB: %s", shown_name(st), (unsigned)(FEED_UTF8_MAX / 1024), needs);
        return 0;
    }
    return 1;
}

// The line that names a character that cannot be typed.
static void fault_line(const struct settings *st, const struct text_fault *f, char *line, size_t len)
{
    if (f->invalid)
        snprintf(line, len, "%s:%zu:%zu: byte 0x%02X is not UTF-8", shown_name(st), f->line, f->column,
                 (unsigned)f->cp);
    else
        snprintf(line, len, "%s:%zu:%zu: U+%04X has no X1 code", shown_name(st), f->line, f->column, (unsigned)f->cp);
}

static int feed_utf8(const struct settings *st, FILE *f, int *late, char *why, size_t why_len)
{
    size_t n;
    if (!read_whole(st, f, &n, "--encoding=utf-8 reads it whole first; split it or send it raw", why, why_len))
        return 0;
    if (x1key_stop())
        return 1;
    struct totals t = { st, 0, 0, 0, 0 };
    struct text_fault bad;
    if (!utf8_keys(text, n, count_one, &t, &bad)) {
        fault_line(st, &bad, why, why_len);
        return 0;
    }
    begin_progress(&t);
    port_begin();
    struct sending s = { st, late };
    utf8_keys(text, n, send_one, &s, &bad);
    return 1;
}

// Opens what st names to be read: the file, standard input (-f-), or
// --text's bytes, which fmemopen takes only when there are some. Null with
// errno when it cannot be opened.
static FILE *open_source(const struct settings *st)
{
    if (st->text)
        return st->text_len ? fmemopen((void *)st->text, st->text_len, "rb") : fopen("/dev/null", "rb");
    return strcmp(st->file_name, "-") == 0 ? stdin : fopen(st->file_name, "rb");
}

static void close_source(FILE *f)
{
    if (f != stdin)
        fclose(f);
}

int feed_file(const struct settings *st, int *late, char *why, size_t why_len)
{
    FILE *f = open_source(st);
    if (!f) {
        // A FIFO's open waits for its writer; a stop ends that wait.
        if (x1key_stop())
            return 1;
        snprintf(why, why_len, "Can't open file '%s'", st->file_name);
        return 0;
    }
    int ok = st->encoding == ENCODING_UTF8 ? feed_utf8(st, f, late, why, why_len) : feed_raw(st, f, late, why, why_len);
    progress_end();
    close_source(f);
    return ok;
}

struct checking {
    const struct settings *st;
    unsigned faults;
};

static int say_fault(const struct text_fault *f, void *arg)
{
    struct checking *c = (struct checking *)arg;
    char line[512];
    fault_line(c->st, f, line, sizeof line);
    say("%s\n", line);
    c->faults++;
    return 1;
}

// What check_file finds: every fault said, and the totals when there is none.
static int check_source(const struct settings *st, FILE *f, struct totals *t, char *why, size_t why_len)
{
    if (st->encoding != ENCODING_UTF8) {
        if (count_raw(f, t))
            return 1;
        cannot_read(st, why, why_len);
        return 0;
    }
    size_t n;
    if (!read_whole(st, f, &n, "--check reads it whole; split it", why, why_len))
        return 0;
    struct checking c = { st, 0 };
    struct text_fault none;
    if (utf8_faults(text, n, say_fault, &c))
        return utf8_keys(text, n, count_one, t, &none);
    snprintf(why, why_len, "%s: %u character%s with no X1 key; nothing was sent", shown_name(st), c.faults,
             c.faults == 1 ? "" : "s");
    return 0;
}

int check_file(const struct settings *st, char *why, size_t why_len)
{
    FILE *f = open_source(st);
    if (!f) {
        snprintf(why, why_len, "Can't open file '%s'", st->file_name);
        return 0;
    }
    struct totals t = { st, 0, 0, 0, 0 };
    int ok = check_source(st, f, &t, why, why_len);
    close_source(f);
    if (!ok)
        return 0;
    uint32_t lines = total_lines(&t);
    uint64_t s = (t.usec + 500000) / 1000000;
    say("%s: %u key%s on %u line%s, %llu:%02llu to send\n", shown_name(st), t.keys, t.keys == 1 ? "" : "s", lines,
        lines == 1 ? "" : "s", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
    return 1;
}
