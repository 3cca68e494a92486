// SPDX-License-Identifier: GPL-2.0-or-later
// What the panel keeps in files across starts (--serve-token): the token,
// made once, and beside it the last listing and how it ended: state the
// command line names, this user's alone.
#include "web/http.h"
#include "keys/encoding.h"
#include "web/admit.h"
#include "web/panel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Whether text (len bytes) is one token: 32 lower-case hexadecimal digits,
// with a line feed after them or not.
static int well_formed(const char *text, size_t len)
{
    if (len == WEB_TOKEN_LEN + 1 && text[WEB_TOKEN_LEN] == '\n')
        len--;
    if (len != WEB_TOKEN_LEN)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return 0;
    return 1;
}

// A new token into path, made as a trace is: written beside it, mode 0600,
// and renamed into place once whole.
static int make(const char *path, char *token, char *why, size_t why_len)
{
    if (!web_random_token(token)) {
        snprintf(why, why_len, "Can't make the page's token: the kernel gives no random bytes");
        return 0;
    }
    char tmp[4200];
    snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
    int fd = mkstemp(tmp); // 0600
    if (fd < 0) {
        snprintf(why, why_len, "Can't make the token file '%s': %s", path, strerror(errno));
        return 0;
    }
    char line[WEB_TOKEN_LEN + 2];
    snprintf(line, sizeof line, "%s\n", token);
    int ok = write(fd, line, WEB_TOKEN_LEN + 1) == (ssize_t)(WEB_TOKEN_LEN + 1) && fsync(fd) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp, path) == 0)
        return 1;
    err = ok ? errno : err;
    unlink(tmp);
    snprintf(why, why_len, "Can't make the token file '%s': %s", path, strerror(err));
    return 0;
}

// Why the file open on fd cannot hold the panel's state, or null: it must be
// a regular file of this user's that no one else may read or write.
static const char *not_ours(int fd)
{
    struct stat s;
    return fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) ? "it is no regular file"
           : s.st_uid != geteuid()                  ? "it is another user's"
           : (s.st_mode & 077)                      ? "others may read or write it (chmod 600 it)"
                                                    : nullptr;
}

int web_kept_token(const char *path, char *token, char *why, size_t why_len)
{
    // Not followed if it is a link: the file is the token's alone.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return make(path, token, why, why_len);
    if (fd < 0) {
        snprintf(why, why_len, "Can't read the token file '%s': %s%s", path, strerror(errno),
                 errno == ELOOP ? " (it is a symbolic link; give the file itself)" : "");
        return 0;
    }
    char text[64];
    const char *wrong = not_ours(fd);
    ssize_t n = wrong ? 0 : read(fd, text, sizeof text);
    close(fd);
    if (!wrong && (n < 0 || !well_formed(text, (size_t)n)))
        wrong = "it holds no token (32 hexadecimal digits); remove it for a new one";
    if (wrong) {
        snprintf(why, why_len, "Can't use the token file '%s': %s", path, wrong);
        return 0;
    }
    memcpy(token, text, WEB_TOKEN_LEN);
    token[WEB_TOKEN_LEN] = '\0';
    return 1;
}

// The job's file: the token's name with ".job".
static int job_path(const char *token_path, char *path, size_t len)
{
    return snprintf(path, len, "%s.job", token_path) < (int)len;
}

// A line of the job's head: printable ASCII only, so that it stays one line.
static void put_line(FILE *f, const char *key, const char *text)
{
    fprintf(f, "%s ", key);
    for (; *text; text++)
        fputc((unsigned char)*text >= 0x20 && (unsigned char)*text < 0x7F ? *text : '?', f);
    fputc('\n', f);
}

int web_keep_job(const char *token_path, const struct kept_job *j, const char *body, size_t len)
{
    char path[4200], tmp[4300];
    if (!job_path(token_path, path, sizeof path))
        return 0;
    snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
    int fd = mkstemp(tmp); // 0600
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) {
            close(fd);
            unlink(tmp);
        }
        return 0;
    }
    const struct panel_listing &l = j->listing;
    fprintf(f, "pulvane job 1\nencoding %d\npause %u\nrelease %d\nfrom %u\nresume %u\nsent %u\n", l.encoding,
            (unsigned)l.pause_ms, l.release, (unsigned)l.from_line, (unsigned)j->resume, (unsigned)j->sent);
    put_line(f, "name", l.name);
    put_line(f, "ended", j->ended);
    fprintf(f, "bytes %zu\n", len);
    int ok = fwrite(body, 1, len, f) == len && fflush(f) == 0 && fsync(fd) == 0;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp, path) == 0)
        return 1;
    unlink(tmp);
    return 0;
}

// The value of the head's line key into out: 1, or 0 when the line is not it.
static int head_line(FILE *f, const char *key, char *out, size_t len)
{
    char line[256];
    size_t kl = strlen(key);
    if (!fgets(line, sizeof line, f) || strncmp(line, key, kl) != 0 || line[kl] != ' ')
        return 0;
    char *end = strchr(line, '\n');
    if (!end)
        return 0;
    *end = '\0';
    size_t n = (size_t)(end - (line + kl + 1));
    if (n >= len)
        return 0;
    memcpy(out, line + kl + 1, n + 1);
    return 1;
}

static int head_number(FILE *f, const char *key, unsigned long hi, unsigned long *n)
{
    char text[32], *end;
    if (!head_line(f, key, text, sizeof text) || !text[0])
        return 0;
    errno = 0;
    *n = strtoul(text, &end, 10);
    return !*end && !errno && text[0] != '-' && *n <= hi;
}

int web_kept_job(const char *token_path, struct kept_job *j, char *body, size_t body_max, size_t *len,
                 char *why, size_t why_len)
{
    char path[4200];
    why[0] = '\0';
    if (!job_path(token_path, path, sizeof path))
        return 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            snprintf(why, why_len, "The last job kept in '%s' is not used: %s", path, strerror(errno));
        return 0;
    }
    const char *wrong = not_ours(fd);
    FILE *f = wrong ? nullptr : fdopen(fd, "r");
    if (!f) {
        close(fd);
        snprintf(why, why_len, "The last job kept in '%s' is not used: %s", path, wrong ? wrong : strerror(errno));
        return 0;
    }
    char first[32];
    unsigned long encoding, pause, release, from, resume, sent, bytes;
    *j = {};
    int ok = head_line(f, "pulvane", first, sizeof first) && strcmp(first, "job 1") == 0 &&
             head_number(f, "encoding", ENCODING_SJIS, &encoding) && head_number(f, "pause", 10000, &pause) &&
             head_number(f, "release", 1, &release) && head_number(f, "from", 1000000, &from) &&
             head_number(f, "resume", 1000000, &resume) && head_number(f, "sent", UINT32_MAX, &sent) &&
             head_line(f, "name", j->listing.name, sizeof j->listing.name) &&
             head_line(f, "ended", j->ended, sizeof j->ended) && head_number(f, "bytes", body_max, &bytes) &&
             fread(body, 1, bytes, f) == bytes && fgetc(f) == EOF;
    fclose(f);
    if (!ok) {
        *j = {};
        snprintf(why, why_len, "The last job kept in '%s' is not used: it is not whole", path);
        return 0;
    }
    j->listing.encoding = (int)encoding;
    j->listing.pause_ms = (uint32_t)pause;
    j->listing.release = (int)release;
    j->listing.from_line = (uint32_t)(from ? from : 1);
    j->resume = (uint32_t)resume;
    j->sent = (uint32_t)sent;
    *len = bytes;
    return 1;
}
