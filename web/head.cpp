// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/head.h"

#include <cstring>
#include <strings.h>

// Where the head at the start of buf ends (through its blank line, CR LF or
// LF alone), or 0 while it is not whole. Blank lines before a request line
// are skipped, as servers do.
static size_t head_end(const char *buf, size_t len)
{
    size_t at = 0;
    while (at < len && (buf[at] == '\r' || buf[at] == '\n'))
        at++;
    for (const char *nl; at < len && (nl = (const char *)memchr(buf + at, '\n', len - at)) != nullptr;) {
        size_t next = (size_t)(nl - buf) + 1;
        if (next < len && buf[next] == '\n')
            return next + 1;
        if (next + 1 < len && buf[next] == '\r' && buf[next + 1] == '\n')
            return next + 2;
        at = next;
    }
    return 0;
}

// A token's character (a method's, a header name's).
static int is_tchar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && strchr("!#$%&'*+-.^_`|~", c));
}

// Ends the line that starts at p (within text): its end is made a NUL, and
// the next line's start is returned.
static char *end_line(char *p)
{
    char *nl = strchr(p, '\n');
    if (!nl)
        return nullptr;
    if (nl > p && nl[-1] == '\r')
        nl[-1] = '\0';
    *nl = '\0';
    return nl + 1;
}

// Whether a Connection header's list (close, keep-alive) holds word.
static int lists(const char *v, const char *word)
{
    size_t n = strlen(word);
    for (const char *p = v; *p;) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        const char *e = p;
        while (*e && *e != ',' && *e != ' ' && *e != '\t')
            e++;
        if ((size_t)(e - p) == n && strncasecmp(p, word, n) == 0)
            return 1;
        p = e;
    }
    return 0;
}

// The request line, METHOD SP target SP HTTP/1.x, into hd: 0 or a status.
static int request_line(char *line, struct web_head *hd, int *minor)
{
    char *sp1 = strchr(line, ' ');
    char *sp2 = sp1 ? strchr(sp1 + 1, ' ') : nullptr;
    if (!sp1 || !sp2 || sp1 == line || strchr(sp2 + 1, ' '))
        return 400;
    *sp1 = *sp2 = '\0';
    for (const char *p = line; *p; p++)
        if (!is_tchar(*p))
            return 400;
    const char *version = sp2 + 1;
    if (strncmp(version, "HTTP/", 5) != 0)
        return 400;
    if (strcmp(version + 5, "1.1") == 0)
        *minor = 1;
    else if (strcmp(version + 5, "1.0") == 0)
        *minor = 0;
    else
        return 505;
    char *target = sp1 + 1;
    // Only a path is served here (no absolute address, no "*").
    if (target[0] != '/')
        return 400;
    for (const char *p = target; *p; p++)
        if ((unsigned char)*p <= 0x20 || (unsigned char)*p >= 0x7F)
            return 400;
    hd->method_name = line;
    hd->method = strcmp(line, "GET") == 0 ? WEB_GET : strcmp(line, "POST") == 0 ? WEB_POST : WEB_OTHER;
    char *hash = strchr(target, '#');
    if (hash)
        *hash = '\0';
    char *q = strchr(target, '?');
    if (q) {
        *q = '\0';
        hd->query = q + 1;
    }
    hd->path = target;
    return 0;
}

// The headers read, by name, and where each goes.
static const char **slot(struct web_head *hd, const char *name)
{
    static const struct {
        const char *name;
        size_t at;
    } read[] = {
        { "Host", offsetof(web_head, host) },
        { "Origin", offsetof(web_head, origin) },
        { "Cookie", offsetof(web_head, cookie) },
        { "X-Pulvane-Token", offsetof(web_head, token) },
        { "Last-Event-ID", offsetof(web_head, last_event_id) },
        { "Expect", offsetof(web_head, expect) },
    };
    for (const auto &r : read)
        if (strcasecmp(name, r.name) == 0)
            return (const char **)((char *)hd + r.at);
    return nullptr;
}

