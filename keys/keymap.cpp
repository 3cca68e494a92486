// SPDX-License-Identifier: GPL-2.0-or-later
// Attribute bits (active low): bit 7 TEN, bit 1 SHIFT, bit 0 CTRL. A plain
// key has the attribute of -c; a cursor, function or edit key clears TEN, F6
// to F10 clear SHIFT too (they are SHIFT+F1 to F5), Ctrl+letter clears CTRL.
#include "keys/keymap.h"
#include "keys/encoding.h"

#include <cstdio>
#include <cstring>

static const uint8_t TEN = 0x80, SHIFT = 0x02, CTRL = 0x01;

void keymap_init(struct key_decoder *d, uint8_t attr)
{
    memset(d, 0, sizeof *d);
    d->attr = attr;
}

int keymap_pending(const struct key_decoder *d)
{
    return d->npending > 0;
}

static int key(const struct key_decoder *d, uint8_t clear, uint8_t code, struct key_event *out)
{
    out->kind = KEY_SEND;
    out->ctrl = (uint8_t)(d->attr & ~clear);
    out->code = code;
    out->text[0] = '\0';
    return 1;
}

// A note for what has no X1 key: the bytes of a sequence, or a code point.
static int ignored(const uint8_t *bytes, size_t n, struct key_event *out)
{
    out->kind = KEY_IGNORED;
    out->ctrl = out->code = 0;
    size_t used = 0;
    out->text[0] = '\0';
    for (size_t i = 0; i < n && used + 6 < sizeof out->text; i++) {
        uint8_t b = bytes[i];
        int w = b == 0x1B                 ? snprintf(out->text + used, sizeof out->text - used, "ESC")
                : b > 0x20 && b < 0x7F    ? snprintf(out->text + used, sizeof out->text - used, "%s%c",
                                                     i > 0 && bytes[i - 1] == 0x1B ? " " : "", b)
                                          : snprintf(out->text + used, sizeof out->text - used, " 0x%02X", b);
        used += (size_t)w;
    }
    return 1;
}

static int ignored_cp(uint32_t cp, struct key_event *out)
{
    out->kind = KEY_IGNORED;
    out->ctrl = out->code = 0;
    snprintf(out->text, sizeof out->text, "U+%04X", (unsigned)cp);
    return 1;
}

// A single byte that is not part of a sequence.
static int plain(struct key_decoder *d, uint8_t b, struct key_event *out)
{
    switch (b) {
    case 0x1D: // Ctrl-]: no X1 key, the way out
        out->kind = KEY_END;
        out->ctrl = out->code = 0;
        out->text[0] = '\0';
        return 1;
    case 0x0D: // RETURN
    case 0x09: // TAB
    case 0x1B: // ESC
        return key(d, 0, b, out);
    case 0x7F: // Backspace: the X1's DEL (it has no separate back-space key)
    case 0x08:
        return key(d, TEN, 0x08, out);
    default:
        break;
    }
    if (b >= 0x01 && b <= 0x1A) // Ctrl+A to Ctrl+Z, Ctrl-C among them
        return key(d, CTRL, b, out);
    if (b >= 0x20 && b <= 0x7E)
        return key(d, 0, b, out);
    return ignored(&b, 1, out);
}

// A complete CSI (ESC [ params final) or SS3 (ESC O final) sequence.
static int sequence(struct key_decoder *d, const uint8_t *s, size_t n, struct key_event *out)
{
    uint8_t intro = s[1], final = s[n - 1];
    // The first number and the modifier after ';' (1 none, 2 Shift, ...).
    unsigned num = 0, mod = 1;
    size_t i = 2;
    for (; i < n - 1 && s[i] >= '0' && s[i] <= '9'; i++)
        num = num * 10 + (unsigned)(s[i] - '0');
    if (i < n - 1 && s[i] == ';') {
        mod = 0;
        for (i++; i < n - 1 && s[i] >= '0' && s[i] <= '9'; i++)
            mod = mod * 10 + (unsigned)(s[i] - '0');
    }
    bool plain_params = i == n - 1;
    bool shift = mod == 2 || mod == 4 || mod == 6 || mod == 8;
    if (plain_params && (intro == '[' || intro == 'O')) {
        switch (final) {
        case 'A':
            return key(d, TEN, 0x1E, out); // up
        case 'B':
            return key(d, TEN, 0x1F, out); // down
        case 'C':
            return key(d, TEN, 0x1C, out); // right
        case 'D':
            return key(d, TEN, 0x1D, out); // left
        case 'H':
            return key(d, TEN, shift ? 0x0C : 0x0B, out); // HOME, Shift+Home CLR
        case 'F':
            return key(d, TEN, 0x0C, out); // End: CLR
        case 'P':
        case 'Q':
        case 'R':
        case 'S': // F1 to F4, xterm
            if (intro == 'O' || num == 1)
                return key(d, TEN, (uint8_t)(0x71 + (final - 'P')), out);
            break;
        case '~':
            switch (num) {
            case 1:
            case 7:
                return key(d, TEN, shift ? 0x0C : 0x0B, out); // Home (VT220, rxvt)
            case 4:
            case 8:
                return key(d, TEN, 0x0C, out); // End
            case 2:
                return key(d, TEN, 0x12, out); // Insert: INS
            case 3:
                return key(d, TEN, 0x08, out); // Delete: DEL
            case 11:
            case 12:
            case 13:
            case 14:
            case 15:
                return key(d, TEN, (uint8_t)(0x71 + (num - 11)), out); // F1 to F5
            case 17:
            case 18:
            case 19:
            case 20:
            case 21:
                return key(d, TEN | SHIFT, (uint8_t)(0x76 + (num - 17)), out); // F6 to F10
            default:
                break;
            }
            break;
        default:
            break;
        }
    }
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (intro == '[' && n == 4 && s[2] == '[' && final >= 'A' && final <= 'E')
        return key(d, TEN, (uint8_t)(0x71 + (final - 'A')), out);
    return ignored(s, n, out);
}

