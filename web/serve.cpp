// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's line side: the main thread keeps the line and runs one job at
// a time on it; between jobs the keyboard panel's session runs, fed by the
// server's thread through a queue. Whatever the pages are shown is kept here,
// behind one lock.
#include "web/serve.h"
#include "input/key_bits.h"
#include "keys/encoding.h"
#include "port/port.h"
#include "sender/console.h"
#include "sender/evdev.h"
#include "sender/feed_file.h"
#include "sender/frame.h"
#include "sender/progress.h"
#include "sender/x1key.h"
#include "timing/rest.h"
#include "web/admit.h"
#include "web/http.h"
#include "web/panel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/input-event-codes.h>
#include <pthread.h>

constexpr int REPORT_KEPT = PANEL_REPORT_KEPT;
constexpr int KEYS_QUEUED = 256; // the keyboard panel's changes not yet taken

static struct {
    pthread_mutex_t lock;
    pthread_cond_t wake; // on CLOCK_MONOTONIC: a job or a key came
    const struct settings *st;
    int send_waiting;    // a listing waits to be taken
    int check_waiting;   // a check does (it may wait for a listing's end)
    int running;         // a listing is on the line
    // The last listing sent (or waiting): kept for a page that loads later
    // and for Resume, which belongs to the job that stopped.
    struct panel_listing listing;
    char body[PANEL_BODY_MAX];
    size_t body_len;
    uint32_t listing_id; // changes with every listing kept
    // The check's, apart (one may be offered while a listing reads its own),
    // held by the server until the check's answer is taken.
    struct panel_listing check_listing;
    const char *check_body;
    size_t check_body_len;
    // The keyboard panel's keys: the changes in order, and as a state (which
    // keys the pages hold down, and which the session was handed as down),
    // so that a queue that overflows is replaced by the difference between
    // the two and no release is ever lost.
    struct input_change keys[KEYS_QUEUED];
    int key_head, key_count;
    unsigned char down[KEY_BYTES], handed[KEY_BYTES];
    int resync;
    uint32_t generation;
    struct progress_status progress;
    uint32_t sent_keys, resume;          // of the last listing
    char ended[200];                     // its closing line
    char report[REPORT_KEPT][PANEL_LINE_MAX];
    uint32_t report_seq;                 // lines reported so far
    char partial[1024];                  // the line being printed
    size_t partial_len;
    struct line_run frame[FRAME_MAX_LEVELS];
    int frame_runs;
    uint32_t frame_word;
    int frame_game;
    int checking, check_done, check_ok;
    char check_out[PANEL_CHECK_MAX];
    size_t check_len;
    uint32_t check_left_out;             // lines that did not fit, the last of them kept:
    char check_last[PANEL_LINE_MAX];     // the summary comes last

} p;

static void lock(void)
{
    pthread_mutex_lock(&p.lock);
}

static void unlock(void)
{
    pthread_mutex_unlock(&p.lock);
}

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void json_put_string(char *out, size_t out_len, size_t *at, const char *s, size_t len)
{
    size_t n = *at;
    auto put = [&](const char *t) {
        size_t tl = strlen(t);
        if (n + tl < out_len) {
            memcpy(out + n, t, tl);
            n += tl;
        }
    };
    put("\"");
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        char e[8];
        if (c == '"' || c == '\\') {
            e[0] = '\\';
            e[1] = (char)c;
            e[2] = '\0';
        } else if (c < 0x20 || c >= 0x7F) {
            snprintf(e, sizeof e, "\\u%04x", c);
        } else {
            e[0] = (char)c;
            e[1] = '\0';
        }
        put(e);
    }
    put("\"");
    if (n < out_len)
        out[n] = '\0';
    *at = n;
}

