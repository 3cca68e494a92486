// SPDX-License-Identifier: GPL-2.0-or-later
// The port back-ends behind port.h, and how port.cpp chooses among them.
// ppdev and direct I/O serve the one port they were opened for: writes to
// another address are dropped and reads of one return 0xFF. GPIO lines and a
// replay have no addresses: every write drives the lines, every read gives
// the recorded wire. A trace records writes to any address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/mpsse.h"
#include "port/port.h"

// What port.cpp calls an open back-end through. Each back-end's file fills
// one, every slot by its name: a slot left out is an operation it has no use
// for.
struct port_backend {
    void (*out)(uint16_t port, uint8_t value) = nullptr;
    uint8_t (*in)(uint16_t port) = nullptr;
    void (*flush)(void) = nullptr;                      // slow work while the line idles
    void (*sync)(void) = nullptr;                       // what is recorded written out (port_sync)
    int (*failed)(char *why, size_t why_len) = nullptr; // 1 once an access failed (port_error)
    void (*defer)(void) = nullptr;                      // keep what is recorded until begin (port_defer)
    void (*begin)(void) = nullptr;
    int (*input_ended)(void) = nullptr;                 // 1 once a recorded input is over
    int (*close)(char *why, size_t why_len) = nullptr;  // 1, or 0 with a one-line reason
    // A line that takes whole frames (port_frame), or null for one of timed writes.
    int (*frame)(const struct line_run *runs, int n, uint32_t idle_after_usec, char *why, size_t why_len) = nullptr;
    // An input that comes as timed changes (port_edge_start, port_edge), or
    // null for one of levels read.
    void (*edge_start)(uint64_t *t_ns, int *high) = nullptr;
    int (*edge)(uint64_t until_ns, uint64_t *t_ns, int *high, int (*stop)(void)) = nullptr;
    // A line with a clock of its own measures it at the start (port_measure).
    int (*measure)(char *why, size_t why_len) = nullptr;
    // How much idle line a frame's transfer can carry (port_frame_idle_room_usec).
    uint32_t (*idle_room)(void) = nullptr;
};
extern const struct port_backend trace_backend, replay_backend, replay_at_once_backend, ppdev_backend, dio_backend,
    gpio_backend, gpio_edges_backend, spi_backend, ftdi_backend;

// The first access of a back-end's device that failed: once one is kept, the
// back-end touches the device no more.
struct port_fault {
    const char *op; // "write" or "read"; null while none failed
    int err;
};
// Keeps op with errno, unless a failure is kept already.
void fault_note(struct port_fault *f, const char *op);
// 1 once a failure is kept, with "Can't OP WHAT: REASON; HINT? The run ends
// here" in why when why is not null; else 0.
int fault_said(const struct port_fault *f, const char *what, const char *hint, char *why, size_t why_len);

// Where the kernel lists its parallel ports: /proc/sys/dev/parport.
extern const char *parport_proc_root;
// Where it lists the I/O port regions and their owners: /proc/ioports.
extern const char *ioports_path;
// Where it lists PCI devices: /sys/bus/pci/devices.
extern const char *pci_devices_dir;
// Where the system names its groups: /etc/group.
extern const char *group_file;

// Looks under proc_root for parportN/base-addr whose first number (decimal) is
// the base of a port with addr as its data, status or control register.
// Returns N and sets *reg to 0, 1 or 2; returns -1 when no port has it.
int parport_lookup(const char *proc_root, int32_t addr, int *reg);

// Reads parportN/devices/active under proc_root. Returns 1 with the name of
// the device that holds the port in name, or 0 when none does (or the file
// cannot be read).
int parport_holder(const char *proc_root, int n, char *name, size_t name_len);

// Finds, in text laid out as /proc/ioports (nested regions indented by two
// blanks a level), the innermost region that holds addr. Returns 1 with its
// owner in owner, or 0 when no region holds it.
int ioports_owner(const char *text, uint16_t addr, char *owner, size_t owner_len);

// Returns 1 when text lists no range but 0000-0000: the kernel shows every
// range so to a process without CAP_SYS_ADMIN, which hides every owner.
int ioports_hidden(const char *text);

