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

static void begin_progress(struct totals *t)
{
    // A last line without a line feed is a line too.
    progress_begin(t->keys, t->lines + (t->keys && t->last != 0x0D), t->usec);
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
            for (int c; (c = getc(f)) != EOF && c != 0x1A;)
                if (c != 0x0D)
                    count(&t, c == 0x0A ? 0x0D : (uint8_t)c);
            if (ferror(f) || fseek(f, 0, SEEK_SET) != 0) {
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

static int feed_utf8(const struct settings *st, FILE *f, int *late, char *why, size_t why_len)
{
    size_t n = 0;
    while (n < sizeof text && !x1key_stop()) {
        size_t got = fread(text + n, 1, sizeof text - n, f);
        n += got;
        if (got == 0)
            break;
    }
    if (x1key_stop())
        return 1;
    if (ferror(f)) {
        cannot_read(st, why, why_len);
        return 0;
    }
    if (n > FEED_UTF8_MAX) {
        snprintf(why, why_len, "%s is larger than %u KiB: --encoding=utf-8 reads it whole first; split it or send it raw",
                 shown_name(st), (unsigned)(FEED_UTF8_MAX / 1024));
        return 0;
    }
    struct totals t = { st, 0, 0, 0, 0 };
    struct text_fault bad;
    if (!utf8_keys(text, n, count_one, &t, &bad)) {
        if (bad.invalid)
            snprintf(why, why_len, "%s:%zu:%zu: byte 0x%02X is not UTF-8", shown_name(st), bad.line, bad.column,
                     (unsigned)bad.cp);
        else
            snprintf(why, why_len, "%s:%zu:%zu: U+%04X has no X1 code", shown_name(st), bad.line, bad.column,
                     (unsigned)bad.cp);
        return 0;
    }
    begin_progress(&t);
    port_begin();
    struct sending s = { st, late };
    utf8_keys(text, n, send_one, &s, &bad);
    return 1;
}

int feed_file(const struct settings *st, int *late, char *why, size_t why_len)
{
    if (st->text && st->text_len == 0) {
        port_begin(); // nothing to type, and nothing wrong
        return 1;
    }
    int is_stdin = !st->text && strcmp(st->file_name, "-") == 0;
    // --text is read as a file of its bytes.
    FILE *f = st->text ? fmemopen((void *)st->text, st->text_len, "rb")
              : is_stdin ? stdin
                         : fopen(st->file_name, "rb");
    if (!f) {
        // A FIFO's open waits for its writer; a stop ends that wait.
        if (x1key_stop())
            return 1;
        snprintf(why, why_len, "Can't open file '%s'", st->file_name);
        return 0;
    }
    int ok = st->encoding == ENCODING_UTF8 ? feed_utf8(st, f, late, why, why_len) : feed_raw(st, f, late, why, why_len);
    progress_end();
    if (!is_stdin)
        fclose(f);
    return ok;
}

struct checking {
    const struct settings *st;
    unsigned faults;
};

static int say_fault(const struct text_fault *f, void *arg)
{
    struct checking *c = (struct checking *)arg;
    c->faults++;
    if (f->invalid)
        say("%s:%zu:%zu: byte 0x%02X is not UTF-8\n", shown_name(c->st), f->line, f->column, (unsigned)f->cp);
    else
        say("%s:%zu:%zu: U+%04X has no X1 code\n", shown_name(c->st), f->line, f->column, (unsigned)f->cp);
    return 1;
}

int check_file(const struct settings *st, char *why, size_t why_len)
{
    int is_stdin = !st->text && strcmp(st->file_name, "-") == 0;
    FILE *f = st->text && st->text_len == 0 ? nullptr
              : st->text                     ? fmemopen((void *)st->text, st->text_len, "rb")
              : is_stdin                     ? stdin
                                             : fopen(st->file_name, "rb");
    size_t n = 0;
    if (!f && !(st->text && st->text_len == 0)) {
        snprintf(why, why_len, "Can't open file '%s'", st->file_name);
        return 0;
    }
    int bad_read = 0;
    if (f) {
        for (size_t got; n < sizeof text && (got = fread(text + n, 1, sizeof text - n, f)) > 0;)
            n += got;
        bad_read = ferror(f);
        if (!is_stdin)
            fclose(f);
    }
    if (bad_read) {
        cannot_read(st, why, why_len);
        return 0;
    }
    if (n > FEED_UTF8_MAX) {
        snprintf(why, why_len, "%s is larger than %u KiB: --check reads it whole; split it", shown_name(st),
                 (unsigned)(FEED_UTF8_MAX / 1024));
        return 0;
    }
    struct totals t = { st, 0, 0, 0, 0 };
    struct checking c = { st, 0 };
    if (st->encoding == ENCODING_UTF8) {
        utf8_faults(text, n, say_fault, &c);
        struct text_fault none;
        if (!c.faults)
            utf8_keys(text, n, count_one, &t, &none);
    } else {
        for (size_t i = 0; i < n && text[i] != 0x1A; i++)
            if (text[i] != 0x0D)
                count(&t, text[i] == 0x0A ? 0x0D : text[i]);
    }
    if (c.faults) {
        snprintf(why, why_len, "%s: %u character%s with no X1 key; nothing was sent", shown_name(st), c.faults,
                 c.faults == 1 ? "" : "s");
        return 0;
    }
    // A last line without a line feed is a line too.
    uint32_t lines = t.lines + (t.keys && t.last != 0x0D);
    uint64_t s = (t.usec + 500000) / 1000000;
    say("%s: %u key%s on %u line%s, %llu:%02llu to send\n", shown_name(st), t.keys, t.keys == 1 ? "" : "s", lines,
        lines == 1 ? "" : "s", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
    return 1;
}
