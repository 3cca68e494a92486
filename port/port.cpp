// SPDX-License-Identifier: GPL-2.0-or-later
// Chooses the port back-end once per run and hands every access to it.
#include "port/port.h"
#include "port/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The back-end that port_open reached, or null.
static const struct port_backend *backend;

// What /proc/ioports says of addr: 1 with the owner of the innermost region
// that holds it in owner, 0 when none does, -1 when the file cannot be read
// (errno in *err), -2 when it hides every range (all 0000-0000).
static int address_owner(uint16_t addr, char *owner, size_t owner_len, int *err)
{
    static char text[65536];
    FILE *f = fopen(ioports_path, "r");
    if (!f) {
        *err = errno;
        return -1;
    }
    size_t n = fread(text, 1, sizeof text - 1, f);
    int bad = ferror(f);
    *err = errno;
    fclose(f);
    if (bad)
        return -1;
    text[n] = '\0';
    if (ioports_hidden(text))
        return -2;
    return ioports_owner(text, addr, owner, owner_len);
}

// Through ppdev: 1 when the port was had, 0 with the reason in why, or -1
// when ppdev is not there at all (no device node, no driver) and direct I/O
// may be tried instead, with the reason in *err.
static int open_ppdev(uint16_t a, int n, uint16_t base, int *absent_err, char *why, size_t why_len)
{
    // A claim would wait for the holder, so a held port is answered at once.
    char holder[128];
    if (parport_holder(parport_proc_root, n, holder, sizeof holder)) {
        snprintf(why, why_len, "Can't reach port 0x%X: /dev/parport%d is held by %s; end the program that holds it",
                 a, n, holder);
        return 0;
    }
    int err = 0;
    const char *step = "";
    if (ppdev_open(n, base, &err, &step))
        return 1;
    if (step[0] == '\0') {
        if (err == ENOENT || err == ENODEV || err == ENXIO) {
            *absent_err = err;
            return -1;
        }
        snprintf(why, why_len, "Can't reach port 0x%X: /dev/parport%d: %s; %s", a, n, strerror(err),
                 err == EACCES || err == EPERM ? "join group lp and log in again, or run as root"
                                               : "check the parport driver (dmesg)");
    } else if (err == ENXIO || err == ETIMEDOUT) {
        snprintf(why, why_len,
                 "Can't reach port 0x%X: /dev/parport%d is held by another program; end the program that holds it",
                 a, n);
    } else {
        snprintf(why, why_len, "Can't reach port 0x%X: /dev/parport%d: %s%s", a, n, step, strerror(err));
    }
    return 0;
}

// A parallel port at addr: through ppdev, else by direct I/O.
static const struct port_backend *open_parallel(uint16_t a, int listen, int force, char *why, size_t why_len)
{
    int reg;
    int n = parport_lookup(parport_proc_root, a, &reg);
    if (n >= 0 && reg == 1) {
        snprintf(why, why_len,
                 "Can't write port 0x%X: it is the status register of /dev/parport%d, which cannot be written; "
                 "give its data register 0x%X",
                 a, n, a - 1);
        return nullptr;
    }
    int pp_err = 0;
    if (n >= 0) {
        int got = open_ppdev(a, n, (uint16_t)(a - reg), &pp_err, why, why_len);
        if (got == 1)
            return &ppdev_backend;
        if (got == 0)
            return nullptr;
    }

    // Direct I/O reaches anything, so it never writes where another driver is.
    // What cannot be looked up is not written either.
    char owner[128];
    int err = 0;
    int known = force ? 0 : address_owner(a, owner, sizeof owner, &err);
    if (known == 1 && !ioports_owner_allows(owner)) {
        snprintf(why, why_len,
                 "Can't write port 0x%X: it belongs to %s, not to a parallel port (/proc/ioports); "
                 "check -p, or give --force-port to write there all the same",
                 a, owner);
        return nullptr;
    }
    if (known == -1) {
        snprintf(why, why_len,
                 "Can't write port 0x%X by direct I/O: %s cannot be read (%s), so nothing tells whether another "
                 "driver owns the address; give --force-port to write there all the same",
                 a, ioports_path, strerror(err));
        return nullptr;
    }
    if (known == -2) {
        snprintf(why, why_len,
                 "Can't write port 0x%X by direct I/O: %s shows every range as 0000-0000 to a process without "
                 "CAP_SYS_ADMIN, so nothing tells whether another driver owns the address; run as root, or give "
                 "--force-port to write there all the same",
                 a, ioports_path);
        return nullptr;
    }
    int io_err;
    // A listener reads the status register too.
    if (dio_open(a, listen ? 2 : 1, &io_err))
        return &dio_backend;
    if (io_err == ENOSYS) {
#if defined(__x86_64__) || defined(__i386__)
        // An x86 kernel built without ioperm (CONFIG_X86_IOPL_IOPERM off).
        snprintf(why, why_len,
                 "Can't reach port 0x%X: the kernel knows no parallel port there, and this kernel gives no direct "
                 "port access (ioperm: %s); load parport_pc and ppdev, or give --gpio=CHIP:LINE to use a GPIO line",
                 a, strerror(io_err));
#else
        snprintf(why, why_len,
                 "Can't reach port 0x%X: the kernel knows no parallel port there, and direct I/O exists only on x86 "
                 "PCs; give --gpio=CHIP:LINE to use a GPIO line",
                 a);
#endif
        return nullptr;
    }

    if (n >= 0)
        snprintf(why, why_len,
                 "Can't reach port 0x%X: /dev/parport%d: %s; ioperm: %s; load ppdev (modprobe ppdev), or run as root",
                 a, n, strerror(pp_err), strerror(io_err));
    else
        snprintf(why, why_len,
                 "Can't reach port 0x%X: the kernel knows no parallel port there; ioperm: %s; "
                 "check the address in /proc/ioports, load parport_pc and ppdev, or run as root",
                 a, strerror(io_err));
    return nullptr;
}

