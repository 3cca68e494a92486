// SPDX-License-Identifier: GPL-2.0-or-later
// The --gpio value: [CHIP:]LINE[,LINE...], read apart from the kernel.
#include "port/port.h"

#include <cstdio>
#include <cstring>

// Splits the argument at its first colon into an optional chip and a comma-separated list, copying
// each name into s as text. Any refusal returns 0 with its reason in why, and s may then be partly
// filled. Separately, gpio_line_number turns text of plain digits into a number.
int gpio_parse(const char *arg, struct gpio_want *s, char *why, size_t why_len)
{
    // The copies below bring no terminator: these zeros end each name, and start the count at 0.
    memset(s, 0, sizeof *s);
    // No chip or line is named with one, and each part may be echoed in a
    // one-line message.
    for (const char *p = arg; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7F) {
            snprintf(why, why_len, "a control character (0x%02X) in it", (unsigned char)*p);
            return 0;
        }
    const char *lines = arg;
    const char *colon = strchr(arg, ':');
    if (colon) {
        size_t len = (size_t)(colon - arg);
        if (len == 0) {
            snprintf(why, why_len, "no chip before the ':'");
            return 0;
        }
        if (len >= sizeof s->chip) {
            snprintf(why, why_len, "a chip is at most %zu characters", sizeof s->chip - 1);
            return 0;
        }
        memcpy(s->chip, arg, len);
        lines = colon + 1;
    }
    if (*lines == '\0') {
        snprintf(why, why_len, "give CHIP:LINE[,LINE...] or a line's name, as gpiochip0:17 or GPIO17");
        return 0;
    }
    for (const char *p = lines;;) {
        const char *end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == 0) {
            snprintf(why, why_len, "an empty line in the list");
            return 0;
        }
        if (s->lines == GPIO_MAX_LINES) {
            snprintf(why, why_len, "more than %d lines (one for each data bit, D0 to D7)", GPIO_MAX_LINES);
            return 0;
        }
        if (len >= sizeof s->line[0]) {
            snprintf(why, why_len, "a line is at most %zu characters", sizeof s->line[0] - 1);
            return 0;
        }
        memcpy(s->line[s->lines], p, len);
        for (int k = 0; k < s->lines; k++)
            if (strcmp(s->line[k], s->line[s->lines]) == 0) {
                snprintf(why, why_len, "line %s is given twice", s->line[k]);
                return 0;
            }
        s->lines++;
        if (!end)
            return 1;
        // After a trailing comma, as in "17,", p stands on the terminator, so the next pass finds
        // length 0 and refuses it.
        p = end + 1;
    }
}

int gpio_line_number(const char *text)
{
    if (*text < '0' || *text > '9')
        return -1;
    long n = 0;
    for (const char *p = text; *p; p++) {
        // Testing n before it grows keeps it at 655359 at most, however long the text.
        if (*p < '0' || *p > '9' || n > 65535)
            return -1;
        n = n * 10 + (*p - '0');
    }
    // The loop lets 65536 through, since n is 6553 before its last digit; this test refuses it.
    return n > 65535 ? -1 : (int)n;
}
