// SPDX-License-Identifier: GPL-2.0-or-later
// The real-keyboard session on the simulated clock, through main: a scripted
// keyboard's keys down and up go to the line as the X1's keyboard sends
// them, in order, at their times; the frames' contents are read from the
// report lines and their times from the port's writes.
#include "port/muldiv.h"
#include "tests/fake_input.h"
#include "tests/fake_port.h"
#include "sender/evdev.h"
#include "sender/x1key.h"
#include "tests/run_main.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <regex>
#include <string>
#include <vector>

// One frame on the line: "BF61" for a key frame, "G800000" for a game frame,
// with the time of its first edge in ms (from 0).
struct frame {
    std::string what;
    double at_ms;
};

static std::vector<frame> frames_of(const std::string &out)
{
    std::vector<frame> f;
    std::regex key("X1 KEY TX CTRL=0x(..) , ASCII=0x(..)\\('.'\\):OK!"), game("X1 GAME TX BITS=0x(......) \\[[^\\]]*\\]:OK!");
    size_t write = 1; // write 0 sets the line idle
    const std::regex report("X1 (KEY|GAME) TX [^\n]*");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), report);
         it != std::sregex_iterator(); ++it) {
        std::string line = it->str();
        std::smatch m;
        frame fr;
        size_t writes;
        if (std::regex_match(line, m, key)) {
            fr.what = m[1].str() + m[2].str();
            writes = 36;
        } else if (std::regex_match(line, m, game)) {
            fr.what = "G" + m[1].str();
            writes = 52;
        } else {
            fr.what = "? " + line;
            writes = 36;
        }
        fr.at_ms = write < fake_nwrites ? (double)mul_div_u64(fake_writes[write].tick, 1000000u, ticks_per_sec) / 1000
                                         : -1;
        write += writes;
        f.push_back(fr);
    }
    return f;
}

// A change at t ms, on keyboard 0 or the one given.
static input_change at(double t_ms, int code, int down, int keyboard = 0)
{
    return { (uint64_t)(t_ms * 1e6), code, down, keyboard };
}

static std::string runs(const std::vector<std::string> &args, const std::vector<input_change> &keys,
                        std::vector<frame> *f)
{
    fake_port_reset();
    fake_input = keys;
    x1key_cancel = 0;
    std::vector<std::string> all = { "--evdev" };
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    int status = run_main(all, &out);
    x1key_cancel = 0;
    *f = frames_of(out);
    std::string what;
    for (const auto &fr : *f)
        what += (what.empty() ? "" : " ") + fr.what;
    return what + " / " + std::to_string(status);
}

