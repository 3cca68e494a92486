// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: options start with - or /, their letter is followed by
// the value in the same argument, and a later option overrides an earlier one.
#include "sender/scan.h"
#include "keys/encoding.h"
#include "keys/pckeys.h"
#include "sender/x1key.h"
#include "port/port.h"

#include <cctype>
#include <cstdio>
#include <cstring>

void settings_init(struct settings *st)
{
    memset(st, 0, sizeof *st);
    st->ctrl_code = 0xBF;
    st->key_code = -1;
    st->port = 0x378;
    st->level_hi = 1;
    st->level_lo = 0;
    st->encoding = ENCODING_RAW;
    st->pause_ms = 100;
    st->line_pause_ms = 0;
    st->max_late_usec = X1KEY_MAX_LATE_USEC;
    st->listen_bit = 6;
    st->from_line = 1;
    st->repeat_delay_ms = 600;
    st->repeat_period_ms = 80;
    st->serve_port = SERVE_PORT;
}

// A value as a message quotes it: at most 40 bytes, a control byte as \xNN,
// so that the message stays one line whatever the argument holds.
static const char *shown(const char *value, char *buf, size_t len)
{
    size_t n = 0;
    for (const char *p = value; *p && p - value < 40 && n + 5 < len; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7F)
            n += (size_t)snprintf(buf + n, len - n, "\\x%02X", c);
        else
            buf[n++] = (char)c;
    }
    buf[n] = '\0';
    return buf;
}

