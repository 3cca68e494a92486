// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's HTTP server, in a thread of its own: HTTP/1.1 on libevent's
// bufferevents, for the panel's few routes. The page (built in), its state
// as server-sent events, and the requests that act, each let in by
// web_admit once its head is whole and before any of its body is read.
// Nothing here touches the line: jobs and keys are handed to the line's side
// (panel.h).
//
// What no one without the token can take from the one who has it:
// - a connection: the connections are capped at accept, below the
//   descriptors the process may open, and a new one takes the place of the
//   oldest not let in when all are taken; a refused request's connection is
//   closed after its answer;
// - time and memory: a head has a whole deadline from its first byte (not
//   one that each byte restarts), and is at most WEB_HEAD_MAX; no body is
//   read before its request is let in (a refused one is dropped unread, past
//   a little read to let the answer arrive).
#include "keys/browser.h"
#include "keys/encoding.h"
#include "sender/console.h"
#include "web/admit.h"
#include "web/announce.h"
#include "web/head.h"
#include "web/http.h"
#include "web/json.h"
#include "web/panel.h"
#include "web/qr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

extern const unsigned char web_page[];
extern const size_t web_page_len;

constexpr int MAX_CONNECTIONS = 64; // open at once (fewer where the process may open few descriptors)
constexpr int SPARE_FDS = 8;        // kept for the run's own files (a trace, the kept job)
constexpr int MAX_WATCHERS = 16;    // pages that follow the state
constexpr uint32_t IDLE_MS = 30000; // a connection with no request begun on it
constexpr uint32_t HEAD_MS = 10000; // for a head to come whole, from its first byte
constexpr uint32_t BODY_MS = 30000; // for a body to come whole, once its request is let in
// A connection closed after its answer: what its peer still sends is read
// and dropped, so that the answer is not lost to a reset, for so long and
// so much at most.
constexpr uint32_t LINGER_MS = 2000;
constexpr size_t LINGER_BYTES = 64 * 1024;
constexpr size_t STATE_MAX = PANEL_JSON_MAX;
// A page that follows the state and reads none of it (a phone gone to sleep)
// is let go once this much waits for it: a few states at their largest.
constexpr size_t STREAM_WAITING_MAX = 4 * STATE_MAX;
// The server thread's stack: libevent's calls and the handlers' small
// buffers use some tens of KiB; every buffer of size is file-level.
constexpr size_t SERVER_STACK_BYTES = 256 * 1024;

enum conn_state {
    C_FREE,
    C_IDLE,    // waiting for a request
    C_HEAD,    // its head begun
    C_BODY,    // let in, its body coming
    C_WAIT,    // a check, answered once the line's side has checked it
    C_STREAM,  // a page that follows the state
    C_CLOSING, // its last answer going out
    C_LINGER,  // answered and shut for writing: what comes is dropped
};

struct conn {
    struct bufferevent *bev;
    enum conn_state state;
    int admitted;       // a request on it was let in
    int keep_alive;     // it may carry another request after this one
    int set_cookie;     // the page's visit with the token: give the cookie
    uint64_t opened;    // the order it was accepted in
    uint64_t deadline;  // ms (monotonic); 0: none
    size_t need;        // C_BODY: the head's and its body's bytes
    size_t dropped;     // C_LINGER: bytes read and dropped
    uint32_t seq;       // C_STREAM: report lines sent
    int peer_done;      // its peer sent all it will (it may still read)
};

static struct {
    struct event_base *base;
    struct event *tick;
    int listen_fd;
    struct event *listener;
    struct event *resume; // takes connections again after the descriptors ran out
    int said_out_of_fds;
    int said_full;
    int closing; // the pages were sent their last state
    pthread_t thread;
    int ending; // set by the line's thread, read by the server's (atomically)
    char token[WEB_TOKEN_LEN + 1];
    struct web_cookie cookie;
    int kept; // the token is kept across starts (--serve-token)
    struct conn conns[MAX_CONNECTIONS];
    int cap;           // the connections let open: MAX_CONNECTIONS, or fewer
    uint64_t accepted; // connections accepted so far
    uint32_t told;     // the generation the watchers were last sent
    int beats;         // ticks since the last thing sent
    struct conn *checking;       // the connection waiting for its check
    struct evbuffer *check_body; // its body, read by the line's side until the answer is taken
    int body_taken;              // the request's handler moved its body out of the connection
    struct web_head head;        // the request being handled
    char state[STATE_MAX];
    char answer[STATE_MAX];
} h;