TEST(Evdev, KeysGoOutAsTheX1sKeyboardSendsThem)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<input_change> keys;
        const char *frames; // then " / " and the exit status
    } cases[] = {
        { "press and release", {}, { at(2000, KEY_A, 1), at(2100, KEY_A, 0) }, "BF61 FF00 / 0" },
        { "two overlapping keys: only the last one's release",
          {},
          { at(2000, KEY_A, 1), at(2050, KEY_B, 1), at(2100, KEY_A, 0), at(2200, KEY_B, 0) },
          "BF61 BF62 FF00 / 0" },
        { "Shift: the letter and its release with SHIFT held",
          {},
          { at(2000, KEY_LEFTSHIFT, 1), at(2050, KEY_A, 1), at(2100, KEY_A, 0), at(2200, KEY_LEFTSHIFT, 0) },
          "BD41 FD00 FF00 / 0" },
        { "--turbo: a code-0x00 frame for each change of a modifier",
          { "--turbo" },
          { at(2000, KEY_LEFTSHIFT, 1), at(2050, KEY_A, 1), at(2100, KEY_A, 0), at(2200, KEY_LEFTSHIFT, 0) },
          "FD00 BD41 FD00 FF00 / 0" },
        { "CAPS and KANA are locks", {},
          { at(2000, KEY_CAPSLOCK, 1), at(2010, KEY_CAPSLOCK, 0), at(2050, KEY_A, 1), at(2060, KEY_A, 0),
            at(2100, KEY_SCROLLLOCK, 1), at(2110, KEY_SCROLLLOCK, 0), at(2150, KEY_A, 1), at(2160, KEY_A, 0) },
          "B741 F700 B3C1 F300 / 0" },
        { "the ten-key pad and F6", {}, { at(2000, KEY_KP1, 1), at(2050, KEY_KP1, 0), at(2100, KEY_F6, 1), at(2150, KEY_F6, 0) },
          "3F31 FF00 3D76 FF00 / 0" },
        { "--game: the game frame first", { "--game" }, { at(2000, KEY_Q, 1), at(2100, KEY_Q, 0) },
          "G800000 BF71 G000000 FF00 / 0" },
        { "a keyboard that goes away releases its key", {}, { at(2000, KEY_A, 1), at(2100, INPUT_GONE, 0) },
          "BF61 FF00 / 0" },
        { "a key held at the end is released", {}, { at(2000, KEY_A, 1) }, "BF61 FF00 / 0" },
        { "Ctrl+Alt+End ends, and nothing after it goes",
          {},
          { at(2000, KEY_LEFTCTRL, 1), at(2010, KEY_LEFTALT, 1), at(2020, KEY_END, 1), at(2100, KEY_A, 1) },
          " / 0" },
        { "GRAPH held: nothing", {}, { at(2000, KEY_LEFTALT, 1), at(2050, KEY_A, 1), at(2100, KEY_A, 0) }, " / 0" },
        { "--layout=jp", { "--layout=jp" }, { at(2000, KEY_LEFTSHIFT, 1), at(2050, KEY_2, 1), at(2100, KEY_2, 0) },
          "BD22 FD00 FF00 / 0" },
        // The end leaves the X1 with every key and modifier up, the locks
        // as they are.
        { "Ctrl+Alt+End with A held: A goes up with no modifier",
          {},
          { at(2000, KEY_A, 1), at(2100, KEY_LEFTCTRL, 1), at(2110, KEY_LEFTALT, 1), at(2120, KEY_END, 1) },
          "BF61 FF00 / 0" },
        { "--turbo: Ctrl+Alt+End leaves CTRL and GRAPH up",
          { "--turbo" },
          { at(2000, KEY_LEFTCTRL, 1), at(2010, KEY_LEFTALT, 1), at(2020, KEY_END, 1) },
          "FE00 EE00 FF00 / 0" },
        { "--turbo: KANA stays locked at the end",
          { "--turbo" },
          { at(2000, KEY_SCROLLLOCK, 1), at(2010, KEY_SCROLLLOCK, 0), at(2020, KEY_LEFTSHIFT, 1) },
          "FB00 F900 FB00 / 0" },
        // A chord short of Ctrl+Alt+End is keys like any others: End is
        // CLR, which sends nothing with GRAPH held.
        { "Ctrl+End and Alt+End do not end", {},
          { at(2000, KEY_LEFTCTRL, 1), at(2010, KEY_END, 1), at(2020, KEY_END, 0), at(2030, KEY_LEFTCTRL, 0),
            at(2100, KEY_LEFTALT, 1), at(2110, KEY_END, 1), at(2120, KEY_END, 0), at(2130, KEY_LEFTALT, 0),
            at(2200, KEY_A, 1), at(2210, KEY_A, 0) },
          "3E0C FE00 BF61 FF00 / 0" },
        { "Ctrl+C, then Alt held: a key of its own, then A sends nothing", {},
          { at(2000, KEY_LEFTCTRL, 1), at(2010, KEY_C, 1), at(2020, KEY_C, 0), at(2030, KEY_LEFTCTRL, 0),
            at(2100, KEY_LEFTALT, 1), at(2110, KEY_A, 1), at(2120, KEY_A, 0) },
          "BE03 FE00 FF00 / 0" },
        // Several keyboards: one unplugged lets go of its own keys only.
        { "one of two keyboards unplugged: the other's Shift stays held", {},
          { at(2000, KEY_LEFTSHIFT, 1, 1), at(2010, KEY_A, 1, 0), at(2100, INPUT_GONE, 0, 0), at(2200, KEY_B, 1, 1),
            at(2300, KEY_B, 0, 1), at(2400, KEY_LEFTSHIFT, 0, 1) },
          "BD41 FD00 BD42 FD00 FF00 / 0" },
        { "a key held on both keyboards is down until both let go", {},
          { at(2000, KEY_A, 1, 0), at(2010, KEY_A, 1, 1), at(2100, KEY_A, 0, 0), at(2200, INPUT_GONE, 0, 1),
            at(2300, KEY_B, 1, 0), at(2310, KEY_B, 0, 0) },
          "BF61 FF00 BF62 FF00 / 0" },
        { "--game: an unplugged keyboard's game keys go up", { "--game" },
          { at(2000, KEY_Q, 1), at(2010, KEY_W, 1), at(2100, INPUT_GONE, 0) },
          "G800000 BF71 GC00000 BF77 G000000 FF00 / 0" },
        // A stop leaves the X1 as the last frame that went out left it: a
        // release queued behind a key still on the line never went, so the
        // key is let go after it.
        { "a stop while A is out, its release queued", {},
          { at(2000, KEY_A, 1), at(2010, KEY_A, 0), at(2020, FAKE_INPUT_STOP, 0) }, "BF61 FF00 / 0" },
        { "a stop with b's release and a queued", {},
          { at(2000, KEY_B, 1), at(2005, KEY_B, 0), at(2006, KEY_A, 1), at(2007, KEY_A, 0),
            at(2010, FAKE_INPUT_STOP, 0) },
          "BF62 FF00 / 0" },
        { "a stop with --pause=3000: the release still goes", { "--pause=3000" },
          { at(2000, KEY_B, 1), at(2005, KEY_B, 0), at(2006, KEY_A, 1), at(2007, KEY_A, 0),
            at(2500, FAKE_INPUT_STOP, 0) },
          "BF62 FF00 / 0" },
        { "a stop with Shift's frame out (--turbo): Shift goes up", { "--turbo" },
          { at(2000, KEY_LEFTSHIFT, 1), at(2005, KEY_LEFTSHIFT, 0), at(2010, FAKE_INPUT_STOP, 0) },
          "FD00 FF00 / 0" },
        { "--game: a stop after Q's frames, their ups queued", { "--game" },
          { at(2000, KEY_Q, 1), at(2010, KEY_Q, 0), at(2020, FAKE_INPUT_STOP, 0) },
          "G800000 BF71 G000000 FF00 / 0" },
        { "a stop after the release went: nothing more", {},
          { at(2000, KEY_A, 1), at(2010, KEY_A, 0), at(2100, FAKE_INPUT_STOP, 0) }, "BF61 FF00 / 0" },
        // A repeat is the code of the modifiers held now.
        { "A held, then Shift: the repeats are 'A'", {},
          { at(2000, KEY_A, 1), at(2100, KEY_LEFTSHIFT, 1), at(2700, KEY_A, 0) },
          "BF61 9D41 9D41 FD00 FF00 / 0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<frame> f;
        std::string got = runs(c.args, c.keys, &f);
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(fake_input_closed, 1) << "the keyboards were given back";
    }
}