// --name=N with N decimal, from lo to hi: stores it in *v and returns 1, or
// says what is wrong in st->bad and returns 0.
static int scan_decimal(const char *option, const char *value, uint32_t lo, uint32_t hi, const char *unit,
                        uint32_t *v, struct settings *st)
{
    uint32_t n = 0;
    const char *p = value;
    while (*p >= '0' && *p <= '9' && n <= hi)
        n = n * 10 + (uint32_t)(*p++ - '0');
    if (p == value || *p != '\0' || n < lo || n > hi) {
        char q[168];
        snprintf(st->bad, sizeof st->bad, "Bad value '%s' for --%s: give %u to %u (%s)", shown(value, q, sizeof q),
                 option, (unsigned)lo, (unsigned)hi, unit);
        return 0;
    }
    *v = n;
    return 1;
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

// The long options, each with what it takes and the function that reads it.
// A reader returns 1, or 0 with what is wrong in st->bad. v is the text after
// '=', or null where the option came without one.
enum takes { FLAG, VALUE, NONEMPTY, OPTIONAL };

static void as_key_zero(struct settings *st)
{
    // A mode that sends no given key needs none on the command line.
    if (st->key_code == -1)
        st->key_code = 0;
}

static int choose(const char *option, const char *v, const char *const names[], const int values[], int n,
                  const char *give, int *out, struct settings *st)
{
    for (int i = 0; i < n; i++)
        if (strcmp(v, names[i]) == 0) {
            *out = values[i];
            return 1;
        }
    char q[168];
    snprintf(st->bad, sizeof st->bad, "Bad value '%s' for --%s: give %s", shown(v, q, sizeof q), option, give);
    return 0;
}

static int take_trace(const char *v, struct settings *st)
{
    st->trace_file = v;
    return 1;
}

static int take_force_port(const char *, struct settings *st)
{
    st->force_port = 1;
    return 1;
}

static int take_keyboard(const char *, struct settings *st)
{
    st->keyboard = 1;
    as_key_zero(st);
    return 1;
}

static int take_listen(const char *v, struct settings *st)
{
    uint32_t bit = 6;
    if (v && !scan_decimal("listen", v, 3, 7, "status bit", &bit, st))
        return 0;
    st->listen = 1;
    st->listen_bit = (int)bit;
    as_key_zero(st);
    return 1;
}

static int take_listen_count(const char *v, struct settings *st)
{
    return scan_decimal("listen-count", v, 1, 1000000, "frames", &st->listen_count, st);
}

static int take_replay(const char *v, struct settings *st)
{
    if (!*v) {
        snprintf(st->bad, sizeof st->bad, "Bad value '' for --replay: give FILE or FILE:WIRE");
        return 0;
    }
    st->replay = v;
    return 1;
}

static int take_quiet(const char *, struct settings *st)
{
    st->quiet = 1;
    return 1;
}

static int take_check(const char *, struct settings *st)
{
    st->check = 1;
    return 1;
}

static int take_release(const char *, struct settings *st)
{
    st->release = 1;
    return 1;
}

static int take_encoding(const char *v, struct settings *st)
{
    static const char *const names[] = { "raw", "utf-8", "utf8", "shift-jis", "sjis" };
    static const int values[] = { ENCODING_RAW, ENCODING_UTF8, ENCODING_UTF8, ENCODING_SJIS, ENCODING_SJIS };
    st->encoding_given = 1;
    return choose("encoding", v, names, values, 5, "raw, utf-8 or shift-jis", &st->encoding, st);
}

static int take_evdev(const char *v, struct settings *st)
{
    st->evdev = v ? v : "";
    as_key_zero(st);
    return 1;
}

// --repeat=DELAY,PERIOD in ms, or 0 for none.
static int take_repeat(const char *v, struct settings *st)
{
    st->repeat_given = 1;
    if (strcmp(v, "0") == 0) {
        st->repeat_delay_ms = 0;
        return 1;
    }
    char delay[16], q[168];
    const char *comma = strchr(v, ',');
    size_t len = comma ? (size_t)(comma - v) : 0;
    if (!comma || len >= sizeof delay) {
        snprintf(st->bad, sizeof st->bad, "Bad value '%s' for --repeat: give DELAY,PERIOD in ms, or 0",
                 shown(v, q, sizeof q));
        return 0;
    }
    memcpy(delay, v, len);
    delay[len] = '\0';
    return scan_decimal("repeat", delay, 1, 10000, "ms for the delay", &st->repeat_delay_ms, st) &&
           scan_decimal("repeat", comma + 1, 1, 10000, "ms for the period", &st->repeat_period_ms, st);
}

static int take_turbo(const char *, struct settings *st)
{
    st->turbo = 1;
    return 1;
}

static int take_game(const char *, struct settings *st)
{
    st->game = 1;
    return 1;
}

static int take_uinput(const char *, struct settings *st)
{
    st->uinput = 1;
    as_key_zero(st);
    return 1;
}

// --serve[=[ADDR:]PORT]: ADDR a numeric IPv4 address, or an IPv6 one in
// brackets; PORT 0 lets the kernel pick one.
static int take_serve(const char *v, struct settings *st)
{
    st->serve = 1;
    as_key_zero(st);
    if (!v)
        return 1;
    char q[168];
    const char *port = v;
    const char *colon = strrchr(v, ':');
    if (colon) {
        const char *a = v, *end = colon;
        if (a[0] == '[' && end > a && end[-1] == ']') {
            a++;
            end--;
        }
        size_t len = (size_t)(end - a);
        if (len == 0 || len >= sizeof st->serve_addr) {
            snprintf(st->bad, sizeof st->bad, "Bad value '%s' for --serve: give [ADDR:]PORT, as 127.0.0.1:8686",
                     shown(v, q, sizeof q));
            return 0;
        }
        memcpy(st->serve_addr, a, len);
        st->serve_addr[len] = '\0';
        port = colon + 1;
    }
    return scan_decimal("serve", port, 0, 65535, "port", &st->serve_port, st);
}

static int take_serve_token(const char *v, struct settings *st)
{
    st->serve_token = v;
    return 1;
}

static int take_layout(const char *v, struct settings *st)
{
    static const char *const names[] = { "us", "jp" };
    static const int values[] = { LAYOUT_US, LAYOUT_JP };
    st->layout_given = 1;
    return choose("layout", v, names, values, 2, "us or jp", &st->layout, st);
}

static int take_from_line(const char *v, struct settings *st)
{
    st->from_line_given = 1;
    return scan_decimal("from-line", v, 1, 1000000, "line", &st->from_line, st);
}

static int take_replay_realtime(const char *, struct settings *st)
{
    st->replay_realtime = 1;
    return 1;
}

static int take_gpio(const char *v, struct settings *st)
{
    char what[160], q[168];
    if (!gpio_parse(v, &st->gpio_lines, what, sizeof what)) {
        snprintf(st->bad, sizeof st->bad, "Bad value '%s' for --gpio: %s", shown(v, q, sizeof q), what);
        return 0;
    }
    st->gpio = v;
    return 1;
}

static int take_gpio_drive(const char *v, struct settings *st)
{
    static const char *const names[] = { "open-drain", "push-pull" };
    static const int values[] = { 0, 1 };
    return choose("gpio-drive", v, names, values, 2, "open-drain or push-pull", &st->gpio_push_pull, st);
}

static int take_pause(const char *v, struct settings *st)
{
    st->pause_given = 1;
    return scan_decimal("pause", v, 1, 10000, "ms", &st->pause_ms, st);
}

static int take_line_pause(const char *v, struct settings *st)
{
    return scan_decimal("line-pause", v, 0, 10000, "ms", &st->line_pause_ms, st);
}

static int take_max_late(const char *v, struct settings *st)
{
    return scan_decimal("max-late", v, 1, 500, "us", &st->max_late_usec, st);
}

static int take_spi(const char *v, struct settings *st)
{
    st->spi = v;
    return 1;
}

static int take_ftdi(const char *v, struct settings *st)
{
    st->ftdi = v ? v : "";
    return 1;
}

static int take_spi_polarity(const char *v, struct settings *st)
{
    static const char *const names[] = { "inverted", "direct" };
    static const int values[] = { 0, 1 };
    st->spi_polarity_given = 1;
    return choose("spi-polarity", v, names, values, 2, "inverted or direct", &st->spi_direct, st);
}

// -c and --key: KEY[,ATTR] in hexadecimal. 0 when the value holds no number.
static int take_key_value(const char *v, struct settings *st)
{
    int32_t vals[2] = { st->key_code, st->ctrl_code };
    if (scan_hex(v, vals, 2) <= 0)
        return 0;
    st->key_code = vals[0];
    st->ctrl_code = vals[1];
    st->key_given = 1;
    return 1;
}

// -f and --file. A name that does not fit is refused, never cut: a cut name
// could open another file.
static void take_file_name(const char *v, struct settings *st)
{
    if (strlen(v) < sizeof st->file_name) {
        strcpy(st->file_name, v);
        st->long_name = nullptr;
    } else {
        st->long_name = v;
    }
    st->text = nullptr;
    st->key_code = 0;
    st->file_given = 1;
    st->name_given = 1;
}

// -p and --port: PORT[,IDLE[,PULSE]] in hexadecimal. 0 when it holds no number.
static int take_port_value(const char *v, struct settings *st)
{
    int32_t vals[3] = { st->port, st->level_hi, st->level_lo };
    if (scan_hex(v, vals, 3) <= 0)
        return 0;
    st->port = vals[0];
    st->level_hi = vals[1];
    st->level_lo = vals[2];
    st->port_given = 1;
    return 1;
}

static int bad_hex(const char *option, const char *v, const char *give, struct settings *st)
{
    char q[168];
    snprintf(st->bad, sizeof st->bad, "Bad value '%s' for --%s: give %s", shown(v, q, sizeof q), option, give);
    return 0;
}

// The long forms are strict where -c and -p keep the old scan: up to max
// numbers, each hexadecimal digits after an optional sign and 0x, with a
// comma between and nothing after the last.
static int whole_hex_list(const char *s, int max)
{
    for (int n = 1; n <= max; n++) {
        while (isspace((unsigned char)*s))
            s++;
        if (*s == '-' || *s == '+')
            s++;
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
            s += 2;
        if (hex_digit(*s) < 0)
            return 0;
        while (hex_digit(*s) >= 0)
            s++;
        if (*s == '\0')
            return 1;
        if (*s++ != ',')
            return 0;
    }
    return 0;
}

static int take_key(const char *v, struct settings *st)
{
    return (whole_hex_list(v, 2) && take_key_value(v, st)) ||
           bad_hex("key", v, "KEY[,ATTR] in hexadecimal, as 41 or 41,bf", st);
}

static int take_file(const char *v, struct settings *st)
{
    take_file_name(v, st);
    return 1;
}

static int take_port(const char *v, struct settings *st)
{
    return (whole_hex_list(v, 3) && take_port_value(v, st)) || bad_hex("port", v, "PORT[,IDLE[,PULSE]] in hexadecimal, as 378 or 378,1,0", st);
}

// --text: the string typed as a key file would be, its \n (or \r) a RETURN
// and \\ a backslash.
static int take_text(const char *v, struct settings *st)
{
    size_t n = 0;
    for (const char *p = v; *p; p++) {
        char c = *p;
        if (c == '\\' && (p[1] == 'n' || p[1] == 'r' || p[1] == '\\')) {
            c = *++p == '\\' ? '\\' : '\n';
        }
        if (n == sizeof st->text_bytes) {
            snprintf(st->bad, sizeof st->bad, "--text is longer than %zu bytes: put it in a file and give -f",
                     sizeof st->text_bytes);
            return 0;
        }
        st->text_bytes[n++] = c;
    }
    st->text = st->text_bytes;
    st->text_len = n;
    st->text_given = 1;
    st->file_name[0] = '\0';
    st->long_name = nullptr;
    st->key_code = 0;
    st->file_given = 1;
    return 1;
}

static const struct long_option {
    const char *name;
    enum takes takes;
    int (*take)(const char *v, struct settings *st);
    const char *shape; // the value, as a message names it
    const char *noun = nullptr; // an optional value, as a message names it
} long_options[] = {
    { "key", NONEMPTY, take_key, "KEY[,ATTR]" },
    { "file", NONEMPTY, take_file, "FILE" },
    { "port", NONEMPTY, take_port, "PORT[,IDLE[,PULSE]]" },
    { "text", VALUE, take_text, "STRING" },
    { "trace", NONEMPTY, take_trace, "FILE" },
    { "force-port", FLAG, take_force_port, "" },
    { "keyboard", FLAG, take_keyboard, "" },
    { "listen", OPTIONAL, take_listen, "BIT", "status bit" },
    { "listen-count", VALUE, take_listen_count, "N" },
    { "replay", VALUE, take_replay, "FILE[:WIRE]" },
    { "release", FLAG, take_release, "" },
    { "check", FLAG, take_check, "" },
    { "quiet", FLAG, take_quiet, "" },
    { "encoding", VALUE, take_encoding, "raw|utf-8|shift-jis" },
    { "from-line", VALUE, take_from_line, "N" },
    { "evdev", OPTIONAL, take_evdev, "DEVICE", "device" },
    { "repeat", VALUE, take_repeat, "DELAY,PERIOD" },
    { "turbo", FLAG, take_turbo, "" },
    { "game", FLAG, take_game, "" },
    { "uinput", FLAG, take_uinput, "" },
    { "serve", OPTIONAL, take_serve, "[ADDR:]PORT", "address" },
    { "serve-token", NONEMPTY, take_serve_token, "FILE" },
    { "layout", VALUE, take_layout, "us|jp" },
    { "replay-realtime", FLAG, take_replay_realtime, "" },
    { "gpio", VALUE, take_gpio, "[CHIP:]LINE[,LINE...]" },
    { "gpio-drive", VALUE, take_gpio_drive, "open-drain|push-pull" },
    { "pause", VALUE, take_pause, "MS" },
    { "line-pause", VALUE, take_line_pause, "MS" },
    { "max-late", VALUE, take_max_late, "US" },
    { "spi", NONEMPTY, take_spi, "DEV" },
    { "ftdi", OPTIONAL, take_ftdi, "WHICH", "device" },
    { "spi-polarity", VALUE, take_spi_polarity, "inverted|direct" },
};

static enum scan_result needs_value(const struct long_option *o, struct settings *st)
{
    snprintf(st->bad, sizeof st->bad, "--%s needs a value: give --%s=%s or --%s %s", o->name, o->name, o->shape,
             o->name, o->shape);
    return SCAN_BAD;
}

// Reads one long option a (after its "--"), its value after '=' or, for an
// option that needs one, in next (null when there is none; *used says it was
// taken): SCAN_RUN once taken, SCAN_BAD for a bad or missing value,
// SCAN_USAGE for an option that is not one.
static enum scan_result scan_long(const char *a, const char *next, int *used, struct settings *st)
{
    *used = 0;
    for (const auto &o : long_options) {
        size_t len = strlen(o.name);
        if (strncmp(a, o.name, len) != 0 || (a[len] != '=' && a[len] != '\0'))
            continue; // not this one, or another that begins so
        const char *v = a[len] == '=' ? a + len + 1 : nullptr;
        if (!v && (o.takes == VALUE || o.takes == NONEMPTY)) {
            // As GNU tools take it: the next argument, unless it is an option.
            if (!next || (next[0] == '-' && next[1] != '\0'))
                return needs_value(&o, st);
            v = next;
            *used = 1;
        }
        // An optional value can only follow '=', as in GNU tools: a word
        // after a blank would be skipped without a word, and a bare --evdev
        // grab every keyboard.
        if (!v && o.takes == OPTIONAL && next && next[0] != '-' && next[0] != '/') {
            char q[168];
            snprintf(st->bad, sizeof st->bad, "--%s takes its %s after '=': --%s=%s", o.name, o.noun, o.name,
                     shown(next, q, sizeof q));
            return SCAN_BAD;
        }
        if (v && !*v && o.takes == NONEMPTY)
            return needs_value(&o, st);
        bool fits = o.takes == FLAG ? !v : o.takes == OPTIONAL ? true : o.takes == VALUE || *v;
        if (!fits)
            return SCAN_USAGE;
        return o.take(v, st) ? SCAN_RUN : SCAN_BAD;
    }
    return SCAN_USAGE;
}

// Whether a (after its "--") names a long option, with or without a value.
static int known_long(const char *a)
{
    for (const auto &o : long_options) {
        size_t len = strlen(o.name);
        if (strncmp(a, o.name, len) == 0 && (a[len] == '=' || a[len] == '\0'))
            return 1;
    }
    return 0;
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
            if (strcmp(a, "--list") == 0)
                return SCAN_LIST;
            int used;
            enum scan_result r = scan_long(a + 2, i + 1 < argc ? argv[i + 1] : nullptr, &used, st);
            if (r == SCAN_USAGE && !known_long(a + 2))
                st->unknown = a;
            if (r != SCAN_RUN)
                return r;
            i += used;
            continue;
        }
        const char *value = a + 2;
        switch (a[1]) {
        case 'c':
            if (!take_key_value(value, st))
                return SCAN_USAGE;
            break;
        case 'f':
            take_file_name(value, st);
            break;
        case 'p':
            if (!take_port_value(value, st))
                return SCAN_USAGE;
            break;
        default:
            st->unknown = a;
            return SCAN_USAGE;
        }
    }
    return st->key_code == -1 ? SCAN_USAGE : SCAN_RUN;
}

