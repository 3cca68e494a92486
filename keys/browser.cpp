// SPDX-License-Identifier: GPL-2.0-or-later
#include "keys/browser.h"

#include <cstring>
#include <linux/input-event-codes.h>

// As the UI Events KeyboardEvent code Values name them.
static const struct {
    // Both lookups below read this one table, so a row added here works in both directions at
    // once. Each name and each key code stands in one row only; a second row for either would be
    // shadowed, as both searches stop at the first match. Names are matched by exact case and
    // spelling.
    const char *name;
    int key;
} names[] = {
    { "Escape", KEY_ESC },         { "Digit1", KEY_1 },          { "Digit2", KEY_2 },
    { "Digit3", KEY_3 },           { "Digit4", KEY_4 },          { "Digit5", KEY_5 },
    { "Digit6", KEY_6 },           { "Digit7", KEY_7 },          { "Digit8", KEY_8 },
    { "Digit9", KEY_9 },           { "Digit0", KEY_0 },          { "Minus", KEY_MINUS },
    { "Equal", KEY_EQUAL },        { "Backspace", KEY_BACKSPACE }, { "Tab", KEY_TAB },
    { "KeyQ", KEY_Q },             { "KeyW", KEY_W },            { "KeyE", KEY_E },
    { "KeyR", KEY_R },             { "KeyT", KEY_T },            { "KeyY", KEY_Y },
    { "KeyU", KEY_U },             { "KeyI", KEY_I },            { "KeyO", KEY_O },
    { "KeyP", KEY_P },             { "BracketLeft", KEY_LEFTBRACE }, { "BracketRight", KEY_RIGHTBRACE },
    { "Enter", KEY_ENTER },        { "ControlLeft", KEY_LEFTCTRL }, { "KeyA", KEY_A },
    { "KeyS", KEY_S },             { "KeyD", KEY_D },            { "KeyF", KEY_F },
    { "KeyG", KEY_G },             { "KeyH", KEY_H },            { "KeyJ", KEY_J },
    { "KeyK", KEY_K },             { "KeyL", KEY_L },            { "Semicolon", KEY_SEMICOLON },
    { "Quote", KEY_APOSTROPHE },   { "Backquote", KEY_GRAVE },   { "ShiftLeft", KEY_LEFTSHIFT },
    { "Backslash", KEY_BACKSLASH }, { "KeyZ", KEY_Z },           { "KeyX", KEY_X },
    { "KeyC", KEY_C },             { "KeyV", KEY_V },            { "KeyB", KEY_B },
    { "KeyN", KEY_N },             { "KeyM", KEY_M },            { "Comma", KEY_COMMA },
    { "Period", KEY_DOT },         { "Slash", KEY_SLASH },       { "ShiftRight", KEY_RIGHTSHIFT },
    { "NumpadMultiply", KEY_KPASTERISK }, { "AltLeft", KEY_LEFTALT }, { "Space", KEY_SPACE },
    { "CapsLock", KEY_CAPSLOCK },  { "F1", KEY_F1 },             { "F2", KEY_F2 },
    { "F3", KEY_F3 },              { "F4", KEY_F4 },             { "F5", KEY_F5 },
    { "F6", KEY_F6 },              { "F7", KEY_F7 },             { "F8", KEY_F8 },
    { "F9", KEY_F9 },              { "F10", KEY_F10 },           { "NumLock", KEY_NUMLOCK },
    { "ScrollLock", KEY_SCROLLLOCK }, { "Numpad7", KEY_KP7 },    { "Numpad8", KEY_KP8 },
    { "Numpad9", KEY_KP9 },        { "NumpadSubtract", KEY_KPMINUS }, { "Numpad4", KEY_KP4 },
    { "Numpad5", KEY_KP5 },        { "Numpad6", KEY_KP6 },       { "NumpadAdd", KEY_KPPLUS },
    { "Numpad1", KEY_KP1 },        { "Numpad2", KEY_KP2 },       { "Numpad3", KEY_KP3 },
    { "Numpad0", KEY_KP0 },        { "NumpadDecimal", KEY_KPDOT }, { "Lang2", KEY_HANJA },
    { "IntlBackslash", KEY_102ND }, { "F11", KEY_F11 },          { "F12", KEY_F12 },
    { "IntlRo", KEY_RO },          { "Lang1", KEY_HANGEUL },     { "KanaMode", KEY_KATAKANAHIRAGANA },
    { "Convert", KEY_HENKAN },     { "NonConvert", KEY_MUHENKAN }, { "NumpadEnter", KEY_KPENTER },
    { "ControlRight", KEY_RIGHTCTRL }, { "NumpadDivide", KEY_KPSLASH }, { "PrintScreen", KEY_SYSRQ },
    { "AltRight", KEY_RIGHTALT },  { "Home", KEY_HOME },         { "ArrowUp", KEY_UP },
    { "PageUp", KEY_PAGEUP },      { "ArrowLeft", KEY_LEFT },    { "ArrowRight", KEY_RIGHT },
    { "End", KEY_END },            { "ArrowDown", KEY_DOWN },    { "PageDown", KEY_PAGEDOWN },
    { "Insert", KEY_INSERT },      { "Delete", KEY_DELETE },     { "NumpadEqual", KEY_KPEQUAL },
    { "Pause", KEY_PAUSE },        { "NumpadComma", KEY_KPCOMMA }, { "IntlYen", KEY_YEN },
    { "MetaLeft", KEY_LEFTMETA },  { "MetaRight", KEY_RIGHTMETA }, { "ContextMenu", KEY_COMPOSE },
};

// Goes from key code to name by a linear search of the table, the inverse of browser_key: KEY_1
// gives "Digit1", and "Digit1" gives KEY_1 again. The string returned is a literal that lasts as
// long as the program, so the caller must not free it.
const char *browser_key_name(int key)
{
    for (const auto &n : names)
        if (n.key == key)
            return n.name;
    // Reached for a code with no row, such as 0, a negative number or KEY_F13; callers must test
    // for null before using the name as a string.
    return nullptr;
}

// The name is taken as len bytes and needs no terminating zero, so it can point into the middle of
// a larger buffer.
int browser_key(const char *code, size_t len)
{
    // Lengths are compared first, so memcmp reads no more than len bytes of code, and a prefix is
    // no match: "F1" with len 2 passes over "F11", whose length is 3.
    for (const auto &n : names)
        if (strlen(n.name) == len && memcmp(n.name, code, len) == 0)
            return n.key;
    // An empty name ends here too, since no row has length 0. The result is negative so that it
    // can't be mistaken for a key code, and must be checked before it is used as an index.
    return -1;
}