// How long a key frame of word is on the line, in ms, from its lengths.
static double key_ms(uint16_t word)
{
    double us = 1000 + 700 + 250;
    for (int bit = 15; bit >= 0; bit--)
        us += 250 + ((word >> bit) & 1 ? 1750 : 750);
    return us / 1000;
}

// Each frame starts as soon as its key came and the line is free, with the
// short idle line between frames; a held key repeats after the delay at its
// period, its repeats never ahead of a newer key.
TEST(Evdev, FramesComeAtTheirTimesAndAHeldKeyRepeats)
{
    std::vector<frame> f;
    EXPECT_EQ(runs({}, { at(2000, KEY_A, 1), at(2900, KEY_A, 0) }, &f), "BF61 9F61 9F61 9F61 9F61 FF00 / 0");
    ASSERT_EQ(f.size(), 6u);
    const double want[] = { 2000, 2600, 2680, 2760, 2840, 2900 };
    for (size_t k = 0; k < 6; k++)
        EXPECT_NEAR(f[k].at_ms, want[k], 1.0) << "frame " << k;

    // Two keys at once: the second right after the first's frame and the
    // 2 ms of idle line; its repeat, due while that frame was out, comes
    // right after it, never before, and the next one at its period.
    EXPECT_EQ(runs({ "--repeat=30,40" },
                   { at(2000, KEY_A, 1), at(2001, KEY_B, 1), at(2100, KEY_B, 0), at(2101, KEY_A, 0), at(3000, KEY_F12, 1) },
                   &f),
              "BF61 BF62 9F62 9F62 FF00 / 0");
    ASSERT_EQ(f.size(), 5u);
    EXPECT_NEAR(f[0].at_ms, 2000, 1.0);
    EXPECT_NEAR(f[1].at_ms, f[0].at_ms + key_ms(0xBF61) + 2, 0.1);
    EXPECT_NEAR(f[2].at_ms, f[1].at_ms + key_ms(0xBF62) + 2, 0.1);
    // The next one was due at 2071, while that repeat was still out.
    EXPECT_NEAR(f[3].at_ms, f[2].at_ms + key_ms(0x9F62) + 2, 0.1);
    EXPECT_NEAR(f[4].at_ms, f[3].at_ms + key_ms(0x9F62) + 2, 0.1) << "B went up meanwhile";

    // --repeat=0: no repeats at all.
    EXPECT_EQ(runs({ "--repeat=0" }, { at(2000, KEY_A, 1), at(4000, KEY_A, 0) }, &f), "BF61 FF00 / 0");

    // --pause sets the idle line between frames.
    EXPECT_EQ(runs({ "--pause=50" }, { at(2000, KEY_A, 1), at(2001, KEY_A, 0) }, &f), "BF61 FF00 / 0");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_NEAR(f[1].at_ms, f[0].at_ms + key_ms(0xBF61) + 50, 0.1);
}

