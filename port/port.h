// SPDX-License-Identifier: GPL-2.0-or-later
// Port access: byte writes and reads of the line's data register, wherever
// the line is: a parallel port's I/O space (through ppdev, or direct), the
// lines of a GPIO chip, a recording (a trace to write, a replay to read).
//
// Interface summary
//   port_open()   chooses how the line is reached, once per run
//   outportb()    puts a byte on the port's outputs at once
//   inportb()     reads the levels the port presents now
//   port_flush()  lets the back-end do slow work while the line is idle
//   port_close()  releases the port and finishes any trace
//
// The back-ends, one file each:
//   port_trace.cpp  recording stand-in: no hardware, a Value Change Dump file
//   port_ppdev.cpp  a parallel port the kernel's parport driver knows (ppdev)
//   port_dio.cpp    direct I/O with ioperm (x86 only)
//   port_gpio.cpp   lines of a GPIO chip, through the kernel's GPIO character device
//   port_spi.cpp    an SPI controller's MOSI, through spidev: whole frames
//   port_replay.cpp replay stand-in: a recorded Value Change Dump as the input
#pragma once

#include <cstddef>
#include <cstdint>

// One level of the line for a time: low (pulled, a pulse) or high (idle).
struct line_run {
    uint8_t low;
    uint32_t usec;
};

// What a run asks of the port, from its command line; filled by name, what is
// left out is not asked for.
struct port_request {
    int32_t addr = 0;                       // -p: the data register; only its low 16 bits reach the port
    const char *trace_file = nullptr;       // --trace: the recording stand-in writes this, or null
    const char *replay = nullptr;           // --replay=FILE[:WIRE]: the recording is the input, or null
    const struct gpio_want *gpio = nullptr; // --gpio: lines of a GPIO chip instead of a port, or null
    int push_pull = 0;                      // --gpio-drive=push-pull, else open-drain
    uint8_t idle = 0;                       // the idle byte: GPIO outputs are requested at its levels
    int listen = 0;                         // to listen: the status register too, GPIO lines as inputs
    int force = 0;                          // --force-port
    const char *spi = nullptr;              // --spi: an SPI controller's MOSI clocks whole frames, or null
    int spi_direct = 0;                     // --spi-polarity=direct: MOSI high is the line high
    const char *ftdi = nullptr;             // --ftdi: an FTDI chip's MPSSE ("": the one attached)
    int replay_realtime = 0;                // --replay-realtime: the replay plays by the clock, read by inportb
    int (*stop)(void) = nullptr;            // ends an open that takes long (a replay's check) when it says to
};

// Reaches the line as r asks, once per run, in the first of these ways that
// applies:
// - the recording stand-in writing r->trace_file, when it is not null;
// - the replay stand-in playing r->replay as the input (port_request.replay);
// - the SPI device r->spi (a path, or BUS.CS for /dev/spidevBUS.CS): frames
//   go out whole through port_frame, clocked by the controller at 100 kHz,
//   MOSI inverted to the line (high pulls it low) unless r->spi_direct;
// - the FTDI chip r->ftdi names ("": the one attached; BUS:DEV; a serial
//   number): frames go out whole through port_frame, clocked by its MPSSE
//   at 100 kHz on ADBUS1, high for idle;
// - the lines of r->gpio: every later write, to any address, drives line k
//   to bit k of the byte. Outputs are requested already at the levels of
//   r->idle, open-drain (pulled low, released high) unless r->push_pull;
//   with r->listen they are inputs with the pull-up bias;
// - ppdev, where the kernel knows a parallel port with r->addr among its
//   registers;
// - else (only where ppdev is not there) direct I/O, which is refused where
//   /proc/ioports says another driver owns the address, or cannot say
//   (unreadable, or every range hidden as 0000-0000), unless r->force. With
//   r->listen the status register is asked for too.
// A port held by another program, or a register that cannot be written, is
// refused. On failure writes a one-line reason (no line feed) into why and
// returns 0, having driven nothing; else returns 1. An open that r->stop
// ended returns 0 as well.
int port_open(const struct port_request *r, char *why, size_t why_len);

// --gpio: [CHIP:]LINE[,LINE...]. The chip is a path, a number, a name
// (gpiochip0) or a label; a line is an offset on its chip or a line's name,
// looked for on every chip when no chip is given. Line k carries data bit k.
constexpr int GPIO_MAX_LINES = 8;
struct gpio_want {
    char chip[128]; // "" when none was given
    char line[GPIO_MAX_LINES][32];
    int lines;
};
// Reads arg into s. Returns 1, or 0 with what is wrong in why (no line feed):
// nothing given, an empty line, more than GPIO_MAX_LINES lines, one twice.
int gpio_parse(const char *arg, struct gpio_want *s, char *why, size_t why_len);
// The offset a line's text gives, or -1 when it is a name.
int gpio_line_number(const char *text);

