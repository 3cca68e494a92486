// SPDX-License-Identifier: GPL-2.0-or-later
// --list: every line this machine offers, found where the kernel lists it,
// with the option that names it and whether this user may open it now. Only
// reads: a GPIO chip is opened read-only for its lines' names and users, and
// nothing is requested or driven.
#include "port/backend.h"
#include "port/mpsse.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds the list from five kinds of hardware, one walker for each. A walker gathers candidates
// from a directory or from ftdi_devices, fills a zeroed line_entry with what the line is, the
// option that picks it and an access verdict, then hands it to the caller's row callback. Numbered
// nodes come sorted from node_numbers. Most verdicts come from line_rights, which turns a refusal
// into advice through denied and group_name. A directory that cannot be opened gives no rows and
// does not stop the other walkers.
const char *pci_devices_dir = "/sys/bus/pci/devices";
const char *group_file = "/etc/group";

// The name of group gid, read from the group file itself ("name:x:gid:..."),
// so that a static binary needs no name service of the C library's; 0 when
// the file does not name it.
static int group_name(unsigned gid, char *name, size_t len)
{
    FILE *f = fopen(group_file, "r");
    if (!f)
        return 0;
    char line[1024];
    int found = 0;
    // A line longer than the buffer arrives in pieces; a later piece holding only member names has
    // no colons and is skipped below.
    while (!found && fgets(line, sizeof line, f)) {
        char *colon = strchr(line, ':');
        char *second = colon ? strchr(colon + 1, ':') : nullptr;
        if (!second)
            continue;
        char *end;
        unsigned long g = strtoul(second + 1, &end, 10);
        // The gid field must be all of a number: no digits leave end where it began, and trailing
        // text leaves it short of the colon.
        if (end == second + 1 || *end != ':' || g != gid)
            continue;
        *colon = '\0';
        snprintf(name, len, "%.63s", line);
        found = 1;
    }
    fclose(f);
    return found;
}

// Why this user may not open path (err from the attempt), and what would
// let them: the group the node gives its rights to.
static void denied(const char *path, int err, char *out, size_t len)
{
    struct stat sb;
    // Joining a group helps only if the node gives it both read and write (060), and group 0 is
    // not one to suggest. Errors other than EACCES are not about rights, so they go straight to
    // the plain message.
    if (err == EACCES && stat(path, &sb) == 0 && sb.st_gid != 0 && (sb.st_mode & 060) == 060) {
        char name[64];
        if (group_name((unsigned)sb.st_gid, name, sizeof name))
            snprintf(out, len, "no: join group %s", name);
        else
            snprintf(out, len, "no: join group %u", (unsigned)sb.st_gid);
        return;
    }
    snprintf(out, len, "no: %s", err == EACCES ? "only root may open it" : strerror(err));
}

void line_rights(const char *path, char *out, size_t len)
{
    // Asks for reading and writing together without opening the node. errno is handed over as an
    // argument, before the stat in denied can change it.
    if (access(path, R_OK | W_OK) == 0)
        snprintf(out, len, "yes");
    else
        denied(path, errno, out, len);
}

// Fills numbers with the numeric suffixes of dir's entries that start with prefix, in ascending
// order, and returns how many. At most max are taken, in directory order, so the sort only orders
// those that were kept.
int node_numbers(const char *dir, const char *prefix, int *numbers, int max)
{
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    size_t plen = strlen(prefix);
    int n = 0;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr && n < max) {
        if (strncmp(e->d_name, prefix, plen) != 0)
            continue;
        const char *p = e->d_name + plen;
        int b = 0, c = 0;
        char rest;
        if (strcmp(prefix, "spidev") == 0) {
            // The extra %c catches trailing text: "0.1" converts two fields, "0.1x" three and is
            // refused. Both parts stay below 1000 so that one int can hold them reversibly:
            // spidev1.2 becomes 1002.
            if (sscanf(p, "%d.%d%c", &b, &c, &rest) == 2 && b >= 0 && b < 1000 && c >= 0 && c < 1000)
                numbers[n++] = b * 1000 + c;
        } else if (sscanf(p, "%d%c", &b, &rest) == 1 && b >= 0) {
            numbers[n++] = b;
        }
    }
    closedir(d);
    std::sort(numbers, numbers + n);
    return n;
}

// The first line of a small file, its line feed dropped; "" when unreadable.
static void first_line(const char *path, char *out, size_t len)
{
    out[0] = '\0';
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    // An empty file makes fgets fail without storing a string, so out is emptied again.
    if (!fgets(out, (int)len, f))
        out[0] = '\0';
    fclose(f);
    out[strcspn(out, "\n")] = '\0';
}

