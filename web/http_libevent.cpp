// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's HTTP server on libevent's evhttp, in a thread of its own: the
// page (built in), its state as server-sent events, and the requests that
// act, each let in by web_admit. Nothing here touches the line: jobs and
// keys are handed to the line's side (panel.h).
#include "keys/browser.h"
#include "keys/encoding.h"
#include "sender/console.h"
#include "web/admit.h"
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
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/listener.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

extern const unsigned char web_page[];
extern const size_t web_page_len;

constexpr int MAX_CONNECTIONS = 32;   // past them a request is answered 503 and its connection closed
constexpr int MAX_WATCHERS = 16;      // pages that follow the state
constexpr int TIMEOUT_S = 30;         // for a request to come whole, and an idle connection
constexpr size_t STATE_MAX = PANEL_JSON_MAX;
// The server thread's stack: libevent's calls and the handlers' small
// buffers use some tens of KiB; every buffer of size is file-level.
constexpr size_t SERVER_STACK_BYTES = 256 * 1024;

// A page that follows the state (server-sent events).
struct watcher {
    struct evhttp_request *req; // null: a free slot
    struct evhttp_connection *conn;
    uint32_t seq;
};

static struct {
    struct event_base *base;
    struct evhttp *http;
    struct event *tick;
    struct evconnlistener *listener;
    struct event *resume;           // takes connections again after the descriptors ran out
    int said_out_of_fds;
    int closing; // the pages were sent their last state
    // The addresses said (IPv4, the LAN's), so that one that appears later
    // (a network up after the start) is said once, and the address the QR
    // codes give: the LAN's first, else this machine's own.
    unsigned port;
    struct in_addr said[32];
    int nsaid;
    char phone_url[200];
    int phone_is_lan;
    int netlink_fd;
    struct event *netlink;
    pthread_t thread;
    int ending; // set by the line's thread, read by the server's (atomically)
    char token[WEB_TOKEN_LEN + 1];
    struct web_cookie cookie;
    int kept; // the token is kept across starts (--serve-token)
    struct evhttp_connection *conns[MAX_CONNECTIONS];
    struct watcher watchers[MAX_WATCHERS];
    uint32_t told;                  // the generation the watchers were last sent
    int beats;                      // ticks since the last thing sent
    struct evhttp_request *checking; // the request waiting for its check
    struct evbuffer *check_body;     // its body, read by the line's side until the answer is taken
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

static void send_text(struct evhttp_request *req, int code, const char *type, const char *text, size_t len)
{
    struct evkeyvalq *out = evhttp_request_get_output_headers(req);
    evhttp_add_header(out, "Content-Type", type);
    evhttp_add_header(out, "Cache-Control", "no-store");
    struct evbuffer *b = evbuffer_new();
    if (b)
        evbuffer_add(b, text, len);
    evhttp_send_reply(req, code, code == 200 ? "OK" : code == 202 ? "Accepted" : "Refused", b);
    if (b)
        evbuffer_free(b);
}

static void send_json(struct evhttp_request *req, int code, const char *json);

// A refusal or a fault, as JSON with the words for the page to show (none
// for 403: who is not let in learns nothing).
static void send_status(struct evhttp_request *req, int code, const char *words)
{
    char json[512];
    size_t at = (size_t)snprintf(json, sizeof json, "{\"ok\":0");
    if (code != 403) {
        at += (size_t)snprintf(json + at, sizeof json - at, ",\"error\":");
        json_put_string(json, sizeof json, &at, words, strlen(words));
    }
    snprintf(json + at, at < sizeof json ? sizeof json - at : 0, "}");
    send_json(req, code, json);
}

static void send_json(struct evhttp_request *req, int code, const char *json)
{
    send_text(req, code, "application/json", json, strlen(json));
}

static void forget_connection(struct evhttp_connection *conn, void *)
{
    for (auto &c : h.conns)
        if (c == conn)
            c = nullptr;
    // A request whose reply was not over when its page went is left to us
    // by libevent, detached from the connection: it is ours to free.
    int watched = 0, left = 0;
    for (auto &w : h.watchers) {
        if (w.conn == conn) {
            if (w.req && !evhttp_request_get_connection(w.req))
                evhttp_send_reply_end(w.req);
            w = {};
            watched = 1;
        }
        left += w.req != nullptr;
    }
    // The last page gone (a tab closed, a phone asleep) lets every key of
    // the keyboard panel go up: none is left held and repeating.
    const char *why;
    if (watched && !left)
        panel_key(-1, 0, &why);
    if (h.checking && (evhttp_request_get_connection(h.checking) == conn ||
                       !evhttp_request_get_connection(h.checking))) {
        if (!evhttp_request_get_connection(h.checking))
            evhttp_request_free(h.checking);
        h.checking = nullptr;
    }
}

// Counts the connection of req: 0 when it is one too many.
static int admit_connection(struct evhttp_request *req)
{
    struct evhttp_connection *conn = evhttp_request_get_connection(req);
    struct evhttp_connection **free_slot = nullptr;
    for (auto &c : h.conns) {
        if (c == conn)
            return 1;
        if (!c && !free_slot)
            free_slot = &c;
    }
    if (!free_slot)
        return 0;
    *free_slot = conn;
    evhttp_connection_set_closecb(conn, forget_connection, nullptr);
    return 1;
}

static void send_state(struct watcher *w)
{
    size_t n = panel_state_json(h.state, sizeof h.state, &w->seq);
    struct evbuffer *b = evbuffer_new();
    if (!b)
        return;
    // Its id is the report lines' count so far: a page that reconnects
    // (Last-Event-ID) is sent only the lines it has not seen.
    evbuffer_add_printf(b, "id: %u\ndata: %.*s\n\n", (unsigned)w->seq, (int)n, h.state);
    evhttp_send_reply_chunk(w->req, b);
    evbuffer_free(b);
}

// Every 25 ms: the pages told what changed, a check's answer given, the
// loop ended once asked.
static void on_tick(evutil_socket_t, short, void *)
{
    if (__atomic_load_n(&h.ending, __ATOMIC_ACQUIRE)) {
        // The pages are sent the last state (a listing's stop line) and their
        // streams ended, and the loop runs a little longer to write them out.
        if (!h.closing) {
            h.closing = 1;
            for (auto &w : h.watchers)
                if (w.req) {
                    send_state(&w);
                    evhttp_send_reply_end(w.req);
                    w = {};
                }
            struct timeval out = { 0, 200000 };
            event_base_loopexit(h.base, &out);
        }
        return;
    }
    // A check's answer is taken even when its page has gone, so that the
    // next check is not refused for it.
    if (panel_check_answer(h.answer, sizeof h.answer)) {
        if (h.checking)
            send_json(h.checking, 200, h.answer);
        h.checking = nullptr;
        if (h.check_body)
            evbuffer_free(h.check_body);
        h.check_body = nullptr;
    }
    uint32_t g = panel_generation();
    h.beats++;
    if (g != h.told) {
        h.told = g;
        h.beats = 0;
        for (auto &w : h.watchers)
            if (w.req)
                send_state(&w);
    } else if (h.beats >= 400) {
        // A comment every ten seconds keeps a quiet page's connection.
        h.beats = 0;
        for (auto &w : h.watchers)
            if (w.req) {
                struct evbuffer *b = evbuffer_new();
                if (b) {
                    evbuffer_add(b, ":\n\n", 3);
                    evhttp_send_reply_chunk(w.req, b);
                    evbuffer_free(b);
                }
            }
    }
}

static int number(const char *v, uint32_t lo, uint32_t hi, uint32_t *out);

static void watch(struct evhttp_request *req)
{
    for (auto &w : h.watchers) {
        if (w.req)
            continue;
        struct evkeyvalq *out = evhttp_request_get_output_headers(req);
        evhttp_add_header(out, "Content-Type", "text/event-stream");
        evhttp_add_header(out, "Cache-Control", "no-store");
        evhttp_send_reply_start(req, 200, "OK");
        w.req = req;
        w.conn = evhttp_request_get_connection(req);
        w.seq = 0;
        const char *last = evhttp_find_header(evhttp_request_get_input_headers(req), "Last-Event-ID");
        uint32_t seen;
        if (number(last, 0, UINT32_MAX, &seen))
            w.seq = last ? seen : 0;
        send_state(&w);
        return;
    }
    send_status(req, 503, "Too many pages follow this panel already: close one");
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

static void offer(struct evhttp_request *req, const struct evkeyvalq *q, enum panel_job job)
{
    struct panel_modes m;
    panel_get_modes(&m);
    struct panel_listing l = {};
    l.pause_ms = m.pause_ms;
    l.release = m.release;
    l.from_line = 1;
    l.encoding = ENCODING_UTF8;
    const char *enc = evhttp_find_header(q, "encoding");
    if (enc && strcmp(enc, "raw") == 0)
        l.encoding = ENCODING_RAW;
    else if (enc && strcmp(enc, "shift-jis") == 0)
        l.encoding = ENCODING_SJIS;
    else if (enc && strcmp(enc, "utf-8") != 0) {
        send_status(req, 400, "Encoding is UTF-8, Shift_JIS or raw");
        return;
    }
    uint32_t release = (uint32_t)l.release;
    const char *wrong = !number(evhttp_find_header(q, "pause"), 1, 10000, &l.pause_ms)      ? "Pause is 1 to 10000 ms"
                        : !number(evhttp_find_header(q, "from"), 1, 1000000, &l.from_line) ? FROM_WORDS
                        : !number(evhttp_find_header(q, "release"), 0, 1, &release)         ? "release is 0 or 1"
                                                                                           : nullptr;
    if (wrong) {
        send_status(req, 400, wrong);
        return;
    }
    l.release = (int)release;
    listing_name(evhttp_find_header(q, "name"), l.name, sizeof l.name);
    struct evbuffer *in = evhttp_request_get_input_buffer(req);
    size_t len = evbuffer_get_length(in);
    if (len > PANEL_BODY_MAX) {
        send_status(req, 413, "A listing is 1 MiB at most");
        return;
    }
    if (job == PANEL_SEND && len == 0) {
        send_status(req, 400, "There is nothing to send: the listing is empty");
        return;
    }
    if (job == PANEL_CHECK && h.check_body) {
        send_status(req, 409, "A check is running already: wait for its answer");
        return;
    }
    // A check's body is moved out of its request, which may go with its page
    // while the line's side reads it.
    if (job == PANEL_CHECK && len) {
        h.check_body = evbuffer_new();
        if (!h.check_body || evbuffer_add_buffer(h.check_body, in) != 0) {
            if (h.check_body)
                evbuffer_free(h.check_body);
            h.check_body = nullptr;
            send_status(req, 503, "The panel is out of memory");
            return;
        }
        in = h.check_body;
    }
    const char *body = (const char *)evbuffer_pullup(in, -1);
    const char *why = "";
    int refused = panel_offer(job, &l, body ? body : "", body ? len : 0, &why);
    if (refused) {
        if (in == h.check_body) {
            evbuffer_free(h.check_body);
            h.check_body = nullptr;
        }
        send_status(req, refused, why);
        return;
    }
    if (job == PANEL_CHECK)
        h.checking = req; // answered once the line's side has checked it
    else
        send_json(req, 202, "{\"ok\":1}");
}

static void key(struct evhttp_request *req)
{
    struct evbuffer *in = evhttp_request_get_input_buffer(req);
    size_t len = evbuffer_get_length(in);
    const char *body = (const char *)evbuffer_pullup(in, -1);
    char code[40];
    int down;
    const char *why;
    if (len > 256 || !json_key_change(body ? body : "", body ? len : 0, code, sizeof code, &down, &why)) {
        send_status(req, 400, len > 256 ? "A key's change is a small JSON object" : why);
        return;
    }
    int k = code[0] ? browser_key(code, strlen(code)) : -1;
    if (code[0] && k < 0) {
        // A key this keyboard has no place for: nothing to send.
        send_json(req, 200, "{\"ok\":0}");
        return;
    }
    int refused = panel_key(k, down, &why);
    if (refused)
        send_status(req, refused, why);
    else
        send_json(req, 200, "{\"ok\":1}");
}

// Resume: the kept listing again, from the line asked.
static void resume(struct evhttp_request *req, const struct evkeyvalq *q)
{
    uint32_t from = 0;
    const char *v = evhttp_find_header(q, "from");
    const char *why = FROM_WORDS;
    int refused = !v || !number(v, 1, 1000000, &from) ? 400 : panel_resume(from, &why);
    if (refused)
        send_status(req, refused, why);
    else
        send_json(req, 202, "{\"ok\":1}");
}

// The kept listing's bytes, for a page that loads after it was sent.
static void kept_listing(struct evhttp_request *req)
{
    size_t n;
    const char *body = panel_listing_body(&n);
    send_text(req, 200, "application/octet-stream", body, n);
}

// The address for a phone as a QR code, for the page's "Open on a phone".
static void phone_qr(struct evhttp_request *req)
{
    static char svg[WEB_QR_TEXT_MAX];
    size_t n = web_qr_svg(h.phone_url, svg, sizeof svg);
    if (n)
        send_text(req, 200, "image/svg+xml", svg, n);
    else
        send_status(req, 500, "The address does not fit a QR code");
}

static void hello(struct evhttp_request *req)
{
    struct panel_modes m;
    panel_get_modes(&m);
    char json[256];
    snprintf(json, sizeof json,
             "{\"token\":\"%s\",\"layout\":\"%s\",\"turbo\":%d,\"game\":%d,\"release\":%d,\"pause\":%u,"
             "\"encoding\":\"%s\"}",
             h.token, m.layout ? "jp" : "us", m.turbo, m.game, m.release, (unsigned)m.pause_ms, m.encoding);
    send_json(req, 200, json);
}

static void route(struct evhttp_request *req, void *)
{
    const struct evhttp_uri *uri = evhttp_request_get_evhttp_uri(req);
    const char *path = uri ? evhttp_uri_get_path(uri) : nullptr;
    const char *query = uri ? evhttp_uri_get_query(uri) : nullptr;
    struct evkeyvalq q = {};
    q.tqh_first = nullptr;
    q.tqh_last = &q.tqh_first;
    if (!path || (query && evhttp_parse_query_str(query, &q) != 0)) {
        evhttp_add_header(evhttp_request_get_output_headers(req), "Connection", "close");
        send_status(req, 400, "This panel cannot read that request");
        return;
    }
    enum evhttp_cmd_type cmd = evhttp_request_get_command(req);
    struct evkeyvalq *in = evhttp_request_get_input_headers(req);
    struct web_request r = {
        cmd == EVHTTP_REQ_GET ? "GET" : cmd == EVHTTP_REQ_POST ? "POST" : "OTHER",
        evhttp_find_header(&q, "token"),
        evhttp_find_header(in, "Cookie"),
        evhttp_find_header(in, "X-Pulvane-Token"),
        evhttp_find_header(in, "Origin"),
        evhttp_find_header(in, "Host"),
    };
    int set_cookie;
    int refused = web_admit(&r, h.token, &h.cookie, &set_cookie);
    // A connection counts once a request on it is let in: one refused is
    // closed after its answer, so that no one without the token keeps a place
    // among the connections the owner's pages need.
    if (!refused && !admit_connection(req)) {
        evhttp_add_header(evhttp_request_get_output_headers(req), "Connection", "close");
        send_status(req, 503, "Too many connections to this panel: close a page");
    } else if (refused) {
        evhttp_add_header(evhttp_request_get_output_headers(req), "Connection", "close");
        // A person at the page's address without its token (a bookmark from
        // before a restart) is told where the address is; nothing else.
        static const char HOW[] =
            "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
            "<title>pulvane</title><p>This panel needs the address it printed, with its token. If it was restarted, "
            "open that address anew: it is at the panel's terminal, or in its journal "
            "(journalctl -u pulvane-serve | grep 'Front panel').</p>\n";
        if (cmd == EVHTTP_REQ_GET && strcmp(path, "/") == 0)
            send_text(req, refused, "text/html; charset=utf-8", HOW, sizeof HOW - 1);
        else
            send_status(req, refused, "");
    } else if (cmd == EVHTTP_REQ_GET && strcmp(path, "/") == 0) {
        struct evkeyvalq *out = evhttp_request_get_output_headers(req);
        if (set_cookie) {
            char cookie[128];
            // Kept a year when the token is (it survives a restart), else for
            // the browser's session.
            snprintf(cookie, sizeof cookie, "%s=%s; HttpOnly; SameSite=Strict; Path=/%s", h.cookie.name, h.cookie.value,
                     h.kept ? "; Max-Age=31536000" : "");
            evhttp_add_header(out, "Set-Cookie", cookie);
        }
        // The token in the address must not leave with a link.
        evhttp_add_header(out, "Referrer-Policy", "no-referrer");
        evhttp_add_header(out, "X-Frame-Options", "DENY");
        evhttp_add_header(out, "Content-Security-Policy",
                          "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                          "connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
        send_text(req, 200, "text/html; charset=utf-8", (const char *)web_page, web_page_len);
    } else if (cmd == EVHTTP_REQ_GET && strcmp(path, "/api/hello") == 0) {
        hello(req);
    } else if (cmd == EVHTTP_REQ_GET && strcmp(path, "/api/events") == 0) {
        watch(req);
    } else if (cmd == EVHTTP_REQ_POST && strcmp(path, "/api/check") == 0) {
        offer(req, &q, PANEL_CHECK);
    } else if (cmd == EVHTTP_REQ_POST && strcmp(path, "/api/send") == 0) {
        offer(req, &q, PANEL_SEND);
    } else if (cmd == EVHTTP_REQ_POST && strcmp(path, "/api/resume") == 0) {
        resume(req, &q);
    } else if (cmd == EVHTTP_REQ_GET && strcmp(path, "/api/qr.svg") == 0) {
        phone_qr(req);
    } else if (cmd == EVHTTP_REQ_GET && strcmp(path, "/api/listing") == 0) {
        kept_listing(req);
    } else if (cmd == EVHTTP_REQ_POST && strcmp(path, "/api/stop") == 0) {
        send_json(req, 200, panel_stop() ? "{\"ok\":1}" : "{\"ok\":0}");
    } else if (cmd == EVHTTP_REQ_POST && strcmp(path, "/api/key") == 0) {
        key(req);
    } else {
        send_status(req, 404, "There is no such page on this panel");
    }
    evhttp_clear_headers(&q);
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

// A line of an address, written in one piece (the server's thread may write
// it while the line's prints frames).
static void say_url(const char *url)
{
    char line[256];
    int n = snprintf(line, sizeof line, "Front panel: %s\n", url);
    if (n > 0 && (size_t)n < sizeof line)
        (void)!write(1, line, (size_t)n);
}

// The QR code of the address a phone is to open, under its line: for a
// person at a terminal only.
static void draw_qr(void)
{
    static char blocks[WEB_QR_TEXT_MAX];
    if (!console_err_is_terminal())
        return;
    size_t n = web_qr_blocks(h.phone_url, blocks, sizeof blocks);
    if (n)
        (void)!write(2, blocks, n);
}

// A LAN address of this machine's (IPv4): its line, the first time it is
// seen; the first of them is the QR codes'.
static void lan_address(const struct in_addr *in)
{
    char text[INET_ADDRSTRLEN];
    if (ntohl(in->s_addr) >> 24 == 127 || !inet_ntop(AF_INET, in, text, sizeof text))
        return;
    for (int i = 0; i < h.nsaid; i++)
        if (h.said[i].s_addr == in->s_addr)
            return;
    if (h.nsaid < (int)(sizeof h.said / sizeof h.said[0]))
        h.said[h.nsaid++] = *in;
    char url[200];
    snprintf(url, sizeof url, "http://%s:%u/?token=%s", text, h.port, h.token);
    say_url(url);
    if (!h.phone_is_lan) {
        snprintf(h.phone_url, sizeof h.phone_url, "%s", url);
        h.phone_is_lan = 1;
        draw_qr();
    }
}

// Where the machine's mDNS responder runs (avahi-daemon, as Raspberry Pi OS
// has it), its name on the LAN: HOSTNAME.local, into name.
static int local_name(char *name, size_t len)
{
    char host[65] = "";
    if (access("/run/avahi-daemon/socket", F_OK) != 0 || gethostname(host, sizeof host - 1) != 0)
        return 0;
    size_t n = strcspn(host, ".");
    if (n == 0)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (!((host[i] >= 'a' && host[i] <= 'z') || (host[i] >= 'A' && host[i] <= 'Z') ||
              (host[i] >= '0' && host[i] <= '9') || host[i] == '-'))
            return 0;
    return snprintf(name, len, "%.*s.local", (int)n, host) < (int)len;
}

// The addresses a page can be reached at, for the lines that give them: the
// LAN's first, the machine's mDNS name, then its own (loopback).
static void say_addresses(const char *bound, int family, unsigned port)
{
    char url[200];
    h.port = port;
    console_error(); // what was printed before goes first
    if (bound[0]) {
        snprintf(url, sizeof url, family == AF_INET6 ? "http://[%s]:%u/?token=%s" : "http://%s:%u/?token=%s", bound,
                 port, h.token);
        say_url(url);
        snprintf(h.phone_url, sizeof h.phone_url, "%s", url);
        draw_qr();
        return;
    }
    struct ifaddrs *all;
    if (getifaddrs(&all) == 0) {
        for (struct ifaddrs *a = all; a; a = a->ifa_next)
            if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
                lan_address(&((const struct sockaddr_in *)a->ifa_addr)->sin_addr);
        freeifaddrs(all);
    }
    char name[80];
    if (local_name(name, sizeof name)) {
        snprintf(url, sizeof url, "http://%s:%u/?token=%s", name, port, h.token);
        say_url(url);
    }
    // This machine's own.
    snprintf(url, sizeof url, "http://127.0.0.1:%u/?token=%s", port, h.token);
    say_url(url);
    if (!h.phone_is_lan) {
        snprintf(h.phone_url, sizeof h.phone_url, "%s", url);
        draw_qr();
    }
}

// An address that appears while the panel runs (RTM_NEWADDR): said as the
// first ones were, so that a phone can reach a machine whose network came
// up after the panel.
static void on_netlink(evutil_socket_t fd, short, void *)
{
    static char buf[16384];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return;
        size_t left = (size_t)n;
        for (struct nlmsghdr *m = (struct nlmsghdr *)buf; NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_type != RTM_NEWADDR)
                continue;
            const struct ifaddrmsg *ifa = (const struct ifaddrmsg *)NLMSG_DATA(m);
            if (ifa->ifa_family != AF_INET)
                continue;
            const struct in_addr *local = nullptr, *address = nullptr;
            int len = (int)IFA_PAYLOAD(m);
            for (struct rtattr *a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len))
                if (RTA_PAYLOAD(a) >= sizeof(struct in_addr)) {
                    if (a->rta_type == IFA_LOCAL)
                        local = (const struct in_addr *)RTA_DATA(a);
                    else if (a->rta_type == IFA_ADDRESS)
                        address = (const struct in_addr *)RTA_DATA(a);
                }
            if (local || address) {
                struct in_addr in;
                memcpy(&in, local ? local : address, sizeof in);
                lan_address(&in);
            }
        }
    }
}

// Listens for addresses that appear (on every address only): -1 where the
// kernel gives no such socket, and then only the first addresses are said.
static int watch_addresses(void)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    struct sockaddr_nl nl = {};
    nl.nl_family = AF_NETLINK;
    nl.nl_groups = RTMGRP_IPV4_IFADDR;
    if (fd >= 0 && bind(fd, (struct sockaddr *)&nl, sizeof nl) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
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

// Out of descriptors (a flood of idle connections): accepting is paused for
// a second instead of retried at once, which would spin this thread, and
// that is said once, on standard output as a single write.
static void on_accept_error(struct evconnlistener *l, void *)
{
    int err = EVUTIL_SOCKET_ERROR();
    if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM)
        return;
    evconnlistener_disable(l);
    struct timeval second = { 1, 0 };
    event_add(h.resume, &second);
    if (!h.said_out_of_fds) {
        h.said_out_of_fds = 1;
        char line[160];
        int n = snprintf(line, sizeof line,
                         "The panel ran out of file descriptors (%s): new connections wait until others close\n",
                         strerror(err));
        (void)!write(1, line, (size_t)n);
    }
}

static void on_resume(evutil_socket_t, short, void *)
{
    evconnlistener_enable(h.listener);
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
    h.base = event_base_new();
    h.http = h.base ? evhttp_new(h.base) : nullptr;
    struct timeval every = { 0, 25000 };
    h.tick = h.base ? event_new(h.base, -1, EV_PERSIST, on_tick, nullptr) : nullptr;
    struct evhttp_bound_socket *bound = h.http && h.tick ? evhttp_accept_socket_with_handle(h.http, fd) : nullptr;
    h.listener = bound ? evhttp_bound_socket_get_listener(bound) : nullptr;
    h.resume = h.base ? event_new(h.base, -1, 0, on_resume, nullptr) : nullptr;
    if (!h.listener || !h.resume) {
        snprintf(why, why_len, "Can't start the panel's server");
        close(fd);
        return 0;
    }
    event_set_log_callback(quiet);
    evconnlistener_set_error_cb(h.listener, on_accept_error);
    evhttp_set_max_body_size(h.http, (ev_ssize_t)PANEL_BODY_MAX);
    evhttp_set_max_headers_size(h.http, 16384);
    evhttp_set_timeout(h.http, TIMEOUT_S);
    evhttp_set_allowed_methods(h.http, EVHTTP_REQ_GET | EVHTTP_REQ_POST);
    evhttp_set_gencb(h.http, route, nullptr);
    event_add(h.tick, &every);
    // (opened before the addresses are read, so that none is missed between)
    h.netlink_fd = st->serve_addr[0] ? -1 : watch_addresses();
    h.netlink = h.netlink_fd >= 0 ? event_new(h.base, h.netlink_fd, EV_READ | EV_PERSIST, on_netlink, nullptr) : nullptr;
    if (h.netlink)
        event_add(h.netlink, nullptr);
    say_addresses(st->serve_addr, family, port);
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
    for (auto &w : h.watchers)
        if (w.req)
            evhttp_send_reply_end(w.req);
    evhttp_free(h.http);
    if (h.check_body)
        evbuffer_free(h.check_body);
    event_free(h.tick);
    event_free(h.resume);
    if (h.netlink)
        event_free(h.netlink);
    if (h.netlink_fd >= 0)
        close(h.netlink_fd);
    event_base_free(h.base);
    memset(&h, 0, sizeof h);
}
