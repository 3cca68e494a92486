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

// The name in messages.
static const char *shown_name(const struct settings *st)
{
    return st->text ? (st->text_name ? st->text_name : "--text") : strcmp(st->file_name, "-") == 0 ? "<stdin>" : st->file_name;
}

// A listing's lines with NG keys, in order, for the closing summary.
constexpr unsigned NG_LINES_KEPT = 32;

// Where one feed stands.
static struct {
    const struct settings *st;
    int *late;
    uint32_t sent;        // keys sent
    size_t line;          // the line of the last key sent
    int line_ended;       // and that key was its RETURN
    int cut;              // a stop ended the feed with keys left
    struct {
        size_t line;
        unsigned keys;
    } ng[NG_LINES_KEPT];
    unsigned ng_lines;    // lines in ng
    unsigned ng_more;     // NG lines past those
    size_t more_line;     // the last of them
    unsigned ng_keys;     // NG keys in all
} feed;

static void note_ng(size_t line)
{
    feed.ng_keys++;
    if (feed.ng_lines && feed.ng[feed.ng_lines - 1].line == line) {
        feed.ng[feed.ng_lines - 1].keys++;
        return;
    }
    if (feed.ng_lines == NG_LINES_KEPT) {
        feed.ng_more += line != feed.more_line;
        feed.more_line = line;
        return;
    }
    feed.ng[feed.ng_lines].line = line;
    feed.ng[feed.ng_lines].keys = 1;
    feed.ng_lines++;
}

// One key and its rest, from the character at line:column of the listing;
// a key before --from-line's is passed over. 0 once the run must end.
static int send_key(uint8_t code, size_t line, size_t column)
{
    const struct settings *st = feed.st;
    if (line < st->from_line)
        return 1;
    port_begin();
    progress_erase();
    int ng = x1key_press_rest((uint8_t)st->ctrl_code, code, rest_ms(st, code));
    *feed.late += ng;
    // Which line of the listing to look at on the X1; a port that failed
    // says so itself, and the run ends on it.
    if (ng && !port_error(nullptr, 0)) {
        say("%s:%zu:%zu: the key above was NG\n", shown_name(st), line, column);
        note_ng(line);
    }
    feed.sent++;
    feed.line = line;
    feed.line_ended = code == 0x0D;
    progress_key(code, key_duration_usec(st, code));
    return !x1key_stop();
}

// The totals of a text for the status: keys, lines and time.
struct totals {
    const struct settings *st;
    uint32_t keys, lines; // keys from --from-line on; every line
    uint64_t usec;
    uint32_t all;         // every key
    uint8_t last;
};

static void count(struct totals *t, uint8_t code, size_t line)
{
    t->all++;
    t->lines += code == 0x0D;
    t->last = code;
    if (line < t->st->from_line)
        return;
    t->keys++;
    t->usec += key_duration_usec(t->st, code);
}

// A last line without a line feed is a line too.
static uint32_t total_lines(const struct totals *t)
{
    return t->lines + (t->all && t->last != 0x0D);
}

static void begin_progress(struct totals *t)
{
    progress_begin(t->keys, t->st->from_line, total_lines(t), t->usec);
}

// A --from-line past the listing's last line sends nothing.
static int past_end(const struct settings *st, uint32_t lines, char *why, size_t why_len)
{
    if (st->from_line == 1 || st->from_line <= lines)
        return 0;
    snprintf(why, why_len, "%s has %u line%s: --from-line=%u is past its end; nothing was sent", shown_name(st),
             lines, lines == 1 ? "" : "s", st->from_line);
    return 1;
}

// Raw text as DOS has it: every carriage return dropped, a line feed typed
// as a carriage return, and Ctrl-Z the end. Calls key for each key with its
// place (the column counts bytes) until it returns 0 or the text ends;
// returns 0 when it stopped.
static int raw_keys(FILE *f, int (*key)(uint8_t code, size_t line, size_t column, void *arg), void *arg)
{
    size_t line = 1, column = 0;
    for (int c; (c = getc(f)) != EOF && c != 0x1A;) {
        if (c == 0x0D)
            continue;
        column++;
        if (!key(c == 0x0A ? 0x0D : (uint8_t)c, line, column, arg))
            return 0;
        if (c == 0x0A) {
            line++;
            column = 0;
        }
    }
    return 1;
}

