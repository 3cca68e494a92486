// Finds which of the kernel's parallel ports, if any, has a given register.
#include "port/backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

const char *parport_proc_root = "/proc/sys/dev/parport";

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