// An option the combination checks look for: whether it was given, and its
// name as a message gives it.
struct given_option {
    int given;
    const char *name;
};

// The name of the first of the n options that was given, or null.
static const char *first_given(const struct given_option *options, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (options[i].given)
            return options[i].name;
    return nullptr;
}

// What a listener cannot be given with it.
static int listen_check(const struct settings *st, char *why, size_t why_len)
{
    // A listener sends nothing, so nothing that says what to send or how.
    const struct given_option sends[] = {
        { st->key_given, "-c" },        { st->file_given && !st->text, "-f" }, { st->text != nullptr, "--text" },
        { st->keyboard, "--keyboard" }, { st->release, "--release" },          { st->quiet, "--quiet" },
        { st->from_line_given, "--from-line" }, { st->encoding_given, "--encoding" },
    };
    // A trace records what is sent and has nothing to read.
    if (st->trace_file) {
        snprintf(why, why_len,
                 "--listen reads a line and --trace records one that is sent: give --replay=FILE to decode a trace");
        return 0;
    }
    if (const char *o = first_given(sends, sizeof sends / sizeof sends[0])) {
        snprintf(why, why_len, "--listen and %s cannot be given together: --listen sends nothing; leave %s out", o,
                 o);
        return 0;
    }
    if (st->replay_realtime && !st->replay) {
        snprintf(why, why_len, "--replay-realtime says how --replay plays: give --replay=FILE too");
        return 0;
    }
    if (st->replay && st->gpio) {
        snprintf(why, why_len,
                 "--replay and --gpio cannot be given together: the recording is the input in place of the line");
        return 0;
    }
    if (st->gpio && st->gpio_lines.lines > 1) {
        snprintf(why, why_len,
                 "--listen and --gpio with %d lines cannot be given together: --listen reads one line; give --gpio one",
                 st->gpio_lines.lines);
        return 0;
    }
    return 1;
}