static int parallel_ports(void (*row)(const struct line_entry *, void *), void *arg)
{
    int numbers[64];
    int n = node_numbers(parport_proc_root, "parport", numbers, 64), rows = 0;
    for (int i = 0; i < n; i++) {
        char path[4096], text[256], modes[128], holder[128];
        snprintf(path, sizeof path, "%s/parport%d/base-addr", parport_proc_root, numbers[i]);
        first_line(path, text, sizeof text);
        long base;
        // Only the first number is used, and it is decimal: "888 1912" gives 888, shown as 0x378
        // and offered as -p378. A port without an address in the 16-bit I/O range has no such
        // option and is left out.
        if (sscanf(text, "%ld", &base) != 1 || base <= 0 || base > 0xFFFF)
            continue;
        snprintf(path, sizeof path, "%s/parport%d/modes", parport_proc_root, numbers[i]);
        first_line(path, modes, sizeof modes);
        struct line_entry e = {};
        int held = parport_holder(parport_proc_root, numbers[i], holder, sizeof holder);
        snprintf(e.what, sizeof e.what, "parport%d at 0x%lX%s%.48s%s%s%.40s", numbers[i], base, modes[0] ? " (" : "",
                 modes, modes[0] ? ")" : "", held ? ", held by " : "", held ? holder : "");
        snprintf(e.option, sizeof e.option, "-p%lx", base);
        snprintf(path, sizeof path, "%s/parport%d", ppdev_dir, numbers[i]);
        // The kernel can know a port while ppdev has made no node for it; that needs a module, not
        // a group, so it is told apart before the rights are tried.
        if (access(path, F_OK) != 0)
            snprintf(e.access, sizeof e.access, "no: parport%d has no node; load ppdev (modprobe ppdev)", numbers[i]);
        else
            line_rights(path, e.access, sizeof e.access);
        row(&e, arg);
        rows++;
    }
    return rows;
}

// Parallel-port cards that no driver has taken (PCI class 0x0701): reached
// by direct I/O at their first I/O range.
static int unclaimed_cards(void (*row)(const struct line_entry *, void *), void *arg)
{
    // The devices by their addresses, in order.
    static char names[256][64];
    int n = 0;
    DIR *d = opendir(pci_devices_dir);
    if (!d)
        return 0;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr && n < 256)
        if (e->d_name[0] != '.' && strlen(e->d_name) < sizeof names[0])
            snprintf(names[n++], sizeof names[0], "%.63s", e->d_name);
    closedir(d);
    qsort(names, (size_t)n, sizeof names[0], [](const void *a, const void *b) {
        return strcmp((const char *)a, (const char *)b);
    });
    int rows = 0;
    for (int i = 0; i < n; i++) {
        char path[4096], text[256];
        snprintf(path, sizeof path, "%s/%.63s/class", pci_devices_dir, names[i]);
        first_line(path, text, sizeof text);
        unsigned long cls = strtoul(text, nullptr, 16);
        // The shift drops the programming interface byte: 0x070103 becomes 0x0701. An unreadable
        // class file gives empty text and is skipped.
        if (!text[0] || cls >> 8 != 0x0701)
            continue;
        // A card a driver has is parport_pc's, listed as a parport above.
        struct stat sb;
        snprintf(path, sizeof path, "%s/%.63s/driver", pci_devices_dir, names[i]);
        // driver is a symbolic link, so lstat asks whether the link itself exists, wherever it
        // points.
        if (lstat(path, &sb) == 0)
            continue;
        snprintf(path, sizeof path, "%s/%.63s/resource", pci_devices_dir, names[i]);
        FILE *f = fopen(path, "r");
        if (!f)
            continue;
        unsigned long long start, end, flags, io = 0;
        // Each line holds start, end and flags in hex. The loop stops at the first range flagged
        // as I/O whose start is nonzero and fits 16 bits; memory ranges and unused, all-zero lines
        // are passed over.
        while (!io && fscanf(f, "%llx %llx %llx", &start, &end, &flags) == 3)
            if ((flags & 0x100) && start && start <= 0xFFFF)
                io = start;
        fclose(f);
        if (!io)
            continue;
        struct line_entry l = {};
        snprintf(l.what, sizeof l.what, "PCI parallel port %.32s at 0x%llX, no driver", names[i], io);
        snprintf(l.option, sizeof l.option, "-p%llx", io);
        snprintf(l.access, sizeof l.access, "%s",
                 geteuid() == 0 ? "yes, by direct I/O" : "no: direct I/O needs root; or load parport_pc");
        row(&l, arg);
        rows++;
    }
    return rows;
}