// Every frame keeps its idle line after the one before, the last ones too:
// a session that ends while a frame is out sends the rest after the gap.
TEST(Evdev, TheEndKeepsTheIdleLineBetweenFrames)
{
    std::vector<frame> f;
    EXPECT_EQ(runs({}, { at(2000, KEY_A, 1), at(2001, KEY_LEFTCTRL, 1), at(2002, KEY_LEFTALT, 1), at(2003, KEY_END, 1) },
                   &f),
              "BF61 FF00 / 0");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_NEAR(f[0].at_ms, 2000, 0.01);
    EXPECT_NEAR(f[1].at_ms, f[0].at_ms + key_ms(0xBF61) + 2, 0.01);
    // Keys typed just before the end go out, each after its gap, then the
    // release.
    EXPECT_EQ(runs({ "--turbo" }, { at(2000, KEY_A, 1), at(2001, KEY_B, 1), at(2002, KEY_LEFTCTRL, 1),
                                    at(2003, KEY_LEFTALT, 1), at(2004, KEY_END, 1) },
                   &f),
              "BF61 BF62 FE00 EE00 FF00 / 0");
    ASSERT_EQ(f.size(), 5u);
    const uint16_t words[] = { 0xBF61, 0xBF62, 0xFE00, 0xEE00 };
    for (size_t k = 1; k < f.size(); k++)
        EXPECT_NEAR(f[k].at_ms, f[k - 1].at_ms + key_ms(words[k - 1]) + 2, 0.01) << "frame " << k;
}