// What only a listener can be given, and what a sender cannot have twice.
static int send_check(const struct settings *st, char *why, size_t why_len)
{
    if (st->replay) {
        snprintf(why, why_len,
                 "--replay plays a recording into the port's input, which only --listen reads: give --listen too");
        return 0;
    }
    if (st->listen_count) {
        snprintf(why, why_len, "--listen-count counts the frames --listen reads: give --listen too");
        return 0;
    }
    if (st->replay_realtime) {
        snprintf(why, why_len, "--replay-realtime says how --replay plays: give --listen and --replay too");
        return 0;
    }
    if (st->from_line_given && !st->file_given) {
        snprintf(why, why_len, "--from-line says where a listing starts: give -fFILE, --file FILE or --text too");
        return 0;
    }
    // How a listing's bytes are read means nothing where none is sent.
    if (st->encoding_given && !st->file_given && !st->serve) {
        snprintf(why, why_len,
                 "--encoding says how a listing's bytes are read, and none is given: give -fFILE, --file FILE or "
                 "--text too, or leave --encoding out");
        return 0;
    }
    if (st->keyboard && st->file_given) {
        const char *other = st->text ? "--text" : "-f";
        snprintf(why, why_len, "--keyboard and %s cannot be given together: --keyboard sends what is typed, %s %s; "
                               "give one",
                 other, other, st->text ? "a string's keys" : "a file's keys");
        return 0;
    }
    return 1;
}