// The ways of reaching the line, in the order they are looked for: the first
// whose option was given is the run's. A new back-end is its own file and a
// row here.
static const struct port_backend *open_trace(const struct port_request *r, char *why, size_t why_len)
{
    return trace_open(r->trace_file, (uint16_t)r->addr, why, why_len) ? &trace_backend : nullptr;
}

static const struct port_backend *open_replay(const struct port_request *r, char *why, size_t why_len)
{
    replay_check_stop = r->stop;
    int opened = replay_open(r->replay, trace_clock_ns(), why, why_len);
    replay_check_stop = nullptr;
    if (!opened)
        return nullptr;
    return r->replay_realtime ? &replay_backend : &replay_at_once_backend;
}

static const struct port_backend *open_spi(const struct port_request *r, char *why, size_t why_len)
{
    return spi_open(r->spi, r->spi_direct, r->force, r->idle, why, why_len) ? &spi_backend : nullptr;
}

static const struct port_backend *open_ftdi(const struct port_request *r, char *why, size_t why_len)
{
    return ftdi_open(r->ftdi, r->idle, why, why_len) ? &ftdi_backend : nullptr;
}

static const struct port_backend *open_gpio(const struct port_request *r, char *why, size_t why_len)
{
    if (!gpio_open(r->gpio, r->push_pull, r->idle, r->listen, why, why_len))
        return nullptr;
    return r->listen ? &gpio_edges_backend : &gpio_backend;
}

static const struct port_backend *open_port(const struct port_request *r, char *why, size_t why_len)
{
    return open_parallel((uint16_t)r->addr, r->listen, r->force, why, why_len);
}

static const struct way {
    int (*asked)(const struct port_request *r);
    const struct port_backend *(*open)(const struct port_request *r, char *why, size_t why_len);
} ways[] = {
    { [](const struct port_request *r) -> int { return r->trace_file != nullptr; }, open_trace },
    { [](const struct port_request *r) -> int { return r->replay != nullptr; }, open_replay },
    { [](const struct port_request *r) -> int { return r->spi != nullptr; }, open_spi },
    { [](const struct port_request *r) -> int { return r->ftdi != nullptr; }, open_ftdi },
    { [](const struct port_request *r) -> int { return r->gpio != nullptr; }, open_gpio },
    { [](const struct port_request *) { return 1; }, open_port }, // a parallel port: -p, or its default
};

int port_open(const struct port_request *r, char *why, size_t why_len)
{
    backend = nullptr;
    for (const auto &w : ways)
        if (w.asked(r)) {
            backend = w.open(r, why, why_len);
            break;
        }
    return backend != nullptr;
}

int port_measure(char *why, size_t why_len)
{
    return !backend || !backend->measure || backend->measure(why, why_len);
}

uint32_t port_frame_idle_room_usec(void)
{
    return backend && backend->idle_room ? backend->idle_room() : 0;
}

int port_takes_frames(void)
{
    return backend && backend->frame;
}

int port_frame(const struct line_run *runs, int n, uint32_t idle_after_usec, char *why, size_t why_len)
{
    return backend && backend->frame && backend->frame(runs, n, idle_after_usec, why, why_len);
}

int port_gives_edges(void)
{
    return backend && backend->edge;
}

void port_edge_start(uint64_t *t_ns, int *high)
{
    *t_ns = 0;
    *high = 1;
    if (backend && backend->edge_start)
        backend->edge_start(t_ns, high);
}

int port_edge(uint64_t until_ns, uint64_t *t_ns, int *high, int (*stop)(void))
{
    return backend && backend->edge ? backend->edge(until_ns, t_ns, high, stop) : -1;
}

int port_input_ended(void)
{
    return backend && backend->input_ended && backend->input_ended();
}

void outportb(uint16_t port, uint8_t value)
{
    if (backend)
        backend->out(port, value);
}

uint8_t inportb(uint16_t port)
{
    return backend ? backend->in(port) : 0xFF;
}

int port_error(char *why, size_t why_len)
{
    return backend && backend->failed && backend->failed(why, why_len);
}

void port_defer(void)
{
    if (backend && backend->defer)
        backend->defer();
}

void port_begin(void)
{
    if (backend && backend->begin)
        backend->begin();
}

void port_sync(void)
{
    if (backend && backend->sync)
        backend->sync();
}

void port_flush(void)
{
    if (backend && backend->flush)
        backend->flush();
}

int port_close(char *why, size_t why_len)
{
    int ok = backend ? backend->close(why, why_len) : 1;
    backend = nullptr;
    return ok;
}
