// Chooses the port back-end once per run and hands every access to it.
#include "port/port.h"
#include "port/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

enum backend { NONE, TRACE, PPDEV, DIO };

static enum backend backend = NONE;

static const char *ppdev_remedy(int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "load ppdev (modprobe ppdev), or run as root";
    case EACCES:
    case EPERM:
        return "join group lp and log in again, or run as root";
    default:
        return "free the port from the program holding it, or run as root";
    }
}

int port_open(int32_t addr, const char *trace_file, char *why, size_t why_len)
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
    int pp_err = 0;
    const char *pp_step = "";
    if (n >= 0) {
        if (ppdev_open(n, (uint16_t)(a - reg), &pp_err, &pp_step)) {
            backend = PPDEV;
            return 1;
        }
    }

    int io_err;
    if (dio_open(a, &io_err)) {
        backend = DIO;
        return 1;
    }

    if (n >= 0)
        snprintf(why, why_len, "Can't reach port 0x%X: /dev/parport%d: %s%s; ioperm: %s; %s", a, n, pp_step,
                 strerror(pp_err), strerror(io_err), ppdev_remedy(pp_err));
    else
        snprintf(why, why_len,
                 "Can't reach port 0x%X: the kernel knows no parallel port there; ioperm: %s; "
                 "check the address in /proc/ioports, load parport_pc and ppdev, or run as root",
                 a, strerror(io_err));
    return 0;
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
    case NONE:
        break;
    }
    return 0xFF;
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
    case NONE:
        break;
    }
    backend = NONE;
    return ok;
}
