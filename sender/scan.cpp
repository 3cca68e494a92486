// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: options start with - or /, their letter is followed by
// the value in the same argument, and a later option overrides an earlier one.
#include "sender/scan.h"

#include <cctype>
#include <cstring>

void settings_init(struct settings *st)
{
    memset(st, 0, sizeof *st);
    st->ctrl_code = 0xBF;
    st->key_code = -1;
    st->port = 0x378;
    st->level_hi = 1;
    st->level_lo = 0;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads up to count comma-separated hexadecimal numbers from s, as a scan with
// "%x,%x..." does: white space before a number is skipped, then an optional
// sign, an optional 0x (which alone reads as 0) and the digits; each number
// keeps the low 32 bits of its value. The scan ends at the first number not
// directly followed by a comma. Returns how many numbers were converted; the
// others keep their values.
int scan_hex(const char *s, int32_t *vals, int count)
{
    int got = 0;
    for (;;) {
        while (isspace((unsigned char)*s))
            s++;
        int neg = *s == '-';
        if (*s == '-' || *s == '+')
            s++;
        int digits = 0;
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            s += 2;
            digits = 1;
        }
        uint32_t v = 0;
        for (int d; (d = hex_digit(*s)) >= 0; s++, digits++)
            v = v * 16 + (uint32_t)d;
        if (digits == 0)
            return got;
        vals[got++] = (int32_t)(neg ? 0u - v : v);
        if (got == count || *s != ',')
            return got;
        s++;
    }
}

// Reads the arguments into st, stopping at the first bad option.
enum scan_result scan_args(int argc, char **argv, struct settings *st)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-' && a[0] != '/')
            continue;
        if (a[0] == '-' && a[1] == '-') {
            if (strcmp(a, "--help") == 0)
                return SCAN_HELP;
            if (strcmp(a, "--version") == 0)
                return SCAN_VERSION;
            if (strncmp(a, "--trace=", 8) == 0 && a[8] != '\0') {
                st->trace_file = a + 8;
                continue;
            }
            if (strcmp(a, "--force-port") == 0) {
                st->force_port = 1;
                continue;
            }
            return SCAN_USAGE;
        }
        const char *value = a + 2;
        switch (a[1]) {
        case 'c': {
            int32_t v[2] = { st->key_code, st->ctrl_code };
            if (scan_hex(value, v, 2) <= 0)
                return SCAN_USAGE;
            st->key_code = v[0];
            st->ctrl_code = v[1];
            break;
        }
        case 'f':
            // A name that does not fit is refused, never cut: a cut name could
            // open another file.
            if (strlen(value) < sizeof st->file_name) {
                strcpy(st->file_name, value);
                st->long_name = nullptr;
            } else {
                st->long_name = value;
            }
            st->key_code = 0;
            break;
        case 'p': {
            int32_t v[3] = { st->port, st->level_hi, st->level_lo };
            if (scan_hex(value, v, 3) <= 0)
                return SCAN_USAGE;
            st->port = v[0];
            st->level_hi = v[1];
            st->level_lo = v[2];
            break;
        }
        default:
            return SCAN_USAGE;
        }
    }
    return st->key_code == -1 ? SCAN_USAGE : SCAN_RUN;
}
