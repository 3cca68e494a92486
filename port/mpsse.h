// SPDX-License-Identifier: GPL-2.0-or-later
// The MPSSE of FTDI's H-series chips (FT232H, FT2232H, FT4232H) as the
// line: the bytes that set the engine up to clock ADBUS1 at 100 kHz, a frame
// as one data command with the read that answers once it is out, and the
// two status bytes that start every packet the chip sends. Pure rules.
#pragma once

#include <cstddef>
#include <cstdint>

// The chips, by their USB product id (vendor 0403).
enum mpsse_chip { MPSSE_NONE, MPSSE_FT232H, MPSSE_FT2232H, MPSSE_FT4232H, MPSSE_FT2232D };
// The chip a device is, by product id and bcdDevice: MPSSE_NONE for any
// other. An FT2232C/D (6010 below bcdDevice 0x0700) is a full-speed chip: it
// is found, to be refused for its speed.
enum mpsse_chip mpsse_chip_of(uint16_t product, uint16_t bcd_device);
const char *mpsse_chip_name(enum mpsse_chip chip);

// The bulk packet of a high-speed link: a frame's command fits one.
constexpr size_t MPSSE_PACKET = 512;
// The clock: 60 MHz / ((1 + divisor) * 2) with divide-by-5 off.
constexpr uint16_t MPSSE_DIVISOR = 299; // 100 kHz
// A frame's command: 0x11, the length, the data, then 0x81 (read the low
// pins) and 0x87 (send it now): the data fills a packet at most.
constexpr size_t MPSSE_FRAME_DATA_MAX = MPSSE_PACKET - 5;

// The engine's set-up after MPSSE mode is entered: no divide-by-5, adaptive
// or three-phase clocking, no loopback, the divisor, and the low pins with
// ADBUS1 (the line) high and ADBUS0 (the clock) low as outputs; with
// drive_zero (the FT232H's open drain) ADBUS1 releases a 1. Then 0xAA, a
// command the engine does not know, which it answers 0xFA 0xAA once all
// before it is done. Returns the bytes written into out (room for 32).
size_t mpsse_setup(int drive_zero, uint8_t *out);

// Whether answer (the status bytes stripped) is the engine in step: it ends
// with 0xFA 0xAA. A bad-command answer before it (0xFA and an opcode) names
// a command the chip did not take: in *refused, or 0.
int mpsse_in_step(const uint8_t *answer, size_t len, uint8_t *refused);

// data (len bytes, 1 to MPSSE_FRAME_DATA_MAX) as one command that clocks it
// out of ADBUS1 MSB first, the read of the pins and send-immediate after it,
// into out (room for MPSSE_PACKET): its length, or 0 when data is too long.
size_t mpsse_frame(const uint8_t *data, size_t len, uint8_t *out);

// Strips the two status bytes from each packet of up to packet bytes in
// buf (len bytes, as one read gave them), in place: the data's length.
size_t mpsse_strip(uint8_t *buf, size_t len, size_t packet);
