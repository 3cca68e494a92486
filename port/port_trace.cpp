// SPDX-License-Identifier: GPL-2.0-or-later
// The recording stand-in: no hardware is touched. Every write to the traced
// port is kept with the time at which it took effect, read from a clock of its
// own (trace_clock_ns) rather than the counter that placed it, and written out
// as a Value Change Dump of the eight data lines D0 to D7, time in whole
// microseconds from the first write.
//
// Recording must not move an edge, so a write only stores into a fixed array;
// the text goes out in trace_flush(), which the sender calls while the line
// is idle between frames.
//
// A regular file is written beside its name (NAME.XXXXXX) and renamed into
// place at the end, unless trace_defer() was called and trace_begin() never
// was: a run refused before it sent anything leaves an old trace as it was.
#include "port/backend.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct change {
    uint64_t ns;
    uint8_t value;
};

// A frame is 36 writes; this holds many frames, and should it ever fill, it is
// written out at once: late rather than lost.
static struct change pending[4096];
static size_t npending;

// The last byte written to every address, with 0x100 set once one was.
static uint16_t latch[65536];

static FILE *out;
static const char *out_name;
// Where the part is put: out_name, or the file a link of that name points to.
static const char *put_name;
static char place_name[4096];
// The file written until it is put in place; "" when out_name is written
// itself (a device or a FIFO, which cannot be replaced).
static char part_name[4096 + 8];
static int deferred, begun;
static uint16_t traced;
static int started;
static uint64_t first_ns;
static uint64_t last_us;
static uint8_t last_value;
// The reason of the first write that failed, 0 while none has.
static int write_err;

// Writes to the trace, keeping the reason of the first failure: by the time
// the file is closed, errno says something else.
static void put(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(out, fmt, ap);
    va_end(ap);
    if (n < 0 && write_err == 0)
        write_err = errno ? errno : EIO;
}

static uint64_t to_us(uint64_t ns)
{
    return (ns - first_ns + 500) / 1000;
}

// Opens NAME.XXXXXX beside file, with the rights a new file would get.
static FILE *open_part(const char *file)
{
    if (snprintf(part_name, sizeof part_name, "%s.XXXXXX", file) >= (int)sizeof part_name) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = mkostemp(part_name, O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE *f = fdopen(fd, "w");
    if (!f) {
        int e = errno;
        close(fd);
        unlink(part_name);
        errno = e;
    }
    return f;
}

// Follows the symbolic link file, and any link it points to, to the name at
// the end of the chain, which need not exist yet (a link made for a trace to
// come). A relative target is read from the link's own directory. Returns 1,
// or 0 with errno (ELOOP after as many links as the kernel follows).
static int link_target(const char *file, char *to, size_t to_len)
{
    char cur[4096], target[4096];
    if (snprintf(cur, sizeof cur, "%s", file) >= (int)sizeof cur) {
        errno = ENAMETOOLONG;
        return 0;
    }
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(cur, &st) != 0 || !S_ISLNK(st.st_mode)) {
            if (snprintf(to, to_len, "%s", cur) >= (int)to_len) {
                errno = ENAMETOOLONG;
                return 0;
            }
            return 1;
        }
        ssize_t n = readlink(cur, target, sizeof target - 1);
        if (n < 0)
            return 0;
        target[n] = '\0';
        const char *slash = strrchr(cur, '/');
        int dir_len = target[0] == '/' || !slash ? 0 : (int)(slash - cur) + 1;
        char next[sizeof cur];
        if (snprintf(next, sizeof next, "%.*s%s", dir_len, cur, target) >= (int)sizeof next) {
            errno = ENAMETOOLONG;
            return 0;
        }
        memcpy(cur, next, sizeof cur);
    }
    errno = ELOOP;
    return 0;
}

