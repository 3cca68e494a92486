// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/feed_file.h"
#include "sender/console.h"
#include "sender/interrupt.h"
#include "sender/x1key.h"

#include <cstdio>

int feed_file(const char *name, uint8_t ctrl_code, int *late)
{
    FILE *f = fopen(name, "rb");
    if (!f) {
        // A FIFO's open waits for its writer; a stop ends that wait.
        if (interrupt_signal())
            return 0;
        say("Can't open file '%s'\n", name);
        return -1;
    }
    int c;
    while (!interrupt_signal() && (c = getc(f)) != EOF && c != 0x1A) {
        // A stop that came during the read: the byte it brought is not sent.
        if (interrupt_signal())
            break;
        if (c == 0x0D)
            continue;
        if (c == 0x0A)
            c = 0x0D;
        *late += !x1key_tx(ctrl_code, (uint8_t)c);
        x1key_rest();
    }
    // A read error must not pass for the end of the file: keys would be
    // missing. A read that a stop ended is no error.
    int failed = ferror(f) && !interrupt_signal();
    fclose(f);
    if (failed) {
        say("Can't read file '%s'\n", name);
        return -1;
    }
    return 0;
}
