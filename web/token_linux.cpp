// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's token kept in a file across starts (--serve-token): state the
// command line names, made once, this user's alone.
#include "web/http.h"
#include "web/admit.h"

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
    struct stat s;
    char text[64];
    ssize_t n = fstat(fd, &s) == 0 && S_ISREG(s.st_mode) ? read(fd, text, sizeof text) : -1;
    close(fd);
    const char *wrong = n < 0                  ? "it is no regular file"
                        : s.st_uid != geteuid() ? "it is another user's"
                        : (s.st_mode & 077)    ? "others may read or write it (chmod 600 it)"
                        : !well_formed(text, (size_t)n) ? "it holds no token (32 hexadecimal digits); remove it for a new one"
                                                        : nullptr;
    if (wrong) {
        snprintf(why, why_len, "Can't use the token file '%s': %s", path, wrong);
        return 0;
    }
    memcpy(token, text, WEB_TOKEN_LEN);
    token[WEB_TOKEN_LEN] = '\0';
    return 1;
}