// The idle and pulse bytes must differ where the line is.
static int levels_check(const struct settings *st, char *why, size_t why_len)
{
    // Only the low byte of each reaches the port.
    uint8_t hi = (uint8_t)st->level_hi, lo = (uint8_t)st->level_lo;
    // Frames that change no line would all be reported as sent.
    if (hi == lo) {
        snprintf(why, why_len,
                 "Idle byte 0x%02X and pulse byte 0x%02X are the same: no line would change; give -p two different "
                 "bytes",
                 hi, lo);
        return 0;
    }
    // Bits that no GPIO line carries change nothing either.
    unsigned carried = (1u << st->gpio_lines.lines) - 1;
    if (st->gpio && ((unsigned)(hi ^ lo) & carried) == 0) {
        char bits[16];
        snprintf(bits, sizeof bits, st->gpio_lines.lines > 1 ? "bits 0 to %d" : "bit 0", st->gpio_lines.lines - 1);
        snprintf(why, why_len,
                 "Idle byte 0x%02X and pulse byte 0x%02X differ in no bit that a --gpio line carries (%s); give "
                 "-p bytes that differ there",
                 hi, lo, bits);
        return 0;
    }
    return 1;
}

// A line that clocks whole frames (--spi, --ftdi) is the one way the keys
// leave, and only sends: "SPI" or "FTDI" in the words.
static int frame_line_check(const char *option, const char *kind, const struct settings *st,
                            const struct given_option *others, size_t n, char *why, size_t why_len)
{
    if (st->listen) {
        snprintf(why, why_len, "%s and --listen cannot be given together: an %s line only sends", option, kind);
        return 0;
    }
    if (const char *o = first_given(others, n)) {
        snprintf(why, why_len, "%s and %s cannot be given together: each says how the keys leave; give one", option, o);
        return 0;
    }
    return 1;
}