// Returns 1 when direct I/O may write into a region with this owner: a
// parallel port, or a range that only holds devices (a PCI bus, or a PCI
// device's own range that no driver has claimed); 0 for any other driver.
int ioports_owner_allows(const char *owner);

// The recording stand-in's clock: nanoseconds of a monotonic clock that is
// not the counter the frames are placed by.
uint64_t trace_clock_ns(void);

int trace_open(const char *file, uint16_t addr, char *why, size_t why_len);
// After trace_defer(), trace_close() puts the trace in place only if
// trace_begin() was called; else it leaves the file as it was.
void trace_defer(void);
void trace_begin(void);
void trace_out(uint16_t port, uint8_t value);
uint8_t trace_in(uint16_t port);
void trace_flush(void);
int trace_close(char *why, size_t why_len);

// The replay stand-in: a recorded wire as the port's input.
// Reads the dump in text (len bytes) and checks the changes of its one-bit
// wire named wire. Returns 1, or 0 with what is wrong in why.
int replay_parse(const char *text, size_t len, const char *wire, char *why, size_t why_len);
// Opens FILE[:WIRE] (D0 when no wire is named), checks it whole and starts
// the replay at now_ns, its first change 100 ms later; the file is read
// again, a piece at a time, as it plays. On failure a one-line reason.
int replay_open(const char *file, uint64_t now_ns, char *why, size_t why_len);
// Asked every few thousand changes while replay_open checks the dump: a
// nonzero answer ends the check, and the open fails ("stopped"). Null: never.
extern int (*replay_check_stop)(void);
// The level at now_ns: 0xFF high, 0x00 low.
uint8_t replay_in(uint64_t now_ns);
// 1 once the replay is past its last change, by 50 ms.
int replay_ended(uint64_t now_ns);
// Read at once instead, by the dump's own times: the line starts high at 0,
// the first change comes at 100 ms, each change is taken at once, and the
// input is over 50 ms after the last.
void replay_edge_start(uint64_t *t_ns, int *high);
int replay_edge(uint64_t until_ns, uint64_t *t_ns, int *high);

// Where the ppdev device nodes are: /dev.
extern const char *ppdev_dir;
// How long a claim may wait for another program to release the port.
extern unsigned ppdev_claim_usec;

// Opens and claims ppdev_dir/parportN for the port whose base is base.
// On failure returns 0 with step "" (open failed) or "PPCLAIM: " and *err an
// errno value: ETIMEDOUT for a claim that waited ppdev_claim_usec in vain,
// EINTR for one that another signal ended.
int ppdev_open(int n, uint16_t base, int *err, const char **step);
// A failed access is kept, the first one only, and ends every later one.
void ppdev_out(uint16_t port, uint8_t value);
uint8_t ppdev_in(uint16_t port);
// 1 once an access failed, with a one-line reason in why (when not null).
int ppdev_failed(char *why, size_t why_len);
void ppdev_close(void);

// Where the GPIO chips' nodes are: /dev.
extern const char *gpio_dir;
// Requests the lines of s as outputs at the levels of idle, or with input as
// inputs with the pull-up bias. On failure returns 0 with a one-line reason
// in why.
int gpio_open(const struct gpio_want *s, int push_pull, uint8_t idle, int input, char *why, size_t why_len);
// With input, the line is also watched for both edges, which the kernel
// stamps on the monotonic clock: gpio_edge reads them, and gpio_in still
// reads the level.
// Drives line k to bit k of value, every line at once.
void gpio_out(uint8_t value);
// The next edge of the line listened to, as port_edge gives it.
int gpio_edge(uint64_t until_ns, uint64_t *t_ns, int *high, int (*stop)(void));
void gpio_edge_start(uint64_t *t_ns, int *high);
// The lines' levels, bit k for line k, the bits above them set.
uint8_t gpio_in(void);
// 1 once a write or read of the lines failed (the first failure ends every
// later access), with a one-line reason in why (when not null).
int gpio_failed(char *why, size_t why_len);
void gpio_close(void);

