// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/evdev.h"
#include "keys/pckeys.h"
#include "port/port.h"
#include "sender/console.h"
#include "input/keyboards.h"
#include "sender/x1key.h"
#include "timing/rest.h"

#include <cstring>
#include <linux/input-event-codes.h>

constexpr uint64_t NEVER = UINT64_MAX;

// Frames waiting for the line, key frames and game frames apart: each is a
// state of the keyboard, so a queue that is full takes the newest state in
// place of its newest entry, and a release or a game state is never lost.
// seq keeps the order between the two.
struct pending {
    uint32_t word; // a key frame's attribute and code, or a game frame's 24 bits
    uint32_t seq;
};
struct queue {
    struct pending q[EVDEV_QUEUE];
    int head, count;
};

// One session: the keyboards as the X1 sees them, and the line.
static struct session {
    const struct settings *cfg;
    evdev_source next;        // where the changes come from
    struct queue keys, games;
    uint32_t seq;
    uint32_t held[KEY_CNT]; // which keyboards hold each key down (bit k: keyboard k)
    struct x1_mods mods;
    uint32_t game_bits;
    int last;                 // the last key pressed, while it is held, or -1
    uint64_t repeat_at;       // when the last key next repeats
    uint64_t line_free_ns;    // the end of the idle line after the last frame
    int ended;                // Ctrl+Alt+End
} s;

static int locks; // s.mods' locks, for other threads (evdev_locks)

int evdev_locks(void)
{
    return __atomic_load_n(&locks, __ATOMIC_RELAXED);
}

static void push(struct queue *q, uint32_t word)
{
    if (q->count == EVDEV_QUEUE) {
        // A burst no typist makes: the newest state stands for the one before.
        q->q[(q->head + q->count - 1) % EVDEV_QUEUE].word = word;
        return;
    }
    q->q[(q->head + q->count) % EVDEV_QUEUE] = { word, s.seq++ };
    q->count++;
}

static void key_frame(uint8_t attribute, uint8_t code)
{
    push(&s.keys, (uint32_t)(attribute << 8 | code));
}

// The frame of a key going up, or of a modifier changing: code 0x00 with
// KIN inactive and the modifiers as they now stand.
static void no_key_frame(void)
{
    key_frame(x1_attribute(&s.mods, 0, 0, 0, 0), 0x00);
}

static void release_last(void)
{
    if (s.last < 0)
        return;
    s.last = -1;
    s.repeat_at = NEVER;
    no_key_frame();
}

static void update_mods(void)
{
    s.mods.shift = s.held[KEY_LEFTSHIFT] || s.held[KEY_RIGHTSHIFT];
    s.mods.ctrl = s.held[KEY_LEFTCTRL] || s.held[KEY_RIGHTCTRL];
    s.mods.graph = s.held[KEY_LEFTALT] || s.held[KEY_RIGHTALT];
}

static int is_modifier(enum pc_role role)
{
    return role == PC_SHIFT || role == PC_CTRL || role == PC_GRAPH;
}

// The game frame goes before the key's.
static void game_change(int code, int down)
{
    int bit = s.cfg->game ? pc_game_bit(code) : -1;
    if (bit < 0)
        return;
    uint32_t was = s.game_bits;
    s.game_bits = down ? s.game_bits | 1u << bit : s.game_bits & ~(1u << bit);
    if (s.game_bits != was)
        push(&s.games, s.game_bits);
}

// What the held key sends now, with the modifiers as they stand: 0 when it
// sends nothing so (GRAPH held).
static int last_key_code(uint8_t *code, int *ten, int *shift)
{
    return pc_key_code(s.last, (enum pc_layout)s.cfg->layout, &s.mods, code, ten, shift);
}