static int spi_check(const struct settings *st, char *why, size_t why_len)
{
    const struct given_option others[] = {
        { st->port_given, "-p" }, { st->gpio != nullptr, "--gpio" }, { st->trace_file != nullptr, "--trace" },
    };
    if (!st->spi) {
        if (st->spi_polarity_given) {
            snprintf(why, why_len, "--spi-polarity says how the --spi line is wired: give --spi too");
            return 0;
        }
        return 1;
    }
    return frame_line_check("--spi", "SPI", st, others, sizeof others / sizeof others[0], why, why_len);
}

static int ftdi_check(const struct settings *st, char *why, size_t why_len)
{
    const struct given_option others[] = {
        { st->port_given, "-p" }, { st->gpio != nullptr, "--gpio" }, { st->trace_file != nullptr, "--trace" },
        { st->spi != nullptr, "--spi" },
    };
    return !st->ftdi || frame_line_check("--ftdi", "FTDI", st, others, sizeof others / sizeof others[0], why, why_len);
}

// A real keyboard's session is the one source of keys; its own options need it.
static int evdev_check(const struct settings *st, char *why, size_t why_len)
{
    const struct given_option own[] = {
        { st->turbo, "--turbo" },
        { st->game, "--game" },
        { st->layout_given && !st->uinput, "--layout" },
        { st->repeat_given, "--repeat" },
    };
    const struct given_option others[] = {
        { st->key_given, "-c" },          { st->file_given && !st->text, "-f" },
        { st->text != nullptr, "--text" }, { st->keyboard, "--keyboard" },
        { st->release, "--release" },     { st->check, "--check" },
        { st->encoding_given, "--encoding" },
    };
    if (!st->evdev) {
        const char *o = first_given(own, sizeof own / sizeof own[0]);
        if (o && !st->serve) {
            snprintf(why, why_len, "%s says how --evdev sends a keyboard's keys: give --evdev too", o);
            return 0;
        }
        return 1;
    }
    if (st->listen) {
        snprintf(why, why_len, "--evdev and --listen cannot be given together: --listen sends nothing");
        return 0;
    }
    if (const char *o = first_given(others, sizeof others / sizeof others[0])) {
        snprintf(why, why_len, "--evdev and %s cannot be given together: --evdev sends what the keyboard types; "
                               "leave %s out",
                 o, o);
        return 0;
    }
    return 1;
}

