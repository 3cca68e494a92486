// SPDX-License-Identifier: GPL-2.0-or-later
// The X1's keyboard as a Linux keyboard: a recording of its frames decoded
// at once through main, each typed on the faked /dev/uinput, and the key
// events checked one by one.
#include "sender/frame.h"
#include "tests/fake_uinput.h"
#include "tests/run_main.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <fstream>
#include <string>
#include <vector>

// One frame of the recording: a game frame's 24 bits, or a key frame's word;
// stretched, its header high 200 us long, which the receiver reads NG.
struct sent {
    bool game;
    uint32_t word;
    bool stretched = false;
};

// A recording of the frames on wire D0, 40 ms apart, as pulvane's traces are.
static std::string capture(const std::string &dir, const std::vector<sent> &frames)
{
    std::string path = dir + "/kbd.vcd";
    std::ofstream f(path);
    f << "$timescale 1 us $end\n$scope module port $end\n$var wire 1 ! D0 $end\n$upscope $end\n$enddefinitions $end\n"
      << "#0\n1!\n";
    uint64_t t = 100000;
    for (const auto &s : frames) {
        struct line_run levels[FRAME_MAX_LEVELS];
        int n = frame_levels(s.game ? &X1KEY_GAME_FRAME : &X1KEY_FRAME, s.word, levels);
        uint64_t at = t;
        f << "#" << at << "\n0!\n";
        for (int i = 0; i < n; i++) {
            at += levels[i].usec + (s.stretched && i == 1 ? 200 : 0);
            f << "#" << at << "\n" << (levels[i].low ? 1 : 0) << "!\n";
        }
        t += 40000;
    }
    f << "#" << t + 100000 << "\n1!\n";
    return path;
}

static std::string keys(std::initializer_list<std::pair<const char *, int>> events)
{
    std::string s;
    for (const auto &e : events)
        s += std::string(e.first) + (e.second >= 0 ? " " + std::to_string(e.second) : "") + "\n";
    return s;
}