static void key_down(const struct input_change *c)
{
    enum pc_role role = pc_key_role(c->code);
    if (is_modifier(role) || role == PC_CAPS || role == PC_KANA) {
        if (role == PC_CAPS)
            s.mods.caps = !s.mods.caps;
        else if (role == PC_KANA)
            s.mods.kana = !s.mods.kana;
        __atomic_store_n(&locks, (s.mods.caps ? EVDEV_CAPS : 0) | (s.mods.kana ? EVDEV_KANA : 0), __ATOMIC_RELAXED);
        update_mods();
        if (s.cfg->turbo)
            no_key_frame();
        return;
    }
    // The chord that ends the session, which no X1 user needs.
    if (c->code == KEY_END && s.mods.ctrl && s.mods.graph) {
        s.ended = 1;
        return;
    }
    game_change(c->code, 1);
    uint8_t code;
    int ten, shift;
    if (role != PC_KEY || !pc_key_code(c->code, (enum pc_layout)s.cfg->layout, &s.mods, &code, &ten, &shift))
        return;
    key_frame(x1_attribute(&s.mods, ten, 1, 0, shift), code);
    s.last = c->code;
    s.repeat_at = s.cfg->repeat_delay_ms ? c->t_ns + (uint64_t)s.cfg->repeat_delay_ms * 1000000u : NEVER;
}

static void key_up(int code)
{
    enum pc_role role = pc_key_role(code);
    if (is_modifier(role)) {
        update_mods();
        if (s.cfg->turbo)
            no_key_frame();
        return;
    }
    if (role == PC_CAPS || role == PC_KANA)
        return; // a lock changes as its key goes down
    game_change(code, 0);
    if (code == s.last)
        release_last();
}

// Every key that keyboard k held is up: the changes they make go out as one
// state, the last key's release (or, with --turbo, the modifiers' frame) and
// the game frame, as a keyboard unplugged would leave the X1.
static void keyboard_gone(int k)
{
    uint32_t bit = 1u << (k & 31);
    int was_last = s.last, mods_changed = 0;
    uint32_t games_were = s.game_bits;
    for (int code = 0; code < KEY_CNT; code++) {
        if (!(s.held[code] & bit))
            continue;
        s.held[code] &= ~bit;
        if (s.held[code])
            continue; // another keyboard holds it still
        enum pc_role role = pc_key_role(code);
        mods_changed |= is_modifier(role);
        int game = s.cfg->game ? pc_game_bit(code) : -1;
        if (game >= 0)
            s.game_bits &= ~(1u << game);
        if (code == s.last) {
            s.last = -1;
            s.repeat_at = NEVER;
        }
    }
    update_mods();
    if (s.game_bits != games_were)
        push(&s.games, s.game_bits);
    if ((was_last >= 0 && s.last < 0) || (mods_changed && s.cfg->turbo))
        no_key_frame();
}

// Takes one change of the keyboards.
static void take(const struct input_change *c)
{
    if (c->code == INPUT_GONE) {
        keyboard_gone(c->keyboard);
        return;
    }
    if (c->code < 0 || c->code >= KEY_CNT)
        return;
    uint32_t bit = 1u << (c->keyboard & 31), was = s.held[c->code];
    s.held[c->code] = c->down ? was | bit : was & ~bit;
    // A key held on two keyboards is down once, and up once both let go.
    if (c->down && !was)
        key_down(c);
    else if (!c->down && was && !s.held[c->code])
        key_up(c->code);
}

// Reads the keyboards until deadline_ns, taking what comes, or with
// until_key set only until a frame is queued; 0 once the session must end.
static int read_until(uint64_t deadline_ns, int until_key)
{
    for (;;) {
        if (x1key_stop() || s.ended)
            return 0;
        struct input_change c;
        int got = s.next(deadline_ns, &c, x1key_stop);
        if (got < 0)
            return 0;
        if (got == 0)
            return 1;
        take(&c);
        if (until_key && (s.keys.count || s.games.count))
            return 1;
    }
}

// Takes the frame that waits longest: 1 with it, game says which kind.
static int pop(uint32_t *word, int *game)
{
    struct queue *q = !s.games.count                  ? &s.keys
                      : !s.keys.count                 ? &s.games
                      : s.games.q[s.games.head].seq - s.keys.q[s.keys.head].seq < 0x80000000u ? &s.keys
                                                                                              : &s.games;
    if (!q->count)
        return 0;
    *word = q->q[q->head].word;
    *game = q == &s.games;
    q->head = (q->head + 1) % EVDEV_QUEUE;
    q->count--;
    return 1;
}

