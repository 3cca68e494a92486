// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/duration.h"
#include "sender/frame.h"
#include "sender/x1key.h"

#include <cstdio>

// Adds up a key's nominal microseconds: its frame, the optional gap and release frame, then the
// rest, which rest_ms gives in milliseconds. Whole seconds are turned into text separately.
uint64_t press_duration_usec(uint8_t ctrl_code, uint8_t code, int release)
{
    uint64_t usec = frame_usec(&X1KEY_FRAME, (uint16_t)(ctrl_code << 8 | code));
    if (release)
        usec += X1KEY_RELEASE_GAP_USEC + frame_usec(&X1KEY_FRAME, x1key_release_word(ctrl_code));
    return usec;
}

uint64_t key_duration_usec(const struct settings *st, uint8_t code)
{
    uint64_t usec = press_duration_usec((uint8_t)st->ctrl_code, code, st->release);
    // Widened before multiplying: in 32 bits a rest above 4294967 ms would wrap.
    return usec + 1000 * (uint64_t)rest_ms(st, code);
}

uint32_t rest_ms(const struct settings *st, uint8_t code)
{
    return st->pause_ms + (code == 0x0D ? st->line_pause_ms : 0);
}

void duration_text(char *buf, size_t len, uint64_t sec)
{
    // 3599 gives 59:59, 3600 gives 1:00:00.
    if (sec >= 3600)
        snprintf(buf, len, "%u:%02u:%02u", (unsigned)(sec / 3600), (unsigned)(sec / 60 % 60), (unsigned)(sec % 60));
    else
        snprintf(buf, len, "%u:%02u", (unsigned)(sec / 60), (unsigned)(sec % 60));
}