// A report line, complete: kept for the pages, and when it heads a frame
// sent, that frame's levels for the waveform.
static void keep_line(const char *line, size_t len)
{
    char *slot = p.report[p.report_seq % REPORT_KEPT];
    size_t n = len < sizeof p.report[0] - 1 ? len : sizeof p.report[0] - 1;
    memcpy(slot, line, n);
    slot[n] = '\0';
    p.report_seq++;
    unsigned ctrl, code, bits;
    if (sscanf(slot, "X1 KEY TX CTRL=0x%2x , ASCII=0x%2x", &ctrl, &code) == 2) {
        p.frame_word = ctrl << 8 | code;
        p.frame_game = 0;
        p.frame_runs = frame_levels(&X1KEY_FRAME, p.frame_word, p.frame);
    } else if (sscanf(slot, "X1 GAME TX BITS=0x%6x", &bits) == 1) {
        p.frame_word = bits;
        p.frame_game = 1;
        p.frame_runs = frame_levels(&X1KEY_GAME_FRAME, bits, p.frame);
    }
    if (p.checking) {
        // What does not fit is counted, and the last line, the check's
        // summary, kept to close the answer.
        if (!p.check_left_out && p.check_len + n + 2 + sizeof p.check_last + 64 < sizeof p.check_out) {
            memcpy(p.check_out + p.check_len, slot, n);
            p.check_len += n;
            p.check_out[p.check_len++] = '\n';
        } else {
            p.check_left_out++;
            snprintf(p.check_last, sizeof p.check_last, "%s", slot);
        }
    }
}

// Everything the run prints, as it prints it (console_copy).
static void copy_report(const char *text, size_t len)
{
    lock();
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n') {
            keep_line(p.partial, p.partial_len);
            p.partial_len = 0;
        } else if (p.partial_len < sizeof p.partial) {
            p.partial[p.partial_len++] = text[i];
        }
    }
    p.generation++;
    unlock();
}

static void watch_progress(const struct progress_status *s)
{
    lock();
    p.progress = *s;
    p.generation++;
    unlock();
}

int panel_offer(enum panel_job job, const struct panel_listing *l, const char *body, size_t len, const char **why)
{
    lock();
    if (job == PANEL_CHECK ? p.check_waiting || p.checking || p.check_done : p.send_waiting || p.running) {
        unlock();
        *why = job == PANEL_CHECK ? "A check is running already: wait for its answer"
                                  : "A listing is on the line: wait for its end, or stop it";
        return 409;
    }
    if (job == PANEL_CHECK) {
        p.check_waiting = 1;
        p.check_listing = *l;
        p.check_body = body;
        p.check_body_len = len;
    } else {
        p.send_waiting = 1;
        p.listing = *l;
        memcpy(p.body, body, len);
        p.body_len = len;
        p.listing_id++;
    }
    p.generation++;
    pthread_cond_signal(&p.wake);
    unlock();
    return 0;
}

int panel_key(int key, int down, const char **why)
{
    if (key >= KEY_CNT)
        key = -1;
    lock();
    // While a listing has the line, its start let every key up: a key let go
    // is taken (it is up already), a key pressed is refused.
    if (p.running || p.send_waiting) {
        int let_go = key >= 0 && !down;
        if (let_go)
            key_bit_put(p.down, key, 0);
        unlock();
        if (let_go)
            return 0;
        *why = "A listing has the line: the key was not sent (keys go out again once it ends)";
        return 409;
    }
    if (key < 0)
        memset(p.down, 0, sizeof p.down);
    else
        key_bit_put(p.down, key, down);
    // Stamped when the session takes it (panel_next), on the rests' clock.
    struct input_change c = { 0, key < 0 ? INPUT_GONE : key, down, 0 };
    if (p.key_count == KEYS_QUEUED || p.resync) {
        // No one types so fast: what is held now is handed over instead.
        p.key_count = 0;
        p.resync = 1;
    } else {
        p.keys[(p.key_head + p.key_count) % KEYS_QUEUED] = c;
        p.key_count++;
    }
    pthread_cond_signal(&p.wake);
    unlock();
    return 0;
}

int panel_stop(void)
{
    lock();
    int was = p.running;
    if (was)
        __atomic_store_n(&x1key_cancel, 1, __ATOMIC_RELAXED);
    p.send_waiting = 0;
    p.generation++;
    unlock();
    return was;
}

int panel_resume(uint32_t from_line, const char **why)
{
    lock();
    int refused = p.send_waiting || p.running ? 409 : !p.body_len ? 400 : 0;
    if (refused) {
        unlock();
        *why = refused == 409 ? "A listing is on the line: wait for its end, or stop it"
                              : "There is no listing to resume: send one first";
        return refused;
    }
    p.listing.from_line = from_line;
    p.send_waiting = 1;
    p.generation++;
    pthread_cond_signal(&p.wake);
    unlock();
    return 0;
}