int web_random_token(char *token)
{
    unsigned char bits[16];
    size_t got = 0;
    while (got < sizeof bits) {
        ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        got += (size_t)n;
    }
    for (size_t i = 0; i < sizeof bits; i++)
        snprintf(token + 2 * i, 3, "%02x", bits[i]);
    return 1;
}

static uint64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static const char *reason(int code)
{
    switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// The pages that follow the state.
static int watching(void)
{
    int n = 0;
    for (const auto &c : h.conns)
        n += c.state == C_STREAM;
    return n;
}

// A line on standard output, in one write (the line's thread prints the
// report meanwhile), the first time only: *said says it was.
static void say_once(int *said, const char *line)
{
    if (*said)
        return;
    *said = 1;
    (void)!write(1, line, strlen(line));
}

static void free_conn(struct conn *c)
{
    if (c->state == C_FREE)
        return;
    int watched = c->state == C_STREAM;
    bufferevent_free(c->bev);
    if (h.checking == c)
        h.checking = nullptr; // its body stays until the answer is taken
    *c = {};
    // The last page gone (a tab closed, a phone asleep) lets every key of
    // the keyboard panel go up: none is left held and repeating.
    const char *why;
    if (watched && !watching())
        panel_key(-1, 0, &why);
}

static void linger(struct conn *c)
{
    // Shut for writing; what the peer still sends is read and dropped until
    // it closes too, or for LINGER_MS.
    shutdown(bufferevent_getfd(c->bev), SHUT_WR);
    c->state = C_LINGER;
    c->deadline = now_ms() + LINGER_MS;
    bufferevent_enable(c->bev, EV_READ);
}

// Done with the connection: its last answer goes out (nothing more is read
// meanwhile), then it is shut.
static void close_after_answer(struct conn *c)
{
    c->state = C_CLOSING;
    c->deadline = now_ms() + IDLE_MS; // to take its answer
    bufferevent_disable(c->bev, EV_READ);
    if (evbuffer_get_length(bufferevent_get_output(c->bev)) == 0)
        linger(c);
}

// An answer, whole: its status, its type, its body, and extra (header lines
// ending in CR LF). A refusal, or a request that asked for it, closes.
static void answer_with(struct conn *c, int code, const char *type, const char *body, size_t len, const char *extra,
                        int close)
{
    if (!c->keep_alive)
        close = 1;
    struct evbuffer *out = bufferevent_get_output(c->bev);
    evbuffer_add_printf(out,
                        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %lu\r\nCache-Control: no-store\r\n"
                        "%s%s\r\n",
                        code, reason(code), type, (unsigned long)len, extra ? extra : "",
                        close ? "Connection: close\r\n" : "");
    evbuffer_add(out, body, len);
    if (close) {
        close_after_answer(c);
    } else {
        c->state = C_IDLE;
        c->deadline = now_ms() + IDLE_MS;
    }
}

static void answer(struct conn *c, int code, const char *type, const char *body, size_t len)
{
    answer_with(c, code, type, body, len, nullptr, 0);
}

static void send_json(struct conn *c, int code, const char *json)
{
    answer(c, code, "application/json", json, strlen(json));
}

// A refusal or a fault, as JSON with the words for the page to show (none
// for 403: who is not let in learns nothing). close: the connection goes
// with it (what it still brings is not read).
static void refuse(struct conn *c, int code, const char *words, int close)
{
    char json[512];
    size_t at = (size_t)snprintf(json, sizeof json, "{\"ok\":0");
    if (code != 403) {
        at += (size_t)snprintf(json + at, sizeof json - at, ",\"error\":");
        json_put_string(json, sizeof json, &at, words, strlen(words));
    }
    snprintf(json + at, at < sizeof json ? sizeof json - at : 0, "}");
    answer_with(c, code, "application/json", json, strlen(json), nullptr, close);
}

static void send_status(struct conn *c, int code, const char *words)
{
    refuse(c, code, words, 0);
}

static void send_state(struct conn *c)
{
    size_t n = panel_state_json(h.state, sizeof h.state, &c->seq);
    // Its id is the report lines' count so far: a page that reconnects
    // (Last-Event-ID) is sent only the lines it has not seen.
    evbuffer_add_printf(bufferevent_get_output(c->bev), "id: %u\ndata: %.*s\n\n", (unsigned)c->seq, (int)n, h.state);
}

static void process(struct conn *c);

// Every 25 ms: the pages told what changed, a check's answer given, the
// deadlines kept, the loop ended once asked.
static void on_tick(evutil_socket_t, short, void *)
{
    if (__atomic_load_n(&h.ending, __ATOMIC_ACQUIRE)) {
        // The pages are sent the last state (a listing's stop line) and their
        // streams ended, and the loop runs a little longer to write them out.
        if (!h.closing) {
            h.closing = 1;
            for (auto &c : h.conns)
                if (c.state == C_STREAM) {
                    send_state(&c);
                    close_after_answer(&c);
                }
            struct timeval out = { 0, 200000 };
            event_base_loopexit(h.base, &out);
        }
        return;
    }
    // A check's answer is taken even when its page has gone, so that the
    // next check is not refused for it.
    if (panel_check_answer(h.answer, sizeof h.answer)) {
        struct conn *c = h.checking;
        h.checking = nullptr;
        if (h.check_body)
            evbuffer_free(h.check_body);
        h.check_body = nullptr;
        if (c) {
            send_json(c, 200, h.answer);
            process(c); // a request that came behind it
        }
    }
    uint64_t now = now_ms();
    for (auto &c : h.conns) {
        if (c.state == C_FREE)
            continue;
        if (c.state == C_STREAM && evbuffer_get_length(bufferevent_get_output(c.bev)) > STREAM_WAITING_MAX) {
            free_conn(&c);
        } else if (c.deadline && now >= c.deadline) {
            if (c.state == C_HEAD || c.state == C_BODY)
                refuse(&c, 408, "The request did not come whole in time", 1);
            else
                free_conn(&c); // idle, or answered and gone quiet
        }
    }
    uint32_t g = panel_generation();
    h.beats++;
    if (g != h.told) {
        h.told = g;
        h.beats = 0;
        for (auto &c : h.conns)
            if (c.state == C_STREAM)
                send_state(&c);
    } else if (h.beats >= 400) {
        // A comment every ten seconds keeps a quiet page's connection.
        h.beats = 0;
        for (auto &c : h.conns)
            if (c.state == C_STREAM)
                evbuffer_add(bufferevent_get_output(c.bev), ":\n\n", 3);
    }
}

static int number(const char *v, uint32_t lo, uint32_t hi, uint32_t *out);

// A query's value, or null (file-level: one request is handled at a time).
static const char *query(const char *name)
{
    static char values[8][1024];
    static int next;
    char *v = values[next++ % 8];
    return web_query_value(h.head.query, name, v, sizeof values[0]) ? v : nullptr;
}

static void watch(struct conn *c)
{
    if (watching() >= MAX_WATCHERS) {
        send_status(c, 503, "Too many pages follow this panel already: close one");
        return;
    }
    // The stream is the answer's body to its end: the connection closes with it.
    evbuffer_add_printf(bufferevent_get_output(c->bev),
                        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                        "Connection: close\r\n\r\n");
    c->state = C_STREAM;
    c->deadline = 0;
    c->seq = 0;
    uint32_t seen;
    if (h.head.last_event_id && number(h.head.last_event_id, 0, UINT32_MAX, &seen))
        c->seq = seen;
    send_state(c);
}

// A name for the listing in messages: printable ASCII, no more than fits,
// in double quotes, so that no line printed (a journal's, which is searched
// for "Front panel:") can begin with text a page chose; without one, the
// server's own word, listing.
static void listing_name(const char *v, char *name, size_t len)
{
    size_t n = 0;
    name[n++] = '"';
    for (; v && *v && n + 2 < len; v++)
        if ((unsigned char)*v >= 0x20 && (unsigned char)*v < 0x7F && *v != '"')
            name[n++] = *v;
    name[n++] = '"';
    name[n] = '\0';
    if (n == 2 || strcmp(name, "\"listing\"") == 0)
        snprintf(name, len, "listing");
}

// Reads a number from v, lo to hi: 1 with it in *out (v null: kept).
static int number(const char *v, uint32_t lo, uint32_t hi, uint32_t *out)
{
    if (!v)
        return 1;
    char *end;
    errno = 0;
    unsigned long n = strtoul(v, &end, 10);
    if (!*v || *end || errno || v[0] == '-' || n < lo || n > hi)
        return 0;
    *out = (uint32_t)n;
    return 1;
}

static const char FROM_WORDS[] = "The line to resume from is 1 to 1000000";

static void offer(struct conn *c, const char *body, size_t len, enum panel_job job)
{
    struct panel_modes m;
    panel_get_modes(&m);
    struct panel_listing l = {};
    l.pause_ms = m.pause_ms;
    l.release = m.release;
    l.from_line = 1;
    l.encoding = ENCODING_UTF8;
    const char *enc = query("encoding");
    if (enc && strcmp(enc, "raw") == 0)
        l.encoding = ENCODING_RAW;
    else if (enc && strcmp(enc, "shift-jis") == 0)
        l.encoding = ENCODING_SJIS;
    else if (enc && strcmp(enc, "utf-8") != 0) {
        send_status(c, 400, "Encoding is UTF-8, Shift_JIS or raw");
        return;
    }
    uint32_t release = (uint32_t)l.release;
    const char *wrong = !number(query("pause"), 1, 10000, &l.pause_ms)      ? "Pause is 1 to 10000 ms"
                        : !number(query("from"), 1, 1000000, &l.from_line) ? FROM_WORDS
                        : !number(query("release"), 0, 1, &release)         ? "release is 0 or 1"
                                                                           : nullptr;
    if (wrong) {
        send_status(c, 400, wrong);
        return;
    }
    l.release = (int)release;
    listing_name(query("name"), l.name, sizeof l.name);
    if (job == PANEL_SEND && len == 0) {
        send_status(c, 400, "There is nothing to send: the listing is empty");
        return;
    }
    if (job == PANEL_CHECK && h.check_body) {
        send_status(c, 409, "A check is running already: wait for its answer");
        return;
    }
    // A check's body is moved out of its connection, which may go with its
    // page while the line's side reads it.
    if (job == PANEL_CHECK && len) {
        struct evbuffer *in = bufferevent_get_input(c->bev);
        h.check_body = evbuffer_new();
        if (!h.check_body || evbuffer_drain(in, h.head.len) != 0 ||
            evbuffer_remove_buffer(in, h.check_body, len) != (int)len) {
            if (h.check_body)
                evbuffer_free(h.check_body);
            h.check_body = nullptr;
            refuse(c, 503, "The panel is out of memory", 1);
            return;
        }
        h.body_taken = 1;
        body = (const char *)evbuffer_pullup(h.check_body, -1);
    }
    const char *why = "";
    int refused = panel_offer(job, &l, body ? body : "", body ? len : 0, &why);
    if (refused) {
        if (job == PANEL_CHECK && h.check_body) {
            evbuffer_free(h.check_body);
            h.check_body = nullptr;
        }
        send_status(c, refused, why);
        return;
    }
    if (job == PANEL_CHECK) {
        h.checking = c; // answered once the line's side has checked it
        c->state = C_WAIT;
        c->deadline = 0;
    } else {
        send_json(c, 202, "{\"ok\":1}");
    }
}

static void key(struct conn *c, const char *body, size_t len)
{
    char code[40];
    int down;
    const char *why;
    if (len > 256 || !json_key_change(body, len, code, sizeof code, &down, &why)) {
        send_status(c, 400, len > 256 ? "A key's change is a small JSON object" : why);
        return;
    }
    int k = code[0] ? browser_key(code, strlen(code)) : -1;
    if (code[0] && k < 0) {
        // A key this keyboard has no place for: nothing to send.
        send_json(c, 200, "{\"ok\":0}");
        return;
    }
    int refused = panel_key(k, down, &why);
    if (refused)
        send_status(c, refused, why);
    else
        send_json(c, 200, "{\"ok\":1}");
}

// Resume: the kept listing again, from the line asked.
static void resume(struct conn *c)
{
    uint32_t from = 0;
    const char *v = query("from");
    const char *why = FROM_WORDS;
    int refused = !v || !number(v, 1, 1000000, &from) ? 400 : panel_resume(from, &why);
    if (refused)
        send_status(c, refused, why);
    else
        send_json(c, 202, "{\"ok\":1}");
}

// The kept listing's bytes, for a page that loads after it was sent.
static void kept_listing(struct conn *c)
{
    size_t n;
    const char *body = panel_listing_body(&n);
    answer(c, 200, "application/octet-stream", body, n);
}

// The address for a phone as a QR code, for the page's "Open on a phone".
static void phone_qr(struct conn *c)
{
    static char svg[WEB_QR_TEXT_MAX];
    size_t n = web_qr_svg(announce_phone_url(), svg, sizeof svg);
    if (n)
        answer(c, 200, "image/svg+xml", svg, n);
    else
        send_status(c, 500, "The address does not fit a QR code");
}

static void hello(struct conn *c)
{
    struct panel_modes m;
    panel_get_modes(&m);
    char json[256];
    snprintf(json, sizeof json,
             "{\"token\":\"%s\",\"layout\":\"%s\",\"turbo\":%d,\"game\":%d,\"release\":%d,\"pause\":%u,"
             "\"encoding\":\"%s\"}",
             h.token, m.layout ? "jp" : "us", m.turbo, m.game, m.release, (unsigned)m.pause_ms, m.encoding);
    send_json(c, 200, json);
}

static void the_page(struct conn *c)
{
    char extra[512];
    size_t at = 0;
    if (c->set_cookie)
        // Kept a year when the token is (it survives a restart), else for
        // the browser's session.
        at += (size_t)snprintf(extra, sizeof extra, "Set-Cookie: %s=%s; HttpOnly; SameSite=Strict; Path=/%s\r\n",
                               h.cookie.name, h.cookie.value, h.kept ? "; Max-Age=31536000" : "");
    // The token in the address must not leave with a link.
    snprintf(extra + at, sizeof extra - at,
             "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n"
             "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
             "connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'\r\n");
    answer_with(c, 200, "text/html; charset=utf-8", (const char *)web_page, web_page_len, extra, 0);
}

// A head come whole: whether its request is let in, before any of its body
// is read. Returns 1 to read the body; else it was answered.
static int admit(struct conn *c)
{
    const struct web_head *hd = &h.head;
    c->keep_alive = hd->keep_alive;
    if (hd->method == WEB_OTHER) {
        refuse(c, 405, "This panel answers GET and POST only", 1);
        return 0;
    }
    char token[WEB_TOKEN_LEN * 2];
    int has_token = web_query_value(hd->query, "token", token, sizeof token);
    struct web_request r = { hd->method_name, has_token ? token : nullptr, hd->cookie, hd->token,
                             hd->origin,     hd->host };
    int refused = web_admit(&r, h.token, &h.cookie, &c->set_cookie);
    if (refused) {
        // A person at the page's address without its token (a bookmark from
        // before a restart) is told where the address is; nothing else.
        static const char HOW[] =
            "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
            "<title>pulvane</title><p>This panel needs the address it printed, with its token. If it was restarted, "
            "open that address anew: it is at the panel's terminal, or in its journal "
            "(journalctl -u pulvane-serve | grep 'Front panel').</p>\n";
        // A refused connection is closed after its answer, so that no one
        // without the token keeps a place among the connections the owner's
        // pages need.
        if (hd->method == WEB_GET && strcmp(hd->path, "/") == 0)
            answer_with(c, refused, "text/html; charset=utf-8", HOW, sizeof HOW - 1, nullptr, 1);
        else
            refuse(c, refused, "", 1);
        return 0;
    }
    if (!c->admitted) {
        c->admitted = 1;
        bufferevent_setwatermark(c->bev, EV_READ, 0, WEB_HEAD_MAX + PANEL_BODY_MAX);
    }
    if (hd->chunked) {
        refuse(c, 411, "A request's body needs its length (Content-Length)", 1);
        return 0;
    }
    if (hd->content_length > PANEL_BODY_MAX) {
        refuse(c, 413, "A listing is 1 MiB at most", 1);
        return 0;
    }
    if (hd->expect) {
        if (strcasecmp(hd->expect, "100-continue") != 0) {
            refuse(c, 417, "This panel knows no such expectation", 1);
            return 0;
        }
    }
    return 1;
}

// A request whole, head and body: answered, or taken to be answered later.
static void route(struct conn *c, const char *body, size_t len)
{
    const struct web_head *hd = &h.head;
    const char *path = hd->path;
    int get = hd->method == WEB_GET, post = hd->method == WEB_POST;
    if (!web_query_ok(hd->query)) {
        refuse(c, 400, "This panel cannot read that request", 1);
    } else if (get && strcmp(path, "/") == 0) {
        the_page(c);
    } else if (get && strcmp(path, "/api/hello") == 0) {
        hello(c);
    } else if (get && strcmp(path, "/api/events") == 0) {
        watch(c);
    } else if (post && strcmp(path, "/api/check") == 0) {
        offer(c, body, len, PANEL_CHECK);
    } else if (post && strcmp(path, "/api/send") == 0) {
        offer(c, body, len, PANEL_SEND);
    } else if (post && strcmp(path, "/api/resume") == 0) {
        resume(c);
    } else if (get && strcmp(path, "/api/qr.svg") == 0) {
        phone_qr(c);
    } else if (get && strcmp(path, "/api/listing") == 0) {
        kept_listing(c);
    } else if (post && strcmp(path, "/api/stop") == 0) {
        send_json(c, 200, panel_stop() ? "{\"ok\":1}" : "{\"ok\":0}");
    } else if (post && strcmp(path, "/api/key") == 0) {
        key(c, body, len);
    } else {
        send_status(c, 404, "There is no such page on this panel");
    }
}

// What came on a connection, read as far as it goes: requests one after
// another, each head before its body.
static void process(struct conn *c)
{
    struct evbuffer *in = bufferevent_get_input(c->bev);
    for (;;) {
        size_t have = evbuffer_get_length(in);
        switch (c->state) {
        case C_FREE:
        case C_WAIT:
        case C_CLOSING:
            return; // its answer goes first
        case C_STREAM:
        case C_LINGER:
            evbuffer_drain(in, have);
            c->dropped += have;
            if (c->state == C_LINGER && c->dropped > LINGER_BYTES)
                free_conn(c);
            return;
        case C_IDLE:
            if (!have)
                return;
            c->state = C_HEAD;
            c->deadline = now_ms() + HEAD_MS;
            [[fallthrough]];
        case C_HEAD: {
            size_t n = have < WEB_HEAD_MAX ? have : WEB_HEAD_MAX;
            const char *bytes = (const char *)evbuffer_pullup(in, (ev_ssize_t)n);
            if (!bytes) {
                free_conn(c); // out of memory
                return;
            }
            int r = web_head_parse(bytes, n, &h.head);
            if (r == WEB_HEAD_MORE)
                return;
            if (r != WEB_HEAD_OK) {
                c->keep_alive = 0;
                refuse(c, r, r == 431 ? "A request's head is 16 KiB at most" : "This panel cannot read that request", 1);
                return;
            }
            if (!admit(c))
                return;
            c->need = h.head.len + (size_t)h.head.content_length;
            c->state = C_BODY;
            c->deadline = now_ms() + BODY_MS;
            // Asked whether the body may come (and it has not): it may.
            if (h.head.expect && have < c->need)
                evbuffer_add_printf(bufferevent_get_output(c->bev), "HTTP/1.1 100 Continue\r\n\r\n");
            [[fallthrough]];
        }
        case C_BODY: {
            if (have < c->need)
                return;
            // The head is read again: h.head holds the last head read on any
            // connection, and no connection keeps one of its own.
            const char *bytes = (const char *)evbuffer_pullup(in, (ev_ssize_t)c->need);
            if (!bytes || web_head_parse(bytes, c->need, &h.head) != WEB_HEAD_OK) {
                refuse(c, 503, "The panel is out of memory", 1);
                return;
            }
            h.body_taken = 0;
            c->deadline = 0;
            route(c, bytes + h.head.len, c->need - h.head.len);
            if (!h.body_taken)
                evbuffer_drain(in, c->need);
            break;
        }
        }
    }
}

static void on_read(struct bufferevent *, void *arg)
{
    process((struct conn *)arg);
}

static void on_written(struct bufferevent *bev, void *arg)
{
    struct conn *c = (struct conn *)arg;
    if (c->state == C_CLOSING && evbuffer_get_length(bufferevent_get_output(bev)) == 0) {
        if (c->peer_done) {
            free_conn(c);
            return;
        }
        linger(c);
        process(c);
    }
}

static void on_event(struct bufferevent *, short what, void *arg)
{
    struct conn *c = (struct conn *)arg;
    // A peer done sending may still read: what is owed it goes out first,
    // and then the connection closes.
    if ((what & BEV_EVENT_EOF) && !(what & BEV_EVENT_ERROR)) {
        c->peer_done = 1;
        c->keep_alive = 0;
        if (c->state == C_WAIT)
            return;
        if ((c->state == C_IDLE || c->state == C_CLOSING) && evbuffer_get_length(bufferevent_get_output(c->bev))) {
            c->state = C_CLOSING;
            return;
        }
    }
    free_conn(c);
}

// A place for a new connection: a free one, else the one that is closing
// anyway, else the oldest not let in. Null when every one is let in.
static struct conn *place(void)
{
    struct conn *oldest = nullptr;
    for (int i = 0; i < h.cap; i++) {
        struct conn *c = &h.conns[i];
        if (c->state == C_FREE)
            return c;
        if (c->state == C_LINGER)
            oldest = c;
    }
    for (int i = 0; i < h.cap && (!oldest || oldest->state != C_LINGER); i++) {
        struct conn *c = &h.conns[i];
        if (!c->admitted && (!oldest || c->opened < oldest->opened))
            oldest = c;
    }
    char line[160];
    snprintf(line, sizeof line,
             "The panel has its most connections open (%d): the oldest not let in give way to new ones\n", h.cap);
    say_once(&h.said_full, line);
    if (oldest)
        free_conn(oldest);
    return oldest;
}

// A connection accepted: its place, and how it is read.
static void take(int fd)
{
    struct conn *c = place();
    struct bufferevent *bev = c ? bufferevent_socket_new(h.base, fd, BEV_OPT_CLOSE_ON_FREE) : nullptr;
    if (!bev) {
        close(fd);
        return;
    }
    *c = {};
    c->bev = bev;
    c->state = C_IDLE;
    c->keep_alive = 1;
    c->opened = ++h.accepted;
    c->deadline = now_ms() + IDLE_MS;
    // No more than a head waits in the input of a connection not let in
    // (and a head and a body in one that is).
    bufferevent_setwatermark(bev, EV_READ, 0, 2 * WEB_HEAD_MAX);
    bufferevent_setcb(bev, on_read, on_written, on_event, c);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
}

// A few connections at a time: the descriptors of those that gave way are
// closed by the loop between (libevent closes a freed connection's once its
// callbacks are done), so that a flood takes no more than SPARE_FDS past the
// cap. Out of descriptors all the same, accepting is paused for a second
// instead of retried at once, which would spin this thread, and that is said
// once, on standard output as a single write.
constexpr int ACCEPTS_AT_ONCE = 4;

static void on_listen(evutil_socket_t lfd, short, void *)
{
    for (int i = 0; i < ACCEPTS_AT_ONCE; i++) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            take(fd);
            continue;
        }
        int err = errno;
        if (err == EINTR || err == ECONNABORTED)
            continue;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            event_del(h.listener);
            struct timeval second = { 1, 0 };
            event_add(h.resume, &second);
            char line[160];
            snprintf(line, sizeof line,
                     "The panel ran out of file descriptors (%s): new connections wait until others close\n",
                     strerror(err));
            say_once(&h.said_out_of_fds, line);
        }
        return; // none waits (EAGAIN), or it is tried again when the socket says so
    }
}