// Sends the frame that waits longest once the line has had its idle time
// after the last one (a stop, with stop, cuts that short: 0 then, with the
// frame kept out of the queue). Returns 1 when it went.
static int send_front(int *late, int (*stop)(void))
{
    uint32_t word;
    int game;
    if (!pop(&word, &game))
        return 0;
    rest_until_ns(s.line_free_ns, stop);
    if (stop && stop())
        return 0;
    if (stop)
        *late += game ? x1key_press_game(word) : x1key_press((uint8_t)(word >> 8), (uint8_t)word);
    else
        *late += game ? !x1key_tx_game(word) : !x1key_tx((uint8_t)(word >> 8), (uint8_t)word);
    s.line_free_ns = rest_now_ns() + (uint64_t)s.cfg->pause_ms * 1000000u;
    return 1;
}

// The state the X1 is left in: every key and modifier up (the locks stay as
// they are), whatever ended the session. What decides is the last frame that
// went out, not the session's state: a release still queued, or taken and
// cut off by a stop, never reached the X1.
static void all_up(void)
{
    uint8_t attribute = (uint8_t)(x1key_sent_word >> 8);
    // KIN, GRAPH, SHIFT or CTRL active (low) in what the X1 was last told.
    int told = (attribute & 0x40) == 0 || (attribute & 0x13) != 0x13;
    s.last = -1;
    s.repeat_at = NEVER;
    memset(s.held, 0, sizeof s.held);
    update_mods();
    // The game frame first, as when both are due together.
    s.game_bits = 0;
    if (x1key_sent_game)
        push(&s.games, 0);
    if (told)
        no_key_frame();
}

void evdev_keys(const struct settings *st, evdev_source next, int *late)
{
    s = {};
    __atomic_store_n(&locks, 0, __ATOMIC_RELAXED);
    s.cfg = st;
    s.next = next;
    s.last = -1;
    s.repeat_at = NEVER;
    x1key_sent_word = 0xFF00;
    x1key_sent_game = 0;
    for (;;) {
        if (s.keys.count || s.games.count) {
            send_front(late, x1key_stop);
            if (!read_until(s.line_free_ns, 0))
                break;
            continue;
        }
        // Nothing waits: the held key repeats when its time comes, never
        // ahead of a newer key, with the modifiers held now.
        uint64_t now = rest_now_ns();
        if (s.last >= 0 && s.repeat_at != NEVER && now >= s.repeat_at) {
            uint8_t code;
            int ten, shift;
            if (last_key_code(&code, &ten, &shift))
                key_frame(x1_attribute(&s.mods, ten, 1, 1, shift), code);
            uint64_t period = (uint64_t)st->repeat_period_ms * 1000000u;
            s.repeat_at = s.repeat_at + period > now ? s.repeat_at + period : now + period;
            continue;
        }
        if (!read_until(s.last >= 0 ? s.repeat_at : NEVER, 1))
            break;
    }
    // What was typed before the end still goes out, unless a stop came; then
    // the X1 is left with every key up, whatever ended the session.
    while (!x1key_stop() && send_front(late, x1key_stop)) {
    }
    // After a stop, what lets the keys up waits a keyboard's short idle line,
    // not a long --pause.
    if (x1key_stop()) {
        uint64_t soon = rest_now_ns() + (uint64_t)EVDEV_PAUSE_MS * 1000000u;
        s.line_free_ns = s.line_free_ns < soon ? s.line_free_ns : soon;
    }
    s.keys.count = s.games.count = 0;
    all_up();
    while (!port_error(nullptr, 0) && send_front(late, nullptr)) {
    }
}

int evdev_session(const struct settings *st, int *late, char *why, size_t why_len)
{
    if (!input_open(st->evdev[0] ? st->evdev : nullptr, why, why_len))
        return 0;
    port_begin();
    say("Sending the keyboard's keys to the X1: Ctrl+Alt+End ends\n");
    if (input_keyboards() == 0) {
        // Waiting for one is right: it may be plugged in yet.
        if (st->evdev[0])
            say("No keyboard at %s yet: waiting for one; Ctrl-C ends\n", st->evdev);
        else
            say("No keyboard here yet: waiting for one; Ctrl-C ends\n");
    }
    evdev_keys(st, input_next, late);
    input_close();
    return 1;
}