const char *panel_listing_body(size_t *len)
{
    lock();
    *len = p.body_len;
    unlock();
    return p.body;
}

uint32_t panel_generation(void)
{
    lock();
    uint32_t g = p.generation;
    unlock();
    return g;
}

static const char *encoding_word(int encoding)
{
    return encoding == ENCODING_SJIS ? "shift-jis" : encoding == ENCODING_RAW ? "raw" : "utf-8";
}

void panel_get_modes(struct panel_modes *m)
{
    lock();
    m->layout = p.st->layout;
    m->turbo = p.st->turbo;
    m->game = p.st->game;
    m->release = p.st->release;
    m->pause_ms = p.st->pause_ms;
    m->encoding = p.st->encoding_given ? encoding_word(p.st->encoding) : "utf-8";
    unlock();
}

size_t panel_state_json(char *out, size_t out_len, uint32_t *seq)
{
    lock();
    const struct progress_status &g = p.progress;
    size_t at = (size_t)snprintf(
        out, out_len,
        "{\"running\":%d,\"waiting\":%d,\"keys\":%u,\"total\":%u,\"line\":%u,\"lines\":%u,\"elapsed_ms\":%llu,"
        "\"left_ms\":%llu,\"sent\":%u,\"resume\":%u,\"checking\":%d,\"locks\":%d,\"ended\":",
        p.running, p.send_waiting, (unsigned)g.keys, (unsigned)g.total_keys, (unsigned)g.line,
        (unsigned)g.total_lines, (unsigned long long)(g.elapsed_usec / 1000), (unsigned long long)(g.left_usec / 1000),
        (unsigned)p.sent_keys, (unsigned)p.resume, p.check_waiting || p.checking, evdev_locks());
    json_put_string(out, out_len, &at, p.ended, strlen(p.ended));
    // The listing kept, without its bytes (GET /api/listing gives them).
    at += (size_t)snprintf(out + at, at < out_len ? out_len - at : 0,
                           ",\"listing\":{\"id\":%u,\"bytes\":%u,\"encoding\":\"%s\",\"pause\":%u,\"release\":%d,\"name\":",
                           (unsigned)p.listing_id, (unsigned)p.body_len, encoding_word(p.listing.encoding),
                           (unsigned)p.listing.pause_ms, p.listing.release);
    json_put_string(out, out_len, &at, p.listing.name, strlen(p.listing.name));
    at += (size_t)snprintf(out + at, at < out_len ? out_len - at : 0, "}");
    at += (size_t)snprintf(out + at, at < out_len ? out_len - at : 0, ",\"frame\":{\"game\":%d,\"word\":%u,\"runs\":[",
                           p.frame_game, (unsigned)p.frame_word);
    for (int i = 0; i < p.frame_runs && at < out_len; i++)
        at += (size_t)snprintf(out + at, out_len - at, "%s[%d,%u]", i ? "," : "", p.frame[i].low,
                               (unsigned)p.frame[i].usec);
    at += (size_t)snprintf(out + at, at < out_len ? out_len - at : 0, "]},\"report\":[");
    // A page further behind than the lines kept gets the last of them.
    uint32_t from = *seq;
    if (p.report_seq - from > (uint32_t)REPORT_KEPT || from > p.report_seq)
        from = p.report_seq > (uint32_t)REPORT_KEPT ? p.report_seq - REPORT_KEPT : 0;
    for (uint32_t i = from; i < p.report_seq && at + 6 * PANEL_LINE_MAX + 64 < out_len; i++) {
        if (i != from)
            out[at++] = ',';
        const char *line = p.report[i % REPORT_KEPT];
        json_put_string(out, out_len, &at, line, strlen(line));
    }
    *seq = p.report_seq;
    at += (size_t)snprintf(out + at, at < out_len ? out_len - at : 0, "],\"seq\":%u}", (unsigned)p.report_seq);
    unlock();
    return at < out_len ? at : out_len - 1;
}