static void on_resume(evutil_socket_t, short, void *)
{
    event_add(h.listener, nullptr);
}

// The connections let open: MAX_CONNECTIONS, or what the descriptors the
// process may still open allow, less some for its own files.
static int connection_cap(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return MAX_CONNECTIONS;
    long open = 0;
    DIR *d = opendir("/proc/self/fd");
    for (struct dirent *e; d && (e = readdir(d)) != nullptr;)
        open += e->d_name[0] != '.';
    if (d)
        closedir(d);
    long room = (long)rl.rlim_cur - open - SPARE_FDS;
    return room < 2 ? 2 : room < MAX_CONNECTIONS ? (int)room : MAX_CONNECTIONS;
}

// The server runs on every CPU but the line's, which the line's thread was
// pinned to at the calibration: a page's requests never take that CPU from a
// frame. Where the system allows only the line's, it shares it.
static void off_the_line(int line_cpu)
{
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 0;
    for (int c = 0; c < cpus && c < CPU_SETSIZE; c++)
        if (c != line_cpu) {
            CPU_SET(c, &set);
            n++;
        }
    if (n)
        pthread_setaffinity_np(pthread_self(), sizeof set, &set); // refused: it stays where it was
}

static void *serve(void *line_cpu)
{
    pthread_setname_np(pthread_self(), "pulvane-http");
    off_the_line((int)(intptr_t)line_cpu);
    event_base_dispatch(h.base);
    return nullptr;
}