// A burst that fills the queue keeps the latest state: the last release
// and the last game state are never dropped.
TEST(Evdev, AFullQueueKeepsTheLatestState)
{
    std::vector<input_change> keys;
    double t = 2000;
    for (int i = 0; i < 400; i++) {
        keys.push_back(at(t, i % 2 ? KEY_A : KEY_Q, 1));
        keys.push_back(at(t + 0.001, i % 2 ? KEY_A : KEY_Q, 0));
        t += 0.002;
    }
    std::vector<frame> f;
    std::string got = runs({ "--game" }, keys, &f);
    ASSERT_GE(f.size(), 4u) << got;
    std::string end = f[f.size() - 2].what + " " + f.back().what;
    EXPECT_TRUE(end == "G000000 FF00" || end == "FF00 G000000") << got;
    EXPECT_LE(f.size(), 2u * (EVDEV_QUEUE + 2)) << "the queue held more than it can";
}

TEST(Evdev, OptionsAndRefusals)
{
    std::vector<frame> f;
    fake_input_refusal = "Can't open /dev/input/event3: Permission denied; keyboards belong to group input";
    fake_port_reset();
    fake_input = {};
    std::string out;
    EXPECT_EQ(run_main({ "--evdev=/dev/input/by-id/usb-kbd" }, &out), -1);
    EXPECT_EQ(fake_input_device, "/dev/input/by-id/usb-kbd");
    EXPECT_EQ(out, fake_input_refusal + "\n");
    fake_input_refusal.clear();
    // None there yet: waiting is right, and said.
    fake_input_keyboards = 0;
    for (const char *device : { "/dev/input/event99", "" }) {
        fake_port_reset();
        fake_input = {};
        EXPECT_EQ(run_main({ std::string("--evdev") + (device[0] ? "=" : "") + device }, &out), 0);
        EXPECT_EQ(out, std::string("Sending the keyboard's keys to the X1: Ctrl+Alt+End ends\n") +
                           (device[0] ? "No keyboard at /dev/input/event99 yet" : "No keyboard here yet") +
                           ": waiting for one; Ctrl-C ends\n");
    }
    fake_input_keyboards = 1;
    const struct {
        std::vector<std::string> args;
        const char *out;
    } bad[] = {
        { { "--turbo", "-c41" }, "--turbo says how --evdev sends a keyboard's keys: give --evdev too\n" },
        { { "--game", "-c41" }, "--game says how --evdev sends a keyboard's keys: give --evdev too\n" },
        { { "--layout=jp", "-c41" }, "--layout says how --evdev sends a keyboard's keys: give --evdev too\n" },
        { { "--repeat=500,50", "-c41" }, "--repeat says how --evdev sends a keyboard's keys: give --evdev too\n" },
        { { "--evdev", "-c41" }, "--evdev and -c cannot be given together: --evdev sends what the keyboard types; "
                                 "leave -c out\n" },
        { { "--evdev", "--keyboard" }, "--evdev and --keyboard cannot be given together: --evdev sends what the "
                                       "keyboard types; leave --keyboard out\n" },
        { { "--evdev", "--listen" }, "--evdev and --listen cannot be given together: --listen sends nothing\n" },
        { { "--evdev", "--layout=de" }, "Bad value 'de' for --layout: give us or jp\n" },
        { { "--evdev", "--repeat=500" }, "Bad value '500' for --repeat: give DELAY,PERIOD in ms, or 0\n" },
        { { "--evdev", "--repeat=500,0" }, "Bad value '0' for --repeat: give 1 to 10000 (ms for the period)\n" },
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.args[0] + " " + b.args[1]);
        fake_port_reset();
        EXPECT_EQ(run_main(b.args, &out), -1);
        EXPECT_EQ(out, b.out);
    }
}
