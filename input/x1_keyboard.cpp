// SPDX-License-Identifier: GPL-2.0-or-later
#include "input/x1_keyboard.h"
#include "input/uinput.h"
#include "keys/pckeys.h"

#include <cstring>
#include <linux/input-event-codes.h>

// Why a key is down: the last key frame, a game bit, or both.
constexpr uint8_t BY_KEY = 1, BY_GAME = 2;

// The keyboard as the PC sees it.
static struct {
    int layout;
    uint8_t down[KEY_CNT]; // BY_KEY | BY_GAME for each key held
    int held;              // the key the last key frame holds, or -1
    int shift, ctrl;       // the modifiers pressed with it
    int caps, kana;        // the locks as last sent
    uint32_t game_bits;
    char *why;
    size_t why_len;
    int ok;
    int wrote; // events written since the last report's end
} kb;

// One event, unless one has failed already.
static void put(int keycode, int value)
{
    if (kb.ok) {
        kb.ok = uinput_key(keycode, value, kb.why, kb.why_len);
        kb.wrote++;
    }
}

// Ends a report, if anything went into it.
static void sync(void)
{
    if (kb.ok && kb.wrote)
        kb.ok = uinput_sync(kb.why, kb.why_len);
    kb.wrote = 0;
}

// A key's event, once: down when the first reason holds it, up when the last
// lets go.
static void hold(int keycode, uint8_t by, int down)
{
    if (!kb.ok || keycode <= 0 || keycode >= KEY_CNT)
        return;
    uint8_t was = kb.down[keycode];
    kb.down[keycode] = down ? was | by : was & (uint8_t)~by;
    if (!was != !kb.down[keycode])
        put(keycode, down);
}

static void tap(int keycode)
{
    put(keycode, 1);
    sync();
    put(keycode, 0);
}

static void release_held(void)
{
    if (kb.held < 0)
        return;
    hold(kb.held, BY_KEY, 0);
    if (kb.shift)
        hold(KEY_LEFTSHIFT, BY_KEY, 0);
    if (kb.ctrl)
        hold(KEY_LEFTCTRL, BY_KEY, 0);
    kb.held = -1;
    kb.shift = kb.ctrl = 0;
}

// CAPS and KANA, each flag 0 when active, as the PC's lock states.
static void follow_locks(uint8_t attribute)
{
    int caps = !(attribute & 0x08), kana = !(attribute & 0x04);
    if (caps != kb.caps)
        tap(KEY_CAPSLOCK);
    if (kana != kb.kana)
        tap(KEY_KATAKANAHIRAGANA);
    kb.caps = caps;
    kb.kana = kana;
}

static enum x1kb_result key_frame(uint8_t attribute, uint8_t code)
{
    follow_locks(attribute);
    // KIN inactive: no key is down (a release, or a modifier that changed).
    if (attribute & 0x40) {
        release_held();
        return X1KB_SENT;
    }
    int keycode, shift;
    if (!pc_key_for(attribute, code, (enum pc_layout)kb.layout, &keycode, &shift)) {
        release_held();
        return X1KB_NO_KEY;
    }
    int ctrl = !(attribute & 0x01);
    // REP active: the held key repeats.
    if (!(attribute & 0x20) && keycode == kb.held && shift == kb.shift && ctrl == kb.ctrl) {
        put(keycode, 2);
        return X1KB_SENT;
    }
    release_held();
    if (shift)
        hold(KEY_LEFTSHIFT, BY_KEY, 1);
    if (ctrl)
        hold(KEY_LEFTCTRL, BY_KEY, 1);
    hold(keycode, BY_KEY, 1);
    kb.held = keycode;
    kb.shift = shift;
    kb.ctrl = ctrl;
    return X1KB_SENT;
}

static void game_frame(uint32_t bits)
{
    for (int bit = 23; bit >= 0; bit--) {
        uint32_t mask = 1u << bit;
        if ((bits ^ kb.game_bits) & mask)
            hold(pc_game_key(bit), BY_GAME, (bits & mask) != 0);
    }
    kb.game_bits = bits & 0xFFFFFF;
}

// The events that follow are written unless one fails, its reason in why.
static void start_events(char *why, size_t why_len)
{
    kb.why = why;
    kb.why_len = why_len;
    kb.ok = 1;
}

int x1kb_open(int layout, char *why, size_t why_len)
{
    memset(&kb, 0, sizeof kb);
    kb.layout = layout;
    kb.held = -1;
    return uinput_open(x1kb_name(), why, why_len);
}

enum x1kb_result x1kb_frame(int game, uint32_t word, char *why, size_t why_len)
{
    start_events(why, why_len);
    enum x1kb_result r = X1KB_SENT;
    if (game)
        game_frame(word);
    else
        r = key_frame((uint8_t)(word >> 8), (uint8_t)word);
    sync();
    return kb.ok ? r : X1KB_FAILED;
}

int x1kb_lost(char *why, size_t why_len)
{
    start_events(why, why_len);
    release_held();
    sync();
    return kb.ok;
}

void x1kb_close(void)
{
    char why[256];
    start_events(why, sizeof why);
    for (int k = 0; k < KEY_CNT; k++)
        if (kb.down[k]) {
            kb.down[k] = 0;
            put(k, 0);
        }
    sync();
    uinput_close();
}

const char *x1kb_name(void)
{
    return "X1 keyboard (pulvane)";
}