// A socket listening where st says: every address (IPv6 and IPv4 both, or
// IPv4 alone where there is no IPv6), or the one named.
static int listen_socket(const struct settings *st, int *family, unsigned *port, char *why, size_t why_len)
{
    struct sockaddr_storage ss = {};
    socklen_t len;
    struct sockaddr_in *v4 = (struct sockaddr_in *)&ss;
    struct sockaddr_in6 *v6 = (struct sockaddr_in6 *)&ss;
    int fd = -1;
    if (st->serve_addr[0] && inet_pton(AF_INET, st->serve_addr, &v4->sin_addr) == 1) {
        *family = AF_INET;
    } else if (st->serve_addr[0] && inet_pton(AF_INET6, st->serve_addr, &v6->sin6_addr) == 1) {
        *family = AF_INET6;
    } else if (st->serve_addr[0]) {
        snprintf(why, why_len, "--serve=%s:%u: give a numeric address, as 192.168.1.20 or [::1]", st->serve_addr,
                 (unsigned)st->serve_port);
        return -1;
    } else {
        *family = AF_INET6;
        v6->sin6_addr = in6addr_any;
    }
    fd = socket(*family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && !st->serve_addr[0]) {
        *family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0) {
        snprintf(why, why_len, "Can't make the panel's socket: %s", strerror(errno));
        return -1;
    }
    ss.ss_family = (sa_family_t)*family;
    if (*family == AF_INET) {
        v4->sin_port = htons((uint16_t)st->serve_port);
        len = sizeof *v4;
    } else {
        v6->sin6_port = htons((uint16_t)st->serve_port);
        len = sizeof *v6;
        int only = st->serve_addr[0] != 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, (struct sockaddr *)&ss, len) != 0 || listen(fd, 16) != 0) {
        snprintf(why, why_len, "Can't serve the panel on %s%s%s:%u: %s", *family == AF_INET6 && st->serve_addr[0] ? "[" : "",
                 st->serve_addr[0] ? st->serve_addr : "every address", *family == AF_INET6 && st->serve_addr[0] ? "]" : "",
                 (unsigned)st->serve_port, strerror(errno));
        close(fd);
        return -1;
    }
    if (getsockname(fd, (struct sockaddr *)&ss, &len) == 0)
        *port = ntohs(*family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

// libevent says nothing itself: standard error is a person's, and the
// report is standard output's.
static void quiet(int, const char *)
{
}

int http_start(const struct settings *st, const char *token, char *why, size_t why_len)
{
    snprintf(h.token, sizeof h.token, "%s", token);
    int family;
    unsigned port = st->serve_port;
    int fd = listen_socket(st, &family, &port, why, why_len);
    if (fd < 0)
        return 0;
    web_cookie_for(h.token, port, &h.cookie);
    h.kept = st->serve_token != nullptr;
    event_set_log_callback(quiet);
    h.base = event_base_new();
    struct timeval every = { 0, 25000 };
    h.tick = h.base ? event_new(h.base, -1, EV_PERSIST, on_tick, nullptr) : nullptr;
    h.resume = h.base ? event_new(h.base, -1, 0, on_resume, nullptr) : nullptr;
    h.listen_fd = fd;
    h.listener = h.tick && h.resume ? event_new(h.base, fd, EV_READ | EV_PERSIST, on_listen, nullptr) : nullptr;
    if (!h.listener || event_add(h.listener, nullptr) != 0) {
        snprintf(why, why_len, "Can't start the panel's server");
        close(fd);
        return 0;
    }
    event_add(h.tick, &every);
    announce_start(h.base, st->serve_addr, family, port, h.token);
    h.cap = connection_cap();
    console_error(); // the address goes out now, for whoever reads the journal
    __atomic_store_n(&h.ending, 0, __ATOMIC_RELEASE);
    // The server's thread takes no signal: a stop signal is the line's to
    // see, and a write to a page that went away is only an error (EPIPE).
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    // A stack of what the server uses: the whole of it is locked in memory
    // with the rest of the process, and the default (8 MiB) would triple
    // what the run locks.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SERVER_STACK_BYTES);
    int err = pthread_create(&h.thread, &attr, serve, (void *)(intptr_t)sched_getcpu());
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (err != 0) {
        snprintf(why, why_len, "Can't start the panel's server: %s", strerror(err));
        return 0;
    }
    return 1;
}

void http_stop(void)
{
    __atomic_store_n(&h.ending, 1, __ATOMIC_RELEASE);
    pthread_join(h.thread, nullptr);
    for (auto &c : h.conns)
        if (c.state != C_FREE)
            bufferevent_free(c.bev);
    event_free(h.listener);
    close(h.listen_fd);
    if (h.check_body)
        evbuffer_free(h.check_body);
    event_free(h.tick);
    event_free(h.resume);
    announce_stop();
    event_base_free(h.base);
    memset(&h, 0, sizeof h);
}
