// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/evdev.h"
#include "keys/pckeys.h"
#include "port/port.h"
#include "sender/console.h"
#include "sender/input.h"
#include "sender/x1key.h"
#include "timing/rest.h"

#include <cstring>
#include <linux/input-event-codes.h>

// A frame waiting for the line: a key frame's attribute and code, or a game
// frame's 24 bits.
struct pending {
    int game;
    uint32_t word;
};
static struct pending queue[EVDEV_QUEUE];
static int head, count;

static void push(int game, uint32_t word)
{
    if (count == EVDEV_QUEUE)
        return; // a burst no typist makes; the key's frame is the one lost
    queue[(head + count) % EVDEV_QUEUE] = { game, word };
    count++;
}

// The keyboard as the X1 sees it.
static const struct settings *cfg;
static unsigned char held[KEY_CNT]; // keys down now
static struct x1_mods mods;
static uint32_t game_bits;
static int last = -1;      // the last key pressed, while it is held
static uint8_t last_code;  // and what it sends
static int last_ten, last_shift;
static uint64_t repeat_at; // when it next repeats (UINT64_MAX: never)
static int ended;          // Ctrl+Alt+End

constexpr uint64_t NEVER = UINT64_MAX;

static void key_frame(uint8_t attribute, uint8_t code)
{
    push(0, (uint32_t)(attribute << 8 | code));
}

// The frame of a key going up, or of a modifier changing: code 0x00 with
// KIN inactive and the modifiers as they now stand.
static void no_key_frame(void)
{
    key_frame(x1_attribute(&mods, 0, 0, 0, 0), 0x00);
}

static void release_last(void)
{
    if (last < 0)
        return;
    last = -1;
    repeat_at = NEVER;
    no_key_frame();
}

static void update_mods(void)
{
    mods.shift = held[KEY_LEFTSHIFT] || held[KEY_RIGHTSHIFT];
    mods.ctrl = held[KEY_LEFTCTRL] || held[KEY_RIGHTCTRL];
    mods.graph = held[KEY_LEFTALT] || held[KEY_RIGHTALT];
}

static void game_change(int code, int down)
{
    int bit = cfg->game ? pc_game_bit(code) : -1;
    if (bit < 0)
        return;
    uint32_t was = game_bits;
    game_bits = down ? game_bits | 1u << bit : game_bits & ~(1u << bit);
    // The game frame goes before the key's.
    if (game_bits != was)
        push(1, game_bits);
}

static void key_down(const struct input_change *c)
{
    enum pc_role role = pc_key_role(c->code);
    if (role == PC_SHIFT || role == PC_CTRL || role == PC_GRAPH || role == PC_CAPS || role == PC_KANA) {
        if (role == PC_CAPS)
            mods.caps = !mods.caps;
        else if (role == PC_KANA)
            mods.kana = !mods.kana;
        update_mods();
        if (cfg->turbo)
            no_key_frame();
        return;
    }
    // The chord that ends the session, which no X1 user needs.
    if (c->code == KEY_END && mods.ctrl && mods.graph) {
        ended = 1;
        return;
    }
    game_change(c->code, 1);
    uint8_t code;
    int ten, shift;
    if (role != PC_KEY || !pc_key_code(c->code, (enum pc_layout)cfg->layout, &mods, &code, &ten, &shift))
        return;
    key_frame(x1_attribute(&mods, ten, 1, 0, shift), code);
    last = c->code;
    last_code = code;
    last_ten = ten;
    last_shift = shift;
    repeat_at = cfg->repeat_delay_ms ? c->t_ns + (uint64_t)cfg->repeat_delay_ms * 1000000u : NEVER;
}

static void key_up(const struct input_change *c)
{
    enum pc_role role = pc_key_role(c->code);
    if (role == PC_SHIFT || role == PC_CTRL || role == PC_GRAPH) {
        update_mods();
        if (cfg->turbo)
            no_key_frame();
        return;
    }
    if (role == PC_CAPS || role == PC_KANA)
        return; // a lock changes as its key goes down
    game_change(c->code, 0);
    if (c->code == last)
        release_last();
}

