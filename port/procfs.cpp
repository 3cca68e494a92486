// SPDX-License-Identifier: GPL-2.0-or-later
// What the kernel says about a port address: which of its parallel ports has
// the register, who holds that port, and which driver owns the address.
#include "port/backend.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

const char *parport_proc_root = "/proc/sys/dev/parport";
const char *ioports_path = "/proc/ioports";

// Returns N for a directory entry named parportN, else -1.
static int port_number(const char *name)
{
    if (strncmp(name, "parport", 7) != 0 || name[7] < '0' || name[7] > '9')
        return -1;
    char *end;
    long n = strtol(name + 7, &end, 10);
    if (*end != '\0' || n > 9999)
        return -1;
    return (int)n;
}

int parport_lookup(const char *proc_root, int32_t addr, int *reg)
{
    DIR *d = opendir(proc_root);
    if (!d)
        return -1;

    int found = -1;
    struct dirent *e;
    while (found < 0 && (e = readdir(d)) != nullptr) {
        int n = port_number(e->d_name);
        if (n < 0)
            continue;
        char path[4096];
        snprintf(path, sizeof path, "%s/%s/base-addr", proc_root, e->d_name);
        FILE *f = fopen(path, "r");
        if (!f)
            continue;
        long base;
        // The file holds the base and, for ECP ports, the upper base after it.
        if (fscanf(f, "%ld", &base) == 1 && base >= 0 && addr >= base && addr - base <= 2) {
            *reg = (int)(addr - base);
            found = n;
        }
        fclose(f);
    }
    closedir(d);
    return found;
}

int parport_holder(const char *proc_root, int n, char *name, size_t name_len)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/parport%d/devices/active", proc_root, n);
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    char line[256];
    int held = 0;
    if (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        held = line[0] != '\0' && strcmp(line, "none") != 0;
        if (held)
            snprintf(name, name_len, "%s", line);
    }
    fclose(f);
    return held;
}

// Reads a hexadecimal number of at most 8 digits; returns the text after it,
// or nullptr when there is none.
static const char *hex_field(const char *s, const char *end, unsigned long *v)
{
    int digits = 0;
    *v = 0;
    for (; s < end && isxdigit((unsigned char)*s) && digits < 8; s++, digits++)
        *v = *v * 16 + (unsigned long)(isdigit((unsigned char)*s) ? *s - '0' : (*s | 0x20) - 'a' + 10);
    return digits ? s : nullptr;
}

// One line of /proc/ioports, "  0378-037a : parport0", between line and end:
// returns 1 with its depth (two blanks a level), its range and where its
// owner's name begins, or 0 for a line of another shape.
static int ioports_line(const char *line, const char *end, int *depth, unsigned long *start, unsigned long *last,
                        const char **owner)
{
    const char *s = line;
    while (s < end && *s == ' ')
        s++;
    *depth = (int)(s - line);
    if ((s = hex_field(s, end, start)) && s < end && *s == '-' && (s = hex_field(s + 1, end, last)) &&
        end - s >= 3 && memcmp(s, " : ", 3) == 0) {
        *owner = s + 3;
        return 1;
    }
    return 0;
}

// Calls each(line's fields) for every range in text; stops when it returns 0.
template <typename F> static void each_ioports_line(const char *text, F each)
{
    for (const char *line = text; *line;) {
        const char *end = strchr(line, '\n');
        if (!end)
            end = line + strlen(line);
        int depth;
        unsigned long start, last;
        const char *owner;
        if (ioports_line(line, end, &depth, &start, &last, &owner) && !each(depth, start, last, owner, end))
            return;
        line = *end ? end + 1 : end;
    }
}

int ioports_owner(const char *text, uint16_t addr, char *owner, size_t owner_len)
{
    int best_depth = -1;
    each_ioports_line(text, [&](int depth, unsigned long start, unsigned long last, const char *name, const char *end) {
        if (start <= addr && addr <= last && depth > best_depth) {
            best_depth = depth;
            snprintf(owner, owner_len, "%.*s", (int)(end - name), name);
        }
        return 1;
    });
    return best_depth >= 0;
}

int ioports_hidden(const char *text)
{
    int hidden = 1;
    each_ioports_line(text, [&](int, unsigned long start, unsigned long last, const char *, const char *) {
        hidden = start == 0 && last == 0;
        return hidden;
    });
    return hidden;
}

// A PCI device's own range is named by its address, such as 0000:05:00.0; a
// driver that claims it adds a region of its own name inside.
static int is_pci_address(const char *s)
{
    const char shape[] = "xxxx:xx:xx.x";
    for (size_t i = 0; i < sizeof shape - 1; i++)
        if (shape[i] == 'x' ? !isxdigit((unsigned char)s[i]) : s[i] != shape[i])
            return 0;
    return s[sizeof shape - 1] == '\0';
}

int ioports_owner_allows(const char *owner)
{
    return strncmp(owner, "parport", 7) == 0 || strncmp(owner, "PCI Bus ", 8) == 0 || is_pci_address(owner);
}