static int count_one(uint8_t code, size_t line, size_t, void *arg)
{
    count((struct totals *)arg, code, line);
    return 1;
}

// Counts a raw text's keys, reading f to its end. Returns 0 for a read error.
static int count_raw(FILE *f, struct totals *t)
{
    raw_keys(f, count_one, t);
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

// The whole text, for a listing in UTF-8 or Shift_JIS: read and checked
// first, so that a listing that cannot be typed is refused before its first
// key rather than at its nine-thousandth.
static uint8_t text[FEED_UTF8_MAX + 1];

// Reads f whole into text: 1 with its length in *n (a stop may cut it
// short), or 0 with the reason in why, where a text too large to read whole
// gets the reason ending in needs.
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

// A raw regular file that is really UTF-8 beyond ASCII: said where the
// status goes, so that standard output stays the report lines alone.
static void note_if_utf8(const struct settings *st, FILE *f)
{
    size_t n = fread(text, 1, sizeof text, f);
    if (n <= FEED_UTF8_MAX && !ferror(f) && looks_utf8(text, n))
        progress_note("%s is UTF-8 with characters beyond ASCII, and its bytes go out as they are: give "
                      "--encoding=utf-8 to type its characters as X1 keys",
                      shown_name(st));
}

// Sends a key and counts it in the totals at arg, which then say how far
// the feed came.
static int send_counted(uint8_t code, size_t line, size_t column, void *arg)
{
    count((struct totals *)arg, code, line);
    return !x1key_stop() && send_key(code, line, column);
}

// Raw: the bytes as they come, so that a pipe is typed as it is written.
static int feed_raw(const struct settings *st, FILE *f, char *why, size_t why_len)
{
    struct totals t = { st, 0, 0, 0, 0, 0 };
    // A regular file or a text in memory can be counted ahead; a pipe
    // cannot. It is, where the status is shown or watched.
    int ahead = (file_is_regular(f) || st->text) && (console_err_is_terminal() || st->from_line > 1 || progress_watched());
    if (ahead) {
        if (console_err_is_terminal())
            note_if_utf8(st, f);
        if (fseek(f, 0, SEEK_SET) != 0 || !count_raw(f, &t) || fseek(f, 0, SEEK_SET) != 0) {
            cannot_read(st, why, why_len);
            return 0;
        }
        if (past_end(st, total_lines(&t), why, why_len))
            return 0;
    }
    begin_progress(&t);
    // The first read must succeed before the trace is put in place, so that
    // a name that cannot be read (a directory) leaves an old trace as it was.
    int first = getc(f);
    if (first == EOF && ferror(f) && !x1key_stop()) {
        cannot_read(st, why, why_len);
        return 0;
    }
    if (first != EOF)
        ungetc(first, f);
    // From a later line of a pipe, the trace waits for that line's first
    // key (send_key): a pipe that ends before it is refused as past its end.
    if (ahead || st->from_line == 1)
        port_begin();
    // A stop that came during a read: the byte it brought is not sent.
    struct totals seen = { st, 0, 0, 0, 0, 0 };
    raw_keys(f, send_counted, &seen);
    // A read error must not pass for the end of the file: keys would be
    // missing. A read that a stop ended is no error.
    if (ferror(f) && !x1key_stop()) {
        cannot_read(st, why, why_len);
        return 0;
    }
    if (x1key_stop()) {
        // Whether keys were left: a regular file tells, a pipe cannot.
        int c = 0x0D;
        if (file_is_regular(f))
            while (c == 0x0D)
                c = getc(f);
        feed.cut = c != EOF && c != 0x1A;
        return 1;
    }
    return !past_end(st, total_lines(&seen), why, why_len);
}

// The line that names a character that cannot be typed.
static void fault_line(const struct settings *st, const struct text_fault *f, char *line, size_t len)
{
    int sjis = st->encoding == ENCODING_SJIS;
    if (f->invalid)
        snprintf(line, len, "%s:%zu:%zu: byte 0x%02X is not %s", shown_name(st), f->line, f->column, (unsigned)f->cp,
                 sjis ? "Shift_JIS" : "UTF-8");
    else if (sjis)
        snprintf(line, len, "%s:%zu:%zu: Shift_JIS 0x%04X has no X1 code", shown_name(st), f->line, f->column,
                 (unsigned)f->cp);
    else
        snprintf(line, len, "%s:%zu:%zu: U+%04X has no X1 code", shown_name(st), f->line, f->column, (unsigned)f->cp);
}

// What reads a listing whole, for the message on one too large.
static const char *whole_reader(const struct settings *st)
{
    return st->encoding == ENCODING_SJIS ? "--encoding=shift-jis" : "--encoding=utf-8";
}

// A listing in UTF-8 or Shift_JIS: all of it checked before the first key.
static int feed_text(const struct settings *st, FILE *f, char *why, size_t why_len)
{
    size_t n;
    char needs[96];
    snprintf(needs, sizeof needs, "%s reads it whole first; split it or send it raw", whole_reader(st));
    if (!read_whole(st, f, &n, needs, why, why_len))
        return 0;
    if (x1key_stop())
        return 1;
    enum encoding enc = (enum encoding)st->encoding;
    struct totals t = { st, 0, 0, 0, 0, 0 };
    struct text_fault bad;
    if (!text_keys(enc, text, n, count_one, &t, &bad)) {
        fault_line(st, &bad, why, why_len);
        return 0;
    }
    if (past_end(st, total_lines(&t), why, why_len))
        return 0;
    begin_progress(&t);
    port_begin();
    struct totals done = { st, 0, 0, 0, 0, 0 };
    text_keys(enc, text, n, send_counted, &done, &bad);
    feed.cut = x1key_stop() && done.keys < t.keys;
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

// The closing lines: where the NG keys were, and where a cut listing resumes.
static void say_ending(const struct settings *st)
{
    if (feed.ng_keys) {
        char lines[NG_LINES_KEPT * 24 + 64];
        size_t at = 0;
        // Each piece is clamped to what is left: a summary too long is cut,
        // never written past the buffer.
        for (unsigned i = 0; i < feed.ng_lines && at + 1 < sizeof lines; i++) {
            int w = snprintf(lines + at, sizeof lines - at, feed.ng[i].keys > 1 ? "%s%zu (%u keys)" : "%s%zu",
                             i ? ", " : "", feed.ng[i].line, feed.ng[i].keys);
            at += w > 0 && (size_t)w < sizeof lines - at ? (size_t)w : sizeof lines - 1 - at;
        }
        if (feed.ng_more && at + 1 < sizeof lines)
            snprintf(lines + at, sizeof lines - at, " and %u more", feed.ng_more);
        say("%u NG key%s in %s, on line%s %s: check %s on the X1\n", feed.ng_keys, feed.ng_keys == 1 ? "" : "s",
            shown_name(st), feed.ng_lines + feed.ng_more == 1 ? "" : "s", lines,
            feed.ng_lines + feed.ng_more == 1 ? "it" : "them");
    }
    if (feed.cut && feed.sent) {
        size_t resume = feed.line + (size_t)feed.line_ended;
        if (feed.line_ended)
            say("Stopped after line %zu of %s: resume with --from-line=%zu\n", feed.line, shown_name(st), resume);
        else
            say("Stopped in line %zu of %s: clear that line on the X1, then resume with --from-line=%zu\n", feed.line,
                shown_name(st), resume);
    }
}

uint32_t feed_resume_line(void)
{
    return feed.cut && feed.sent ? (uint32_t)(feed.line + (size_t)feed.line_ended) : 0;
}

int feed_file(const struct settings *st, int *late, char *why, size_t why_len)
{
    memset(&feed, 0, sizeof feed);
    feed.st = st;
    feed.late = late;
    FILE *f = open_source(st);
    if (!f) {
        // A FIFO's open waits for its writer; a stop ends that wait.
        if (x1key_stop())
            return 1;
        snprintf(why, why_len, "Can't open file '%s'", st->file_name);
        return 0;
    }
    int ok = st->encoding == ENCODING_RAW ? feed_raw(st, f, why, why_len) : feed_text(st, f, why, why_len);
    progress_end();
    close_source(f);
    if (ok)
        say_ending(st);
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

// The control bytes of a raw text that are typed as keys though no listing
// holds them (all but TAB, CR and LF, up to a Ctrl-Z): the first few named by
// line and column, the rest counted. A binary file shows so.
constexpr unsigned CONTROL_BYTES_NAMED = 3;

static void say_control_bytes(const struct settings *st, const uint8_t *t, size_t n)
{
    size_t line = 1, column = 0;
    unsigned found = 0;
    for (size_t i = 0; i < n && t[i] != 0x1A; i++) {
        uint8_t c = t[i];
        if (c == 0x0A) {
            line++;
            column = 0;
            continue;
        }
        column++;
        if (c >= 0x20 || c == 0x09 || c == 0x0D)
            continue;
        if (found++ < CONTROL_BYTES_NAMED)
            say("%s:%zu:%zu: control byte 0x%02X goes out as a key: is this a text file?\n", shown_name(st), line,
                column, (unsigned)c);
    }
    if (found > CONTROL_BYTES_NAMED)
        say("%s: %u control bytes more\n", shown_name(st), found - CONTROL_BYTES_NAMED);
}

// The faults of a text: the first of them, and how many.
struct fault_count {
    struct text_fault first;
    unsigned faults;
};

static int count_fault(const struct text_fault *f, void *arg)
{
    struct fault_count *c = (struct fault_count *)arg;
    if (c->faults++ == 0)
        c->first = *f;
    return 1;
}

// A raw text that is valid UTF-8 with characters beyond ASCII was most
// likely meant to be read as UTF-8: what --encoding=utf-8 would make of it.
static void say_if_utf8(const struct settings *st, const uint8_t *t, size_t n)
{
    if (!looks_utf8(t, n))
        return;
    char duration[16];
    struct totals u = { st, 0, 0, 0, 0, 0 };
    struct text_fault none;
    if (text_keys(ENCODING_UTF8, t, n, count_one, &u, &none)) {
        duration_text(duration, sizeof duration, (u.usec + 500000) / 1000000);
        say("%s looks like UTF-8 beyond ASCII, whose bytes go out as they are; with --encoding=utf-8: %u key%s on "
            "%u line%s, %s to send\n",
            shown_name(st), u.keys, u.keys == 1 ? "" : "s", total_lines(&u), total_lines(&u) == 1 ? "" : "s",
            duration);
        return;
    }
    struct fault_count c = { {}, 0 };
    text_faults(ENCODING_UTF8, t, n, count_fault, &c);
    say("%s looks like UTF-8 beyond ASCII, whose bytes go out as they are; with --encoding=utf-8: %u character%s "
        "with no X1 key, the first at line %zu, column %zu (U+%04X)\n",
        shown_name(st), c.faults, c.faults == 1 ? "" : "s", c.first.line, c.first.column, (unsigned)c.first.cp);
}

// What check_file finds: every fault said, and the totals when there is none.
static int check_source(const struct settings *st, FILE *f, struct totals *t, char *why, size_t why_len)
{
    if (st->encoding == ENCODING_RAW) {
        // A regular file, or a text in memory (--text, the panel's page), is
        // looked at whole first, when it fits, for what a raw count would
        // not show.
        if (file_is_regular(f) || st->text) {
            size_t n = fread(text, 1, sizeof text, f);
            if (n <= FEED_UTF8_MAX && !ferror(f)) {
                say_control_bytes(st, text, n);
                say_if_utf8(st, text, n);
            }
            if (fseek(f, 0, SEEK_SET) != 0) {
                cannot_read(st, why, why_len);
                return 0;
            }
        }
        if (count_raw(f, t))
            return 1;
        cannot_read(st, why, why_len);
        return 0;
    }
    size_t n;
    char needs[96];
    snprintf(needs, sizeof needs, "--check reads it whole, as %s does; split it", whole_reader(st));
    if (!read_whole(st, f, &n, needs, why, why_len))
        return 0;
    enum encoding enc = (enum encoding)st->encoding;
    struct checking c = { st, 0 };
    struct text_fault none;
    if (text_faults(enc, text, n, say_fault, &c))
        return text_keys(enc, text, n, count_one, t, &none);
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
    struct totals t = { st, 0, 0, 0, 0, 0 };
    int ok = check_source(st, f, &t, why, why_len);
    close_source(f);
    if (!ok)
        return 0;
    uint32_t lines = total_lines(&t);
    if (past_end(st, lines, why, why_len))
        return 0;
    char duration[16];
    duration_text(duration, sizeof duration, (t.usec + 500000) / 1000000);
    say("%s: %u key%s on %u line%s, %s to send\n", shown_name(st), t.keys, t.keys == 1 ? "" : "s", lines,
        lines == 1 ? "" : "s", duration);
    return 1;
}