TEST(Uinput, EachFrameIsTheKeysAPcKeyboardSends)
{
    std::string dir = make_tmpdir();
    std::string file = capture(dir, {
                                        { false, 0xBF61 }, { false, 0xFF00 },                     // a
                                        { false, 0xBD41 }, { false, 0xFD00 },                     // Shift+a
                                        { false, 0xBF62 }, { false, 0x9F62 }, { false, 0x9F62 }, // b held
                                        { false, 0xBF63 },                                        // c while b
                                        { false, 0xFF00 },
                                        { false, 0x3F31 }, { false, 0xFF00 },                     // ten-key 1
                                        { false, 0x3F71 }, { false, 0xFF00 },                     // F1
                                        { false, 0xBBB1 }, { false, 0xFB00 },                     // KANA, then ｱ
                                        { false, 0xBF61, true },                                  // NG: nothing
                                        { false, 0xAF61 }, { false, 0xAF62 },                     // GRAPH: no key
                                        { true, 0x800001 }, { true, 0x800000 },                   // Q and RETURN
                                    });
    fake_uinput_reset();
    std::string out;
    EXPECT_EQ(run_main({ "--listen", "--uinput", "--replay=" + file }, &out), 2);
    EXPECT_EQ(fake_uinput_log,
              "open X1 keyboard (pulvane)\n" +
                  keys({ { "down", KEY_A }, { "sync", -1 }, { "up", KEY_A }, { "sync", -1 },
                         { "down", KEY_LEFTSHIFT }, { "down", KEY_A }, { "sync", -1 },
                         { "up", KEY_A }, { "up", KEY_LEFTSHIFT }, { "sync", -1 },
                         { "down", KEY_B }, { "sync", -1 }, { "repeat", KEY_B }, { "sync", -1 },
                         { "repeat", KEY_B }, { "sync", -1 },
                         { "up", KEY_B }, { "down", KEY_C }, { "sync", -1 }, { "up", KEY_C }, { "sync", -1 },
                         { "down", KEY_KP1 }, { "sync", -1 }, { "up", KEY_KP1 }, { "sync", -1 },
                         { "down", KEY_F1 }, { "sync", -1 }, { "up", KEY_F1 }, { "sync", -1 },
                         // KANA locked: the PC's lock key tapped, then the key of ｱ.
                         { "down", KEY_KATAKANAHIRAGANA }, { "sync", -1 }, { "up", KEY_KATAKANAHIRAGANA },
                         { "down", KEY_3 }, { "sync", -1 }, { "up", KEY_3 }, { "sync", -1 },
                         // GRAPH+a and GRAPH+b type nothing; KANA unlocked by the first.
                         { "down", KEY_KATAKANAHIRAGANA }, { "sync", -1 }, { "up", KEY_KATAKANAHIRAGANA },
                         { "sync", -1 },
                         { "down", KEY_Q }, { "down", KEY_ENTER }, { "sync", -1 }, { "up", KEY_ENTER },
                         { "sync", -1 },
                         // The end: every key still down goes up.
                         { "up", KEY_Q }, { "sync", -1 }, { "close", -1 } }));
    const std::string lines[] = {
        "Decoding " + file + " by its own times, at once: it ends at its end",
        "Typing the frames on this PC as the keyboard 'X1 keyboard (pulvane)' (US layout)",
        "X1 KEY RX CTRL=0xBF , ASCII=0x61('a'):OK!",
    };
    for (const auto &l : lines)
        EXPECT_NE(out.find(l + "\n"), std::string::npos) << l << "\n" << out;
    EXPECT_NE(out.find("X1 KEY RX CTRL=0x00 , ASCII=0x00('.'):NG! (segment 2, 800 us)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The X1's code 0x61 (attribute 0xAF) has no key on a US PC keyboard: nothing is typed for "
                       "it\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("The X1's code 0x62 (attribute 0xAF)"), std::string::npos) << out;
    EXPECT_NE(out.find("2 frames typed nothing on this PC\n"), std::string::npos) << out;
}

// CTRL goes down with its key and up after it; a frame read NG while a key is
// held lets it go, since it may have been the release (a desktop repeats a
// held key by itself), and a repeat that follows presses it again.
TEST(Uinput, CtrlWithItsKeyAndAnNgFrameLetsTheHeldKeyGo)
{
    std::string dir = make_tmpdir();
    const struct {
        const char *what;
        std::vector<sent> frames;
        std::string events;
    } cases[] = {
        { "CTRL+C, repeated, then released",
          { { false, 0xBE03 }, { false, 0x9E03 }, { false, 0xFE00 }, { false, 0xFF00 } },
          keys({ { "down", KEY_LEFTCTRL }, { "down", KEY_C }, { "sync", -1 }, { "repeat", KEY_C }, { "sync", -1 },
                 { "up", KEY_C }, { "up", KEY_LEFTCTRL }, { "sync", -1 } }) },
        { "CTRL+C, then CTRL+D: CTRL is let go and pressed again with D",
          { { false, 0xBE03 }, { false, 0xBE04 }, { false, 0xFF00 } },
          keys({ { "down", KEY_LEFTCTRL }, { "down", KEY_C }, { "sync", -1 }, { "up", KEY_C },
                 { "up", KEY_LEFTCTRL }, { "down", KEY_LEFTCTRL }, { "down", KEY_D }, { "sync", -1 },
                 { "up", KEY_D }, { "up", KEY_LEFTCTRL }, { "sync", -1 } }) },
        { "a held, its release NG, then KANA locked",
          { { false, 0xBF61 }, { false, 0xFF00, true }, { false, 0xFB00 } },
          keys({ { "down", KEY_A }, { "sync", -1 }, { "up", KEY_A }, { "sync", -1 }, { "down", KEY_KATAKANAHIRAGANA },
                 { "sync", -1 }, { "up", KEY_KATAKANAHIRAGANA }, { "sync", -1 } }) },
        { "Shift+a held, an NG frame, then its repeat: pressed again",
          { { false, 0xBD41 }, { false, 0x9D41, true }, { false, 0x9D41 }, { false, 0xFF00 } },
          keys({ { "down", KEY_LEFTSHIFT }, { "down", KEY_A }, { "sync", -1 }, { "up", KEY_A },
                 { "up", KEY_LEFTSHIFT }, { "sync", -1 }, { "down", KEY_LEFTSHIFT }, { "down", KEY_A },
                 { "sync", -1 }, { "up", KEY_A }, { "up", KEY_LEFTSHIFT }, { "sync", -1 } }) },
        { "an NG frame with no key held changes nothing",
          { { false, 0xBF61 }, { false, 0xFF00 }, { false, 0xBF62, true } },
          keys({ { "down", KEY_A }, { "sync", -1 }, { "up", KEY_A }, { "sync", -1 } }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = capture(dir, c.frames);
        fake_uinput_reset();
        std::string out;
        run_main({ "--listen", "--uinput", "--replay=" + file }, &out);
        EXPECT_EQ(fake_uinput_log, "open X1 keyboard (pulvane)\n" + c.events + "close\n") << out;
    }
}

// The layout says which key types a character: the X1's @ (a key of its
// own, no SHIFT) is Shift+2 on a US keyboard, a key of its own on a
// Japanese one.
TEST(Uinput, TheLayoutSaysWhichKeyTypesACharacter)
{
    std::string dir = make_tmpdir();
    std::string file = capture(dir, { { false, 0xBF40 }, { false, 0xFF00 } });
    for (const char *layout : { "us", "jp" }) {
        SCOPED_TRACE(layout);
        fake_uinput_reset();
        std::string out;
        EXPECT_EQ(run_main({ "--listen", "--uinput", std::string("--layout=") + layout, "--replay=" + file }, &out),
                  0);
        std::string jp = keys({ { "down", KEY_LEFTBRACE }, { "sync", -1 }, { "up", KEY_LEFTBRACE }, { "sync", -1 } }),
                    us = keys({ { "down", KEY_LEFTSHIFT }, { "down", KEY_2 }, { "sync", -1 }, { "up", KEY_2 },
                                { "up", KEY_LEFTSHIFT }, { "sync", -1 } });
        EXPECT_EQ(fake_uinput_log, "open X1 keyboard (pulvane)\n" + (layout[0] == 'u' ? us : jp) + "close\n");
    }
}

// A device that cannot be made is one line and 255, with nothing read; one
// whose write fails ends the run with one line, the frame it cut reported.
TEST(Uinput, RefusalsAndAFailedWrite)
{
    std::string dir = make_tmpdir();
    std::string file = capture(dir, { { false, 0xBF61 }, { false, 0xFF00 }, { false, 0xBF62 } });
    fake_uinput_reset();
    fake_uinput_refusal = "Can't open /dev/uinput: Permission denied; it belongs to group input";
    std::string out;
    EXPECT_EQ(run_main({ "--listen", "--uinput", "--replay=" + file }, &out), -1);
    EXPECT_EQ(out, "Decoding " + file + " by its own times, at once: it ends at its end\n" + fake_uinput_refusal + "\n");
    fake_uinput_reset();
    fake_uinput_fail_at = 2;
    EXPECT_EQ(run_main({ "--listen", "--uinput", "--replay=" + file }, &out), -1);
    EXPECT_NE(out.find("X1 KEY RX CTRL=0xFF , ASCII=0x00('.'):OK!\nCan't write /dev/uinput: No such device; the "
                       "keyboard it made is gone. The run ends here\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("ASCII=0x62"), std::string::npos) << "read on after the keyboard failed: " << out;
    // What cannot go together.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } bad[] = {
        { { "--uinput", "-c41" }, "--uinput and -c cannot be given together: --uinput types an X1 keyboard's frames "
                                  "on this PC and sends nothing; leave -c out\n" },
        { { "--uinput", "--evdev" }, "--uinput and --evdev cannot be given together: --uinput types an X1 keyboard's "
                                     "frames on this PC and sends nothing; leave --evdev out\n" },
        { { "--uinput", "--text=A" }, "--uinput and --text cannot be given together: --uinput types an X1 keyboard's "
                                      "frames on this PC and sends nothing; leave --text out\n" },
        { { "--uinput", "-fx" }, "--uinput and -f cannot be given together: --uinput types an X1 keyboard's frames "
                                 "on this PC and sends nothing; leave -f out\n" },
        { { "--uinput", "--keyboard" }, "--uinput and --keyboard cannot be given together: --uinput types an X1 "
                                        "keyboard's frames on this PC and sends nothing; leave --keyboard out\n" },
        { { "--uinput", "--replay=x.vcd" }, "--uinput makes a keyboard of the frames --listen reads: give --listen "
                                            "too\n" },
        { { "--layout=jp", "--listen" }, "--layout says how --evdev sends a keyboard's keys: give --evdev too\n" },
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.args[0] + " " + b.args[1]);
        fake_uinput_reset();
        EXPECT_EQ(run_main(b.args, &out), -1);
        EXPECT_EQ(out, b.out);
        EXPECT_EQ(fake_uinput_log, "");
    }
}