int web_head_parse(const char *buf, size_t len, struct web_head *hd)
{
    size_t n = head_end(buf, len < WEB_HEAD_MAX ? len : WEB_HEAD_MAX);
    if (!n)
        return len >= WEB_HEAD_MAX ? 431 : WEB_HEAD_MORE;
    memset((char *)hd + sizeof hd->text, 0, sizeof *hd - sizeof hd->text);
    memcpy(hd->text, buf, n);
    hd->text[n] = '\0';
    hd->len = n;
    if (memchr(hd->text, '\0', n))
        return 400;
    char *line = hd->text;
    while (*line == '\r' || *line == '\n')
        line++;
    char *next = end_line(line);
    int minor = 1;
    int status = request_line(line, hd, &minor);
    if (status)
        return status;
    const char *connection = nullptr;
    int lengths = 0;
    for (line = next; line; line = next) {
        next = end_line(line);
        if (!*line)
            break; // the blank line that ends the head
        char *colon = strchr(line, ':');
        // A header is a name, a colon and its value: a line folded onto the
        // next, or a space before the colon, could be read two ways.
        if (!colon || colon == line)
            return 400;
        *colon = '\0';
        for (const char *p = line; *p; p++)
            if (!is_tchar(*p))
                return 400;
        char *v = colon + 1, *e = v + strlen(v);
        while (*v == ' ' || *v == '\t')
            v++;
        while (e > v && (e[-1] == ' ' || e[-1] == '\t'))
            *--e = '\0';
        for (const char *p = v; *p; p++)
            if ((unsigned char)*p < 0x20 && *p != '\t')
                return 400;
        const char **to = slot(hd, line);
        if (to) {
            if (*to)
                return 400; // one of these twice: which would be meant?
            *to = v;
        } else if (strcasecmp(line, "Content-Length") == 0) {
            if (lengths++ || !*v)
                return 400;
            uint64_t cl = 0;
            for (const char *p = v; *p; p++) {
                if (*p < '0' || *p > '9')
                    return 400;
                cl = cl * 10 + (uint64_t)(*p - '0');
                if (cl > (uint64_t)1 << 40)
                    cl = (uint64_t)1 << 40; // past any body taken: no more is needed
            }
            hd->content_length = cl;
        } else if (strcasecmp(line, "Transfer-Encoding") == 0) {
            hd->chunked = 1;
        } else if (strcasecmp(line, "Connection") == 0) {
            if (connection)
                return 400;
            connection = v;
        }
    }
    if (minor == 1 && !hd->host)
        return 400;
    hd->keep_alive = connection && lists(connection, "close") ? 0 : minor == 1 ? 1 : connection && lists(connection, "keep-alive");
    return WEB_HEAD_OK;
}

// The query's next part from *p: its name and value as [name, eq) and
// (eq, end); 0 at its end, -1 when the part is no name=value.
static int part(const char **p, const char **name, const char **eq, const char **end)
{
    const char *s = *p;
    if (!*s)
        return 0;
    const char *amp = strchr(s, '&');
    *end = amp ? amp : s + strlen(s);
    *p = amp ? amp + 1 : *end;
    *name = s;
    *eq = (const char *)memchr(s, '=', (size_t)(*end - s));
    return *eq && *eq > s ? 1 : -1;
}

int web_query_ok(const char *query)
{
    const char *p = query ? query : "", *name, *eq, *end;
    int r;
    while ((r = part(&p, &name, &eq, &end)) > 0)
        ;
    return r == 0;
}

static int hex(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

int web_query_value(const char *query, const char *name, char *out, size_t out_len)
{
    const char *p = query ? query : "", *n, *eq, *end;
    size_t name_len = strlen(name);
    for (int r; (r = part(&p, &n, &eq, &end)) != 0;) {
        if (r < 0 || (size_t)(eq - n) != name_len || memcmp(n, name, name_len) != 0)
            continue;
        size_t o = 0;
        for (const char *c = eq + 1; c < end && o + 1 < out_len; c++) {
            // A "%" not followed by two hexadecimal digits stands for itself.
            if (*c == '%' && end - c >= 3 && hex(c[1]) >= 0 && hex(c[2]) >= 0) {
                out[o++] = (char)(hex(c[1]) * 16 + hex(c[2]));
                c += 2;
            } else {
                out[o++] = *c == '+' ? ' ' : *c;
            }
        }
        out[o] = '\0';
        return 1;
    }
    return 0;
}