static int gpio_lines(void (*row)(const struct line_entry *, void *), void *arg)
{
    int numbers[64];
    int n = node_numbers(gpio_dir, "gpiochip", numbers, 64), rows = 0;
    for (int i = 0; i < n; i++) {
        char path[4096];
        snprintf(path, sizeof path, "%s/gpiochip%d", gpio_dir, numbers[i]);
        struct line_entry e = {};
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct gpiochip_info info = {};
        // errno belongs to whichever call failed, open or the ioctl, and is saved at once because
        // the calls that follow may change it.
        if (fd < 0 || ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
            // Its lines cannot be read: the chip itself, and why.
            int err = errno;
            snprintf(e.what, sizeof e.what, "gpiochip%d, its lines unreadable", numbers[i]);
            snprintf(e.option, sizeof e.option, "--gpio=gpiochip%d:LINE", numbers[i]);
            denied(path, err, e.access, sizeof e.access);
            row(&e, arg);
            rows++;
            if (fd >= 0)
                close(fd);
            continue;
        }
        // Reading the names needed only a read-only open; the verdict asks for writing too. It
        // serves each line of the chip that is not in use.
        line_rights(path, e.access, sizeof e.access);
        char chip_access[sizeof e.access];
        snprintf(chip_access, sizeof chip_access, "%s", e.access);
        for (unsigned k = 0; k < info.lines; k++) {
            // Zeroed afresh for each line, since the kernel refuses a request whose padding is not
            // zero.
            struct gpio_v2_line_info li = {};
            li.offset = k;
            if (ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &li) != 0)
                continue;
            struct line_entry l = {};
            int used = (li.flags & GPIO_V2_LINE_FLAG_USED) != 0;
            snprintf(l.what, sizeof l.what, "%.32s [%.32s] line %u%s%.32s", info.name, info.label, k,
                     li.name[0] ? " " : "", li.name);
            snprintf(l.option, sizeof l.option, "--gpio=%.32s:%u", info.name, k);
            if (used)
                snprintf(l.access, sizeof l.access, "no: in use by '%.32s'", li.consumer[0] ? li.consumer : "the kernel");
            else
                snprintf(l.access, sizeof l.access, "%s", chip_access);
            row(&l, arg);
            rows++;
        }
        close(fd);
    }
    return rows;
}

static int spi_devices(void (*row)(const struct line_entry *, void *), void *arg)
{
    int numbers[64];
    // Bus and device come packed as bus * 1000 + device: 1002 is split again into spidev1.2 and
    // --spi=1.2. Nothing is filtered out, so n is also the number of rows.
    int n = node_numbers(spidev_dir, "spidev", numbers, 64);
    for (int i = 0; i < n; i++) {
        struct line_entry e = {};
        char path[4096];
        snprintf(path, sizeof path, "%s/spidev%d.%d", spidev_dir, numbers[i] / 1000, numbers[i] % 1000);
        snprintf(e.what, sizeof e.what, "SPI device spidev%d.%d (its MOSI)", numbers[i] / 1000, numbers[i] % 1000);
        snprintf(e.option, sizeof e.option, "--spi=%d.%d", numbers[i] / 1000, numbers[i] % 1000);
        line_rights(path, e.access, sizeof e.access);
        row(&e, arg);
    }
    return n;
}

// The FTDI chips whose MPSSE can be the line: a full-speed link cannot.
static int ftdi_chips(void (*row)(const struct line_entry *, void *), void *arg)
{
    static struct ftdi_device all[16];
    int n = ftdi_devices(all, 16);
    // Keeps the loop inside the array should the count returned exceed its 16 places.
    n = n < 16 ? n : 16;
    for (int i = 0; i < n; i++) {
        struct line_entry e = {};
        char path[4200];
        ftdi_node(&all[i], path, sizeof path);
        snprintf(e.what, sizeof e.what, "FTDI %s%s%.64s (its ADBUS1)", mpsse_chip_name(all[i].chip),
                 all[i].serial[0] ? ", serial " : "", all[i].serial);
        snprintf(e.option, sizeof e.option, "--ftdi=%03u:%03u", all[i].bus, all[i].dev);
        // Link speed is judged before rights, since no permission would make a slower link usable.
        if (all[i].speed != 480)
            snprintf(e.access, sizeof e.access, "no: on a %u Mbit/s link; plug it into a USB 2.0 port", all[i].speed);
        else
            line_rights(path, e.access, sizeof e.access);
        row(&e, arg);
    }
    return n;
}

// Returns the number of rows reported, 0 when nothing was found. Each entry is a local of its
// walker, so row must copy whatever it wants to keep after it returns; arg is passed through
// untouched.
int port_list(void (*row)(const struct line_entry *e, void *arg), void *arg)
{
    return parallel_ports(row, arg) + unclaimed_cards(row, arg) + gpio_lines(row, arg) + spi_devices(row, arg) +
           ftdi_chips(row, arg);
}