// --check reads a listing, and only that.
static int check_check(const struct settings *st, char *why, size_t why_len)
{
    if (st->check && (!st->file_given || st->keyboard || st->listen)) {
        snprintf(why, why_len, "--check reads a listing and sends nothing: give it -fFILE, --file FILE or --text, alone");
        return 0;
    }
    return 1;
}

// Each source of keys and each way out of them, once.
static int source_check(const struct settings *st, char *why, size_t why_len)
{
    if (st->text_given && st->name_given) {
        snprintf(why, why_len, "--text and -f cannot be given together: each gives the keys to send; give one");
        return 0;
    }
    if (st->gpio && st->trace_file) {
        snprintf(why, why_len,
                 "--gpio and --trace cannot be given together: --trace records the line instead of driving one; "
                 "give one");
        return 0;
    }
    return 1;
}

// --uinput types what an X1 keyboard's line brings on this PC: it sends
// nothing, and needs --listen to read the line.
static int uinput_check(const struct settings *st, char *why, size_t why_len)
{
    const struct given_option sends[] = {
        { st->key_given, "-c" },      { st->name_given, "-f" },          { st->text_given, "--text" },
        { st->keyboard, "--keyboard" }, { st->evdev != nullptr, "--evdev" },
        { st->serve, "--serve" },
    };
    if (!st->uinput)
        return 1;
    if (const char *o = first_given(sends, sizeof sends / sizeof sends[0])) {
        snprintf(why, why_len,
                 "--uinput and %s cannot be given together: --uinput types an X1 keyboard's frames on this PC and "
                 "sends nothing; leave %s out",
                 o, o);
        return 0;
    }
    if (!st->listen) {
        snprintf(why, why_len, "--uinput makes a keyboard of the frames --listen reads: give --listen too");
        return 0;
    }
    return 1;
}

// --serve is given its keys by the page: nothing else says what to send.
static int serve_check(const struct settings *st, char *why, size_t why_len)
{
    const struct given_option others[] = {
        { st->key_given, "-c" },          { st->name_given, "-f" },      { st->text_given, "--text" },
        { st->keyboard, "--keyboard" },   { st->evdev != nullptr, "--evdev" }, { st->listen, "--listen" },
        { st->check, "--check" },         { st->from_line_given, "--from-line" },
    };
    if (!st->serve) {
        if (st->serve_token) {
            snprintf(why, why_len, "--serve-token says where --serve keeps its token: give --serve too");
            return 0;
        }
        return 1;
    }
    if (const char *o = first_given(others, sizeof others / sizeof others[0])) {
        snprintf(why, why_len,
                 "--serve and %s cannot be given together: --serve sends what its page is given; leave %s out", o, o);
        return 0;
    }
    return 1;
}

int settings_check(const struct settings *st, char *why, size_t why_len)
{
    if (!source_check(st, why, why_len) || !uinput_check(st, why, why_len) || !serve_check(st, why, why_len))
        return 0;
    if (!check_check(st, why, why_len))
        return 0;
    if (!spi_check(st, why, why_len) || !ftdi_check(st, why, why_len) || !evdev_check(st, why, why_len))
        return 0;
    if (!(st->listen ? listen_check(st, why, why_len) : send_check(st, why, why_len)))
        return 0;
    return levels_check(st, why, why_len);
}