int panel_check_answer(char *out, size_t out_len)
{
    lock();
    if (!p.check_done) {
        unlock();
        return 0;
    }
    if (p.check_left_out) {
        size_t room = sizeof p.check_out - p.check_len;
        int n = p.check_left_out > 1
                    ? snprintf(p.check_out + p.check_len, room, "(%u more lines left out here: --check lists them all)\n%s\n",
                               (unsigned)(p.check_left_out - 1), p.check_last)
                    : snprintf(p.check_out + p.check_len, room, "%s\n", p.check_last);
        p.check_len += n > 0 && (size_t)n < room ? (size_t)n : 0;
        p.check_left_out = 0;
    }
    size_t at = (size_t)snprintf(out, out_len, "{\"ok\":%d,\"lines\":", p.check_ok);
    json_put_string(out, out_len, &at, p.check_out, p.check_len);
    snprintf(out + at, at < out_len ? out_len - at : 0, "}");
    p.check_done = 0;
    unlock();
    return 1;
}

// The first key whose state differs from what the session was handed, as a
// change into *c: 1, or 0 when none does (the resync is done). Under the lock.
static int resync_one(struct input_change *c)
{
    for (int code = 0; code < KEY_CNT; code++)
        if (key_bit(p.down, code) != key_bit(p.handed, code)) {
            *c = { 0, code, key_bit(p.down, code), 0 };
            return 1;
        }
    p.resync = 0;
    return 0;
}

int panel_next(uint64_t until_ns, struct input_change *c, int (*stop)(void))
{
    lock();
    for (;;) {
        if (p.send_waiting || p.check_waiting || (stop && stop())) {
            unlock();
            return -1;
        }
        int got = 0;
        if (p.resync) {
            got = resync_one(c);
        } else if (p.key_count) {
            *c = p.keys[p.key_head];
            p.key_head = (p.key_head + 1) % KEYS_QUEUED;
            p.key_count--;
            got = 1;
        }
        if (got) {
            if (c->code == INPUT_GONE)
                memset(p.handed, 0, sizeof p.handed);
            else
                key_bit_put(p.handed, c->code, c->down);
            unlock();
            c->t_ns = rest_now_ns();
            return 1;
        }
        uint64_t r = rest_now_ns();
        if (r >= until_ns) {
            unlock();
            return 0;
        }
        // Asleep until a change or a job, in spells of a quarter second at
        // most, so that a stop signal is seen.
        uint64_t wait = until_ns - r < 250000000u ? until_ns - r : 250000000u;
        uint64_t at = now_ns() + wait;
        struct timespec ts = { (time_t)(at / 1000000000u), (long)(at % 1000000000u) };
        pthread_cond_timedwait(&p.wake, &p.lock, &ts);
    }
}

enum panel_job panel_take(const struct settings *st, struct settings *s)
{
    lock();
    // A check first: it is short, and may have waited for a listing's end.
    enum panel_job job = p.check_waiting ? PANEL_CHECK : p.send_waiting ? PANEL_SEND : PANEL_NONE;
    if (job != PANEL_NONE) {
        // The job, its listing and its settings, as one: the body cannot be
        // offered again until the job is over (panel_offer says 409).
        const struct panel_listing &l = job == PANEL_CHECK ? p.check_listing : p.listing;
        *s = *st;
        s->text_name = l.name;
        s->encoding = l.encoding;
        if (job == PANEL_CHECK) {
            s->text = p.check_body;
            s->text_len = p.check_body_len;
            s->from_line = 1;
            s->check = 1;
            p.check_waiting = 0;
            p.checking = 1;
            p.check_len = 0;
            p.check_left_out = 0;
        } else {
            s->text = p.body;
            s->text_len = p.body_len;
            s->pause_ms = l.pause_ms;
            s->from_line = l.from_line;
            s->release = l.release;
            p.send_waiting = 0;
            p.running = 1;
            p.ended[0] = '\0';
            p.resume = 0;
            p.progress = {};
            __atomic_store_n(&x1key_cancel, 0, __ATOMIC_RELAXED);
            // A listing takes the line: the keyboard panel's keys went up as
            // its session ended, and what was queued is not typed after it.
            p.key_count = 0;
            p.resync = 0;
            memset(p.down, 0, sizeof p.down);
        }
        memset(p.handed, 0, sizeof p.handed);
        p.generation++;
    }
    unlock();
    return job;
}

// The check the page asked for, as --check makes it.
static void run_check(struct settings *c)
{
    char why[512];
    int ok = check_file(c, why, sizeof why);
    if (!ok)
        say("%s\n", why);
    lock();
    p.checking = 0;
    p.check_ok = ok;
    p.check_done = 1;
    p.generation++;
    unlock();
}

