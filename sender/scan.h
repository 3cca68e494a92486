// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: the options read into the run's settings.
#pragma once

#include "port/port.h"

#include <cstddef>
#include <cstdint>

// The port --serve listens on unless it names one.
constexpr uint32_t SERVE_PORT = 8686;

// What the command line asks for.
// SCAN_BAD: a long option's value is wrong; settings.bad says which and why.
// SCAN_LIST: --list, the lines this machine offers.
enum scan_result { SCAN_RUN, SCAN_USAGE, SCAN_HELP, SCAN_VERSION, SCAN_BAD, SCAN_LIST };

struct settings {
    int32_t ctrl_code;
    int32_t key_code; // -1: no key given
    int key_given;    // a -c was given
    int file_given;   // a -f or a --text was given
    int name_given;   // a -f (or --file) was given
    int text_given;   // a --text was given
    char file_name[128];
    const char *text;       // --text: the keys of this string, as a key file's, or null
    char text_bytes[4096];  // where --text's string is kept, its escapes read
    size_t text_len;
    const char *text_name;  // what messages call the text (null: --text)
    const char *long_name; // a -f name that does not fit file_name
    int32_t port;
    int port_given;   // a -p was given
    int32_t level_hi;
    int32_t level_lo;
    const char *trace_file; // --trace: record instead of driving a port
    int force_port;         // --force-port: direct I/O where another driver is
    int encoding;           // --encoding: enum encoding of the key file
    uint32_t pause_ms;      // --pause: the rest after every key
    uint32_t line_pause_ms; // --line-pause: added after a carriage return
    uint32_t max_late_usec; // --max-late: the latest an edge may be for OK
    const char *gpio;       // --gpio: lines of a GPIO chip instead of a port
    struct gpio_want gpio_lines; // what --gpio asks for, read
    int gpio_push_pull;     // --gpio-drive=push-pull (else open-drain)
    int keyboard;           // --keyboard: the terminal's keys, typed live
    const char *evdev;      // --evdev[=DEVICE]: a real keyboard's keys ("": every keyboard), or null
    uint32_t repeat_delay_ms;  // --repeat: a held key's first repeat (0: none)
    uint32_t repeat_period_ms; // and the repeats after it
    int turbo;              // --turbo: a code-0x00 frame when a modifier changes
    int game;               // --game: X1turbo game frames too
    int uinput;             // --uinput: the frames listened to, typed on this PC
    int layout;             // --layout: enum pc_layout of the PC's keyboard
    int layout_given;       // a --layout was given
    int repeat_given;       // a --repeat was given
    int pause_given;        // a --pause was given
    int encoding_given;     // an --encoding was given
    int release;            // --release: a release frame after each key
    int listen;             // --listen: read frames instead of sending
    int listen_bit;         // --listen=BIT: the status bit (default 6, ACK)
    uint32_t listen_count;  // --listen-count: frames to read (0: no limit)
    const char *replay;     // --replay=FILE[:WIRE]: a recording as the input
    uint32_t from_line;     // --from-line: the listing's first line to send (1: all)
    int from_line_given;    // a --from-line was given
    int replay_realtime;    // --replay-realtime: play the recording by the clock
    int check;              // --check: read the listing, send nothing
    int quiet;              // --quiet: only NG report lines
    const char *spi;        // --spi: an SPI controller's MOSI clocks whole frames
    const char *ftdi;       // --ftdi: an FTDI chip's MPSSE does ("": the one attached)
    int spi_direct;         // --spi-polarity=direct (else inverted)
    int spi_polarity_given; // a --spi-polarity was given
    int serve;              // --serve: the front panel in a browser
    char serve_addr[48];    // the address it listens on ("": every one)
    uint32_t serve_port;    // and its port (0: one the kernel picks)
    const char *serve_token; // --serve-token: the file that keeps the token across starts, or null
    char bad[400];          // with SCAN_BAD: the line that says what is wrong
    const char *unknown;    // with SCAN_USAGE: the argument that is no option, or null
};

// Gives the settings their initial values: key 0xBF/-1, port 0x378, levels 1
// and 0, raw bytes, 100 ms after each key, 100 us late at most.
void settings_init(struct settings *st);

// Reads up to count comma-separated hexadecimal numbers from s into vals, as a
// scan with "%x,%x..." does. Returns how many were converted; the others keep
// their values.
int scan_hex(const char *s, int32_t *vals, int count);

// Reads the arguments into st, stopping at the first bad option.
enum scan_result scan_args(int argc, char **argv, struct settings *st);

// Checks that the options asked for can mean something together. Returns 1,
// or 0 with the one line (no line feed) that names the two that cannot.
int settings_check(const struct settings *st, char *why, size_t why_len);