// Whether the pending bytes form a whole sequence, one still open, or none.
enum seq_state { SEQ_OPEN, SEQ_DONE, SEQ_NONE };

static enum seq_state sequence_state(const uint8_t *s, size_t n)
{
    if (n < 2)
        return SEQ_OPEN;
    // SS3 takes parameters as CSI does (ESC O 2 P, ESC O 1;2P): they keep it
    // open up to the final byte.
    if (s[1] != '[' && s[1] != 'O')
        return SEQ_NONE;
    if (n == 2)
        return SEQ_OPEN;
    // ESC [ [ X: the Linux console's function keys.
    if (s[1] == '[' && s[2] == '[')
        return n == 3 ? SEQ_OPEN : SEQ_DONE;
    uint8_t last = s[n - 1];
    return last >= 0x40 && last <= 0x7E ? SEQ_DONE : SEQ_OPEN;
}

// The next byte of an escape sequence begun.
static int escape_byte(struct key_decoder *d, uint8_t b, struct key_event *out)
{
    int n = 0;
    // A control byte or a non-ASCII byte cannot be part of a sequence: what
    // came before it is dropped, and it counts on its own.
    if (d->npending >= 2 && (b < 0x20 || b > 0x7E)) {
        n += ignored(d->pending, d->npending, out);
        d->npending = 0;
        return n + keymap_byte(d, b, out + n);
    }
    d->pending[d->npending++] = b;
    enum seq_state st = sequence_state(d->pending, d->npending);
    if (st == SEQ_OPEN && d->npending < sizeof d->pending)
        return 0;
    if (st == SEQ_NONE) {
        // ESC and then a key of its own: the ESC key, then that key.
        d->npending = 0;
        n += plain(d, 0x1B, out);
        return n + keymap_byte(d, b, out + n);
    }
    size_t len = d->npending;
    d->npending = 0;
    return sequence(d, d->pending, len, out); // a sequence too long is ignored there
}

// The next byte of a UTF-8 character begun.
static int utf8_byte(struct key_decoder *d, uint8_t b, struct key_event *out)
{
    int n = 0;
    d->pending[d->npending++] = b;
    uint32_t cp;
    int len = utf8_decode(d->pending, d->npending, &cp);
    if (len == 0) {
        // Not UTF-8 yet: wait while it may still become a character.
        uint8_t lead = d->pending[0];
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if ((b & 0xC0) == 0x80 && d->npending < need)
            return 0;
        size_t bad = (b & 0xC0) == 0x80 ? d->npending : d->npending - 1;
        n += ignored(d->pending, bad, out);
        d->npending = 0;
        if (bad < need && (b & 0xC0) != 0x80)
            n += keymap_byte(d, b, out + n);
        return n;
    }
    d->npending = 0;
    uint8_t keys[2];
    int k = x1_codes(cp, keys);
    if (k == 0)
        return ignored_cp(cp, out);
    for (int i = 0; i < k; i++)
        n += key(d, 0, keys[i], out + n);
    return n;
}

int keymap_byte(struct key_decoder *d, uint8_t b, struct key_event out[KEYMAP_MAX_EVENTS])
{
    if (d->npending)
        return d->pending[0] == 0x1B ? escape_byte(d, b, out) : utf8_byte(d, b, out);
    if (b == 0x1B || b >= 0xC2) {
        if (b >= 0xF5) // never a UTF-8 lead
            return ignored(&b, 1, out);
        d->pending[0] = b;
        d->npending = 1;
        return 0;
    }
    if (b >= 0x80) // a stray continuation byte or an overlong lead
        return ignored(&b, 1, out);
    return plain(d, b, out);
}

int keymap_timeout(struct key_decoder *d, struct key_event out[KEYMAP_MAX_EVENTS])
{
    if (!d->npending)
        return 0;
    size_t n = d->npending;
    d->npending = 0;
    if (d->pending[0] == 0x1B && n == 1)
        return plain(d, 0x1B, out); // a lone ESC
    return ignored(d->pending, n, out);
}
