// SPDX-License-Identifier: GPL-2.0-or-later
#include "port/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Holds a device's first failure and words it later: errno is read here, so call it before
// anything else can change errno.
void fault_note(struct port_fault *f, const char *op)
{
    if (!f->op) {
        f->err = errno;
        f->op = op;
    }
}

int fault_said(const struct port_fault *f, const char *what, const char *hint, char *why, size_t why_len)
{
    if (!f->op)
        return 0;
    if (why)
        snprintf(why, why_len, "Can't %s %s: %s; %s? The run ends here", f->op, what, strerror(f->err), hint);
    return 1;
}
