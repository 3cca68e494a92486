// SPDX-License-Identifier: GPL-2.0-or-later
// Chooses the port back-end once per run and hands every access to it.
#include "port/port.h"
#include "port/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

enum backend { NONE, TRACE, PPDEV, DIO, GPIO, REPLAY };

static int listening;

void port_listen(int on)
{
    listening = on;
}

static enum backend backend = NONE;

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

int port_open(int32_t addr, const char *trace_file, int force, char *why, size_t why_len)
{
    uint16_t a = (uint16_t)addr;

    if (trace_file) {
        if (!trace_open(trace_file, a, why, why_len))
            return 0;
        backend = TRACE;
        return 1;
    }

    int reg;
    int n = parport_lookup(parport_proc_root, a, &reg);
    if (n >= 0 && reg == 1) {
        snprintf(why, why_len,
                 "Can't write port 0x%X: it is the status register of /dev/parport%d, which cannot be written; "
                 "give its data register 0x%X",
                 a, n, a - 1);
        return 0;
    }
    int pp_err = 0;
    if (n >= 0) {
        int got = open_ppdev(a, n, (uint16_t)(a - reg), &pp_err, why, why_len);
        if (got == 1) {
            backend = PPDEV;
            return 1;
        }
        if (got == 0)
            return 0;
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
        return 0;
    }
    if (known == -1) {
        snprintf(why, why_len,
                 "Can't write port 0x%X by direct I/O: %s cannot be read (%s), so nothing tells whether another "
                 "driver owns the address; give --force-port to write there all the same",
                 a, ioports_path, strerror(err));
        return 0;
    }
    if (known == -2) {
        snprintf(why, why_len,
                 "Can't write port 0x%X by direct I/O: %s shows every range as 0000-0000 to a process without "
                 "CAP_SYS_ADMIN, so nothing tells whether another driver owns the address; run as root, or give "
                 "--force-port to write there all the same",
                 a, ioports_path);
        return 0;
    }
    int io_err;
    // A listener reads the status register too.
    if (dio_open(a, listening ? 2 : 1, &io_err)) {
        backend = DIO;
        return 1;
    }
    if (io_err == ENOSYS) {
        snprintf(why, why_len,
                 "Can't reach port 0x%X: the kernel knows no parallel port there, and direct I/O exists only on x86 "
                 "PCs; give --gpio=CHIP:LINE to use a GPIO line",
                 a);
        return 0;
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
    return 0;
}

int port_open_gpio(const char *arg, int push_pull, uint8_t idle, char *why, size_t why_len)
{
    struct gpio_want s;
    char what[160];
    if (!gpio_parse(arg, &s, what, sizeof what)) {
        snprintf(why, why_len, "Bad value for --gpio: %s", what);
        return 0;
    }
    gpio_input = listening;
    if (!gpio_open(&s, push_pull, idle, why, why_len))
        return 0;
    backend = GPIO;
    return 1;
}

int port_open_replay(const char *file, char *why, size_t why_len)
{
    if (!replay_open(file, trace_clock_ns(), why, why_len))
        return 0;
    backend = REPLAY;
    return 1;
}

int port_input_ended(void)
{
    return backend == REPLAY && replay_ended(trace_clock_ns());
}

void outportb(uint16_t port, uint8_t value)
{
    switch (backend) {
    case TRACE:
        trace_out(port, value);
        break;
    case PPDEV:
        ppdev_out(port, value);
        break;
    case DIO:
        dio_out(port, value);
        break;
    case GPIO:
        gpio_out(value); // every address is the data register
        break;
    case REPLAY: // a recording has no outputs
    case NONE:
        break;
    }
}

uint8_t inportb(uint16_t port)
{
    switch (backend) {
    case TRACE:
        return trace_in(port);
    case PPDEV:
        return ppdev_in(port);
    case DIO:
        return dio_in(port);
    case GPIO:
        return gpio_in();
    case REPLAY:
        return replay_in(trace_clock_ns());
    case NONE:
        break;
    }
    return 0xFF;
}

int port_error(char *why, size_t why_len)
{
    switch (backend) {
    case PPDEV:
        return ppdev_failed(why, why_len);
    case GPIO:
        return gpio_failed(why, why_len);
    case TRACE: // a file's failures are told at port_close
    case DIO:   // an I/O instruction cannot fail
    case REPLAY:
    case NONE:
        break;
    }
    return 0;
}

void port_defer(void)
{
    if (backend == TRACE)
        trace_defer();
}

void port_begin(void)
{
    if (backend == TRACE)
        trace_begin();
}

void port_flush(void)
{
    if (backend == TRACE)
        trace_flush();
}

int port_close(char *why, size_t why_len)
{
    int ok = 1;
    switch (backend) {
    case TRACE:
        ok = trace_close(why, why_len);
        break;
    case PPDEV:
        ppdev_close();
        break;
    case DIO:
        dio_close();
        break;
    case GPIO:
        gpio_close();
        break;
    case REPLAY:
    case NONE:
        break;
    }
    backend = NONE;
    return ok;
}