int trace_open(const char *file, uint16_t addr, char *why, size_t why_len)
{
    struct stat st;
    part_name[0] = '\0';
    // A trace named by a symbolic link goes where the link points, and the
    // link stays: the part is written beside the target and put there.
    const char *place = file;
    if (lstat(file, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (!link_target(file, place_name, sizeof place_name)) {
            snprintf(why, why_len, "Can't open file '%s': %s", file, strerror(errno));
            return 0;
        }
        place = place_name;
    }
    if (stat(place, &st) == 0 && !S_ISREG(st.st_mode))
        out = fopen(place, "w");
    else
        out = open_part(place);
    if (!out) {
        snprintf(why, why_len, "Can't open file '%s': %s", file, strerror(errno));
        part_name[0] = '\0';
        return 0;
    }
    out_name = file;
    put_name = place;
    deferred = begun = 0;
    traced = addr;
    npending = 0;
    started = 0;
    write_err = 0;
    memset(latch, 0, sizeof latch);
    put(
            "$comment pulvane trace of I/O port 0x%X $end\n"
            "$timescale 1 us $end\n"
            "$scope module port $end\n",
            addr);
    for (int bit = 0; bit < 8; bit++)
        put("$var wire 1 %c D%d $end\n", '!' + bit, bit);
    put("$upscope $end\n$enddefinitions $end\n");
    return 1;
}

void trace_out(uint16_t port, uint8_t value)
{
    latch[port] = (uint16_t)(0x100 | value);
    if (port != traced)
        return;
    // Read right after the write, as a logic analyser would see it.
    uint64_t now = trace_clock_ns();
    if (npending == sizeof pending / sizeof pending[0])
        trace_flush();
    pending[npending].ns = now;
    pending[npending].value = value;
    npending++;
}

uint8_t trace_in(uint16_t port)
{
    return latch[port] & 0x100 ? (uint8_t)latch[port] : 0xFF;
}

static void emit(const struct change *c)
{
    if (!started) {
        started = 1;
        first_ns = c->ns;
        last_us = 0;
        put("#0\n");
        for (int bit = 0; bit < 8; bit++)
            put("%d%c\n", (c->value >> bit) & 1, '!' + bit);
        last_value = c->value;
        return;
    }
    if (c->value == last_value)
        return;
    // Two changes in the same microsecond would merge into one; keep both, in
    // order, one microsecond apart.
    uint64_t us = to_us(c->ns);
    if (us <= last_us)
        us = last_us + 1;
    put("#%llu\n", (unsigned long long)us);
    for (int bit = 0; bit < 8; bit++)
        if (((c->value ^ last_value) >> bit) & 1)
            put("%d%c\n", (c->value >> bit) & 1, '!' + bit);
    last_us = us;
    last_value = c->value;
}

void trace_defer(void)
{
    deferred = 1;
}

void trace_begin(void)
{
    begun = 1;
}

void trace_flush(void)
{
    for (size_t i = 0; i < npending; i++)
        emit(&pending[i]);
    npending = 0;
}

static void trace_sync(void)
{
    trace_flush();
    if (out && fflush(out) != 0 && write_err == 0)
        write_err = errno ? errno : EIO;
}

int trace_close(char *why, size_t why_len)
{
    uint64_t now = trace_clock_ns();
    trace_flush();
    // A last timestamp after the final change, so that viewers show the level
    // the line was left at.
    if (started) {
        uint64_t us = to_us(now);
        put("#%llu\n", (unsigned long long)(us > last_us ? us : last_us + 1));
    }
    int err = write_err;
    if (fclose(out) != 0 && err == 0)
        err = errno ? errno : EIO;
    out = nullptr;
    if (part_name[0]) {
        // Put in place whole, or not at all.
        if (err || (deferred && !begun))
            unlink(part_name);
        else if (rename(part_name, put_name) != 0) {
            err = errno;
            unlink(part_name);
        }
        part_name[0] = '\0';
    }
    if (err) {
        snprintf(why, why_len, "Can't write file '%s': %s", out_name, strerror(err));
        return 0;
    }
    return 1;
}

// A file's failures are told at close.
const struct port_backend trace_backend = {
    .out = trace_out,
    .in = trace_in,
    .flush = trace_flush,
    .sync = trace_sync,
    .defer = trace_defer,
    .begin = trace_begin,
    .close = trace_close,
};
