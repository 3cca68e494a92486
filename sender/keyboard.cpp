// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/keyboard.h"
#include "sender/console.h"
#include "sender/interrupt.h"
#include "sender/keymap.h"
#include "sender/terminal.h"
#include "sender/x1key.h"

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

// What the decoder found: keys to the queue, notes to the screen.
static int take(const struct key_event *ev, int n)
{
    int ended = 0;
    for (int i = 0; i < n; i++) {
        if (ev[i].kind == KEY_SEND)
            push(ev[i].ctrl, ev[i].code);
        else if (ev[i].kind == KEY_END)
            ended = 1;
        else
            say("(no X1 key for %s: ignored)\n", ev[i].text);
    }
    return ended;
}

int keyboard_session(const struct settings *st, int *late)
{
    if (!terminal_raw()) {
        terminal_restore();
        say("Can't put the terminal into raw mode for --keyboard\n");
        return -1;
    }
    say("Typing to the X1: every key goes as it is typed; Ctrl-] ends.\n");
    struct key_decoder d;
    keymap_init(&d, (uint8_t)st->ctrl_code);
    head = count = 0;
    int ended = 0, input_gone = 0;
    while (!interrupt_signal()) {
        // Read while the queue has room for what a read can bring (each byte
        // makes at most three keys: an ESC, then a kana and its mark).
        int room = KEYBOARD_QUEUE - count;
        if (!ended && !input_gone && room >= 3 * 16) {
            int timeout = count ? 0 : keymap_pending(&d) ? KEYMAP_ESC_MS : -1;
            uint8_t buf[16];
            long n = terminal_read(buf, (size_t)(room / 3 < 16 ? room / 3 : 16), timeout, interrupt_signal);
            struct key_event ev[4];
            if (n < 0) {
                input_gone = 1;
                ended |= take(ev, keymap_timeout(&d, ev, 4));
            } else if (n == 0 && timeout == KEYMAP_ESC_MS && !interrupt_signal()) {
                ended |= take(ev, keymap_timeout(&d, ev, 4));
            }
            for (long i = 0; i < n && !ended; i++)
                ended |= take(ev, keymap_byte(&d, buf[i], ev, 4));
        }
        if (interrupt_signal())
            break;
        if (count) {
            uint8_t ctrl = queue[head].ctrl, code = queue[head].code;
            head = (head + 1) % KEYBOARD_QUEUE;
            count--;
            *late += x1key_press(ctrl, code);
            x1key_rest(st->pause_ms + (code == 0x0D ? st->line_pause_ms : 0));
        } else if (ended || input_gone) {
            break;
        }
    }
    terminal_restore();
    return 0;
}