// Asks for direct access to count addresses from addr (writes go to addr
// alone). On failure returns 0 with errno in *err.
int dio_open(uint16_t addr, uint16_t count, int *err);
void dio_out(uint16_t port, uint8_t value);
uint8_t dio_in(uint16_t port);
void dio_close(void);

// The SPI back-end: spidev, mode 0, 8 bits a word, most significant first, at
// SPI_SPEED_HZ, so that a sample is SPI_SAMPLE_USEC and every segment of a
// frame a whole number of them.
constexpr uint32_t SPI_SPEED_HZ = 100000;
constexpr uint32_t SPI_SAMPLE_USEC = 1000000 / SPI_SPEED_HZ;
// The longest transfer: a frame of 0xFFFF (33,950 us) and a release gap, in bytes.
constexpr size_t SPI_MAX_FRAME_BYTES = 512;
// Where the spidev nodes are (/dev), and where spidev says how much one
// transfer may hold (/sys/module/spidev/parameters/bufsiz).
extern const char *spidev_dir;
extern const char *spidev_bufsiz_path;

// Renders runs, then idle_after_usec of idle line, as the bits an SPI
// controller shifts out, one a sample_usec, most significant first, padded
// with idle to whole bytes: with inverted a 1 pulls the line low, else a 1 is
// the line high. Returns the bytes written into buf (room for cap) with the
// bits before the padding in *bits, or 0 when a run is not a whole number of
// samples or the stream does not fit.
size_t spi_render(const struct line_run *runs, int n, uint32_t idle_after_usec, uint32_t sample_usec, int inverted,
                  uint8_t *buf, size_t cap, size_t *bits);

// The transfer that measures the controller's rate at the start: the most
// spidev takes, 0.33 s at 100 kHz.
constexpr size_t SPI_MEASURE_BYTES = 4096;
// A frame's transfer longer than its bits by more than this and the slack
// (port_frame_slack_usec) is a slower clock: a core clock scaled down (250 MHz
// for 400: 1.6 times as long) is far outside, and so is a quarter slower, on
// the shortest frame too, when the transfer is timed at real-time priority or
// carries a listing's rest. A clock slower by less is the measurement's at
// the start to find.
constexpr uint64_t SPI_SLOW_PERCENT = 10;

// Opens the SPI device arg names (a path, or BUS.CS), sets its mode, word and
// speed, and checks that a frame fits one transfer. Its port_measure then
// measures the rate the controller really runs at on one long transfer of
// the idle line: more than 1 % off SPI_SPEED_HZ is refused, unless force.
// idle is the byte that port writes mean the idle level by. On failure a
// one-line reason.
int spi_open(const char *arg, int direct, int force, uint8_t idle, char *why, size_t why_len);
// The rate spi_open measured, in Hz.
uint32_t spi_measured_hz(void);

// The FTDI back-end: an FT232H, FT2232H or FT4232H's MPSSE through usbfs.
// Where the kernel lists USB devices (/sys/bus/usb/devices) and where their
// usbfs nodes are (/dev/bus/usb).
extern const char *usb_devices_dir;
extern const char *usbfs_dir;
struct ftdi_device {
    char name[32];    // its sysfs name, as 1-1.2
    unsigned bus, dev; // as lsusb shows them
    unsigned speed;   // Mbit/s: 480 high speed, 12 full speed
    enum mpsse_chip chip;
    char serial[64];
};
// The H-series chips attached, in bus and device order: how many (the first
// max of them in out).
int ftdi_devices(struct ftdi_device *out, int max);
void ftdi_node(const struct ftdi_device *f, char *path, size_t len);
// Opens the one WHICH names (empty: the one attached; BUS:DEV; or a serial
// number), refuses a full-speed link, detaches the kernel's driver from its
// channel A, claims it and sets its engine up; its port_measure then times
// the clock on one command. idle is the byte port writes mean the idle level
// by. On failure a one-line reason, and the driver given back.
int ftdi_open(const char *which, uint8_t idle, char *why, size_t why_len);