// Takes one change of the keyboards.
static void take(const struct input_change *c)
{
    if (c->code == INPUT_GONE) {
        // Every key of a keyboard that went away is up: the last one
        // pressed is released on the line.
        memset(held, 0, sizeof held);
        update_mods();
        release_last();
        if (game_bits) {
            game_bits = 0;
            push(1, 0);
        }
        return;
    }
    if (c->code < 0 || c->code >= KEY_CNT || held[c->code] == (unsigned char)c->down)
        return;
    held[c->code] = (unsigned char)c->down;
    if (c->down)
        key_down(c);
    else
        key_up(c);
}

// Reads the keyboards until deadline_ns, taking what comes, or with
// until_key set only until a frame is queued; 0 once the session must end.
static int read_until(uint64_t deadline_ns, int until_key)
{
    for (;;) {
        if (x1key_stop() || ended)
            return 0;
        struct input_change c;
        int got = input_next(deadline_ns, &c, x1key_stop);
        if (got < 0)
            return 0;
        if (got == 0)
            return 1;
        take(&c);
        if (until_key && count)
            return 1;
    }
}

// Takes the frame at the queue's head.
static struct pending pop(void)
{
    struct pending p = queue[head];
    head = (head + 1) % EVDEV_QUEUE;
    count--;
    return p;
}

// Sends the frame at the queue's head.
static void send_front(int *late)
{
    struct pending p = pop();
    *late += p.game ? x1key_press_game(p.word) : x1key_press((uint8_t)(p.word >> 8), (uint8_t)p.word);
}

// Sends the frame at the queue's head, then rests the line, reading meanwhile.
static int send_next(int *late)
{
    send_front(late);
    return read_until(rest_now_ns() + (uint64_t)cfg->pause_ms * 1000000u, 0);
}

int evdev_session(const struct settings *st, int *late, char *why, size_t why_len)
{
    cfg = st;
    head = count = 0;
    memset(held, 0, sizeof held);
    mods = { 0, 0, 0, 0, 0 };
    game_bits = 0;
    last = -1;
    repeat_at = NEVER;
    ended = 0;
    if (!input_open(st->evdev[0] ? st->evdev : nullptr, why, why_len))
        return 0;
    port_begin();
    say("Sending the keyboard's keys to the X1: Ctrl+Alt+End ends\n");
    for (;;) {
        if (count) {
            if (!send_next(late))
                break;
            continue;
        }
        // Nothing waits: the held key repeats when its time comes, never
        // ahead of a newer key.
        uint64_t now = rest_now_ns();
        if (last >= 0 && repeat_at != NEVER && now >= repeat_at) {
            key_frame(x1_attribute(&mods, last_ten, 1, 1, last_shift), last_code);
            uint64_t period = (uint64_t)st->repeat_period_ms * 1000000u;
            repeat_at = repeat_at + period > now ? repeat_at + period : now + period;
            continue;
        }
        if (!read_until(last >= 0 ? repeat_at : NEVER, 1))
            break;
    }
    // What was typed before the end still goes out, unless a stop came; a
    // key still held goes up on the line last, whatever ended the session.
    while (count && !x1key_stop()) {
        send_front(late);
        x1key_rest(cfg->pause_ms);
    }
    count = 0;
    head = 0;
    release_last();
    if (game_bits)
        push(1, 0);
    while (count && !port_error(nullptr, 0)) {
        struct pending p = pop();
        *late += p.game ? !x1key_tx_game(p.word) : !x1key_tx((uint8_t)(p.word >> 8), (uint8_t)p.word);
        rest_until_ns(rest_now_ns() + (uint64_t)cfg->pause_ms * 1000000u, nullptr);
    }
    input_close();
    return 1;
}
