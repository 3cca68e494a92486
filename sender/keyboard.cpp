// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/keyboard.h"
#include "port/port.h"
#include "sender/console.h"
#include "sender/duration.h"
#include "keys/keymap.h"
#include "sender/terminal.h"
#include "sender/x1key.h"
#include "timing/rest.h"

#include <cstdio>

// Keys in arrival order, waiting for the line.
static struct {
    uint8_t ctrl, code;
} queue[KEYBOARD_QUEUE];
static int head, count;

static void push(uint8_t ctrl, uint8_t code)
{
    queue[(head + count) % KEYBOARD_QUEUE] = { ctrl, code };
    count++;
}

// The terminal's side of a session: what has been read and decoded so far.
static struct key_decoder decoder;
static int ended;      // Ctrl-] was typed: nothing after it is read
static int input_gone; // the terminal hung up, or standard input was closed
static uint64_t esc_since; // when the decoder's open sequence last grew

constexpr uint64_t FOREVER = UINT64_MAX;

// What the decoder found: keys to the queue, notes to the screen.
static void take(const struct key_event *ev, int n)
{
    for (int i = 0; i < n && !ended; i++) {
        if (ev[i].kind == KEY_SEND)
            push(ev[i].ctrl, ev[i].code);
        else if (ev[i].kind == KEY_END)
            ended = 1;
        else
            say("(no X1 key for %s: ignored)\n", ev[i].text);
    }
}

// Reads and decodes what is typed until deadline_ns, or with until_key set
// until a key is queued (deadline_ns FOREVER: as long as that takes). Returns
// early once Ctrl-] is read, the input ends with nothing queued, or the run
// must stop. A lone ESC becomes the ESC key after KEYMAP_ESC_MS of silence.
static void read_until(uint64_t deadline_ns, int until_key)
{
    for (;;) {
        if (x1key_stop() || ended || (until_key && count))
            return;
        uint64_t now = rest_now_ns();
        if (now >= deadline_ns)
            return;
        uint64_t wake = deadline_ns;
        if (keymap_pending(&decoder)) {
            uint64_t esc_end = esc_since + (uint64_t)KEYMAP_ESC_MS * 1000000u;
            if (now >= esc_end) {
                struct key_event ev[KEYMAP_MAX_EVENTS];
                take(ev, keymap_timeout(&decoder, ev));
                continue;
            }
            if (esc_end < wake)
                wake = esc_end;
        }
        // Each byte makes at most three keys: an ESC, then a kana and its mark.
        int room = KEYBOARD_QUEUE - count;
        if (input_gone || room < 3) {
            // A full queue leaves what is typed in the terminal until the
            // line has taken some.
            if (wake == FOREVER)
                return;
            rest_until_ns(wake, x1key_stop);
            continue;
        }
        int timeout = wake == FOREVER ? -1 : (int)((wake - now + 999999u) / 1000000u);
        uint8_t buf[16];
        long n = terminal_read(buf, (size_t)(room / 3 < 16 ? room / 3 : 16), timeout, x1key_stop);
        if (n < 0) {
            input_gone = 1;
            struct key_event ev[KEYMAP_MAX_EVENTS];
            take(ev, keymap_timeout(&decoder, ev));
            continue;
        }
        // Nothing after Ctrl-] is decoded: those bytes are never sent.
        for (long i = 0; i < n && !ended; i++) {
            struct key_event ev[KEYMAP_MAX_EVENTS];
            take(ev, keymap_byte(&decoder, buf[i], ev));
        }
        if (n > 0)
            esc_since = rest_now_ns();
    }
}

int keyboard_session(const struct settings *st, int *late, char *why, size_t why_len)
{
    if (!terminal_raw()) {
        terminal_restore();
        snprintf(why, why_len, "Can't put the terminal into raw mode for --keyboard");
        return 0;
    }
    say("Typing to the X1: every key goes as it is typed; Ctrl-] ends.\n");
    port_begin();
    keymap_init(&decoder, (uint8_t)st->ctrl_code);
    head = count = 0;
    ended = input_gone = 0;
    while (!x1key_stop() && !ended) {
        if (!count) {
            if (input_gone)
                break;
            read_until(FOREVER, 1);
            continue;
        }
        uint8_t ctrl = queue[head].ctrl, code = queue[head].code;
        head = (head + 1) % KEYBOARD_QUEUE;
        count--;
        *late += x1key_press(ctrl, code);
        // The rest reads the terminal, so that Ctrl-] is seen at once and an
        // ESC is told from a sequence by when its bytes came.
        read_until(rest_now_ns() + (uint64_t)rest_ms(st, code) * 1000000u, 0);
    }
    terminal_restore();
    // Only the end of the input lets the queue run out.
    if (count)
        say("(%d typed key%s not sent)\n", count, count == 1 ? "" : "s");
    return 1;
}
