// SPDX-License-Identifier: GPL-2.0-or-later
// Key sender: the X1 keyboard's pulse code on one data line of a port.
//
// One frame (frame.h), every duration counted from the deadline before it:
//   1000 us low, 700 us high, 250 us low (start pulse), then for each of the 16
//   bits of ctrl * 256 + ascii, bit 15 first: a high gap of 750 us (0) or
//   1750 us (1) and a 250 us low pulse; the line is then left high.
// That is 36 port writes, over 5,950 us plus the sum of the gaps.
#pragma once

#include <cstdint>

// The run's port settings, written once by main after the scan.
extern int32_t wport;    // port address; only its low 16 bits reach the port
extern uint8_t ioval_hi; // byte for the high (idle) level
extern uint8_t ioval_lo; // byte for the low (pulse) level

// The latest an edge may take effect after its deadline for the frame to count
// as sent, by default. The X1 tells its gaps of 750 and 1750 us apart with
// 500 us to spare; receivers built for the real keyboard allow far less.
constexpr uint32_t X1KEY_MAX_LATE_USEC = 100;
// The run's own limit (--max-late), written once by main.
extern uint32_t x1key_max_late_usec;

// Sends one key and prints its report line, ending in "OK!" or, when an edge
// took effect more than x1key_max_late_usec after its deadline, in
// "NG! (edge N late by M us)". The line must be high; it is left high, with
// tickbase at the frame's last deadline. Returns 1 for OK, 0 for NG.
int x1key_tx(uint8_t ctrl_code, uint8_t ascii_code);

// Sends one X1turbo game frame (frame.h) of the 24 game-key bits and prints
// its report line, "X1 GAME TX BITS=0x800001 [Q RETURN]:" and the end of a
// key frame's; otherwise as x1key_tx.
int x1key_tx_game(uint32_t bits);

// What the line last carried: the word of the last key frame and the bits
// of the last game frame that went out (NG or not). A session that must leave
// the X1 with every key up sets them to the idle state (0xFF00, 0) as it
// starts and reads them at its end.
extern uint32_t x1key_sent_word;
extern uint32_t x1key_sent_game;

// --quiet: a frame's report line only when it is NG, whole, after the frame.
extern int x1key_quiet;

// --release: after each key, the frame a real keyboard sends when the key
// goes up (code 0x00, KIN set, the same modifier bits), 2 ms after it.
extern int x1key_release;
constexpr uint32_t X1KEY_RELEASE_GAP_USEC = 2000;

// Sends one key as a keypress: its frame, and with x1key_release its release
// frame 2 ms after it, whatever stops the run meanwhile. First waits, where
// needed, until both fit in the kernel's real-time allowance (rt_budget.h).
// Returns how many of them were reported NG; sends nothing once x1key_stop().
int x1key_press(uint8_t ctrl_code, uint8_t ascii_code);

// Sends one key as x1key_press does, then rests ms milliseconds as
// x1key_rest does (a listing's key and its rest). On a line that takes whole
// frames and cannot wait for them at real-time priority, what fits of the
// rest goes out as idle line in the key's last transfer, which is then timed
// whole, and the report line ends after it.
int x1key_press_rest(uint8_t ctrl_code, uint8_t ascii_code, uint32_t ms);

// Sends one game frame as x1key_press sends a key, first waiting where
// needed for the real-time allowance. Returns 1 when it was reported NG.
int x1key_press_game(uint32_t bits);

// Returns nonzero once the run must end between keys: a stop signal came
// (stop.h), or the port failed (port_error()), or, for the job that is on the
// line, x1key_cancel was set.
int x1key_stop(void);

// Set (from any thread) to end the job on the line between keys as a stop
// signal would, leaving the process running: the front panel's Stop. Whoever
// starts the next job clears it.
extern volatile int x1key_cancel;

// Rests the line for ms milliseconds from now, asleep (no core spins); a
// request to stop ends the rest at once.
void x1key_rest(uint32_t ms);