// With a kept token, the listing and how it ended are kept beside it, so that
// a restart (or a kill) gives them back to the pages.
static void keep_job(const struct settings *st)
{
    if (!st->serve_token)
        return;
    struct kept_job j = {};
    lock();
    j.listing = p.listing;
    j.resume = p.resume;
    j.sent = p.sent_keys;
    snprintf(j.ended, sizeof j.ended, "%s", p.ended);
    unlock();
    // The body changes only on this thread's side of a job: not meanwhile.
    if (!web_keep_job(st->serve_token, &j, p.body, p.body_len))
        say("Can't keep the last job beside '%s': %s\n", st->serve_token, strerror(errno));
}

static void kept_job(const struct settings *st)
{
    struct kept_job j;
    size_t len;
    char why[4400];
    if (!st->serve_token)
        return;
    if (!web_kept_job(st->serve_token, &j, p.body, sizeof p.body, &len, why, sizeof why)) {
        if (why[0])
            say("%s\n", why);
        return;
    }
    p.listing = j.listing;
    p.body_len = len;
    p.listing_id = 1;
    p.resume = j.resume;
    p.sent_keys = j.sent;
    snprintf(p.ended, sizeof p.ended, "%s", j.ended);
}

// The listing the page sent, as -f sends it.
static void run_listing(struct settings *s, int *late)
{
    struct settings &f = *s;
    keep_job(s);
    // The release frames are a listing's (--release, or the page's box);
    // the keyboard panel sends a key's release when it goes up.
    x1key_release = f.release;
    say("Sending %s from the page\n", f.text_name);
    char why[512];
    int ng = 0;
    int ok = feed_file(&f, &ng, why, sizeof why);
    x1key_release = 0;
    *late += ng;
    uint32_t resume = feed_resume_line();
    if (!ok)
        say("%s\n", why);
    else if (!resume && !x1key_stop())
        say("%s: sent, %s\n", f.text_name, ng ? "with NG keys" : "every key OK");
    lock();
    p.running = 0;
    p.resume = resume;
    p.sent_keys = p.progress.keys;
    snprintf(p.ended, sizeof p.ended, "%s", p.report_seq ? p.report[(p.report_seq - 1) % REPORT_KEPT] : "");
    __atomic_store_n(&x1key_cancel, 0, __ATOMIC_RELAXED);
    p.generation++;
    unlock();
    keep_job(s);
}

void panel_init(const struct settings *st)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&p.lock, nullptr);
    pthread_cond_init(&p.wake, &attr);
    pthread_condattr_destroy(&attr);
    p.st = st;
    p.send_waiting = p.check_waiting = 0;
    p.body_len = 0;
    p.running = p.checking = p.check_done = 0;
    p.key_count = p.resync = 0;
    memset(p.down, 0, sizeof p.down);
    memset(p.handed, 0, sizeof p.handed);
}

int serve_session(const struct settings *st, int *late, char *why, size_t why_len)
{
    panel_init(st);
    char token[WEB_TOKEN_LEN + 1];
    if (st->serve_token) {
        if (!web_kept_token(st->serve_token, token, why, why_len))
            return 0;
    } else if (!web_random_token(token)) {
        snprintf(why, why_len, "Can't make the page's token: the kernel gives no random bytes");
        return 0;
    }
    kept_job(st);
    if (!http_start(st, token, why, why_len))
        return 0;
    // The pages are shown what is printed from here on (their own address,
    // with the token, not among it).
    console_copy(copy_report);
    progress_watch(watch_progress);
    port_begin();
    x1key_release = 0;
    // The keyboard panel's frames follow each other as a keyboard's do.
    struct settings keyboard = *st;
    if (!st->pause_given)
        keyboard.pause_ms = EVDEV_PAUSE_MS;
    while (!x1key_stop()) {
        evdev_keys(&keyboard, panel_next, late);
        if (x1key_stop())
            break;
        struct settings s;
        port_sync();
        enum panel_job job = panel_take(st, &s);
        if (job == PANEL_CHECK)
            run_check(&s);
        else if (job == PANEL_SEND)
            run_listing(&s, late);
        // A trace is whole to here in the file beside its name, which it
        // takes only at the end.
        port_sync();
    }
    http_stop();
    console_copy(nullptr);
    progress_watch(nullptr);
    return 1;
}