// A replay plays FILE[:WIRE], a Value Change Dump, into the port as its
// input: a read of any address returns the recorded wire's level (all bits
// high or low) at the time since the replay started; writes go nowhere.

// Returns 1 once a replay has played its last change.
int port_input_ended(void);

// 1 when the input comes as its changes, each with its time (port_edge),
// rather than as levels read (inportb): a replay read at once by its own
// timestamps, or a GPIO line listened to by the kernel's edge events.
int port_gives_edges(void);
// Where such an input starts: its time now, in nanoseconds on the clock its
// changes are stamped by, and its level (1 high).
void port_edge_start(uint64_t *t_ns, int *high);
// The input's next change before until_ns (UINT64_MAX: however long it
// takes), asleep while there is none: 1 with its time and the level after
// it; 0 when until_ns came first; -1 when the input is over (a replay's
// end), the line failed (port_error), or stop() said to end.
int port_edge(uint64_t until_ns, uint64_t *t_ns, int *high, int (*stop)(void));

// 1 when the line takes whole frames (port_frame) rather than timed writes:
// its own clock places every edge, and no real-time priority is needed.
int port_takes_frames(void);

// How late the end of a frame's transfer may be seen, beyond its length and
// a tenth of it, before the line's clock counts as slower than asked: the
// wake-up of the thread that waits for it. The sender sets it before each
// port_frame: a thread at real-time priority wakes within a millisecond, an
// ordinary one on a busy machine was seen 6 ms late.
constexpr uint32_t PORT_FRAME_SLACK_USEC = 10000;
constexpr uint32_t PORT_FRAME_SLACK_RAISED_USEC = 1000;
extern uint32_t port_frame_slack_usec;

// The idle line a frame's transfer can carry after the longest frame and a
// release gap (port_frame's idle_after_usec), in us; 0 on a line of timed
// writes.
uint32_t port_frame_idle_room_usec(void);

// Sends runs, the line's levels from a frame's first falling edge on, and
// then idle_after_usec of idle line, as one transfer; returns when it is out.
// Returns 1, or 0 with the reason (no line feed) when it came out other than
// asked (a clock faster than asked). A transfer that failed is port_error().
int port_frame(const struct line_run *runs, int n, uint32_t idle_after_usec, char *why, size_t why_len);

// A line with a clock of its own (SPI) measures the rate it really runs at,
// once, before the first key, on the idle line: 1, or 0 with the one-line
// reason when it is too far off to send by. Other lines: 1. Called with the
// priority raised (disable()), so that a late wake-up does not pass for a
// slow clock.
int port_measure(char *why, size_t why_len);

// Writes value to port; the byte stays on the outputs until the next write.
void outportb(uint16_t port, uint8_t value);

// Returns one fresh read of port.
uint8_t inportb(uint16_t port);

// Called where the line is idle and no edge is due soon; a back-end that
// buffers does its slow work here, never inside a frame.
void port_flush(void);

// Writes out what a recording holds so far, so that the file it is being
// written as (beside its name until port_close) is whole to here: the panel
// calls it at the end of every job. Other lines: nothing.
void port_sync(void);

// From port_defer() on, what the back-end records (a trace) is put in place
// at port_close() only once port_begin() has said that the run has started
// sending: a run refused before that leaves an old file as it was.
void port_defer(void);
void port_begin(void);

// Returns 1 once a write or read of the port has failed (a device that went
// away), with a one-line reason naming the line in why when why is not null;
// the failed access and every later one did nothing. Else 0.
int port_error(char *why, size_t why_len);

// Releases the port. Returns 1, or 0 with a one-line reason in why when what
// was recorded could not be written out.
int port_close(char *why, size_t why_len);

// --list: one line that pulvane could drive or read on this machine.
struct line_entry {
    char what[160];   // "parport0 at 0x378 (PCSPP,TRISTATE), held by lp"
    char option[128]; // the option that names it: "-p378", "--gpio=gpiochip0:17"
    char access[128]; // "yes", or why this user may not open it now and what would let them
};
// Whether this user may open path for reading and writing, as a run does:
// "yes", or why not and what would let them ("no: join group gpio").
void line_rights(const char *path, char *out, size_t len);

// The numbers N of the nodes named prefix + N under dir (spidevB.C as
// B * 1000 + C), in order; returns how many (at most max).
int node_numbers(const char *dir, const char *prefix, int *numbers, int max);

// Calls row for every line there is, in order: the parallel ports the kernel
// knows, parallel-port cards that no driver has taken, every line of every
// GPIO chip, the SPI devices. Opens nothing for writing and drives nothing.
// Returns how many there were.
int port_list(void (*row)(const struct line_entry *e, void *arg), void *arg);
