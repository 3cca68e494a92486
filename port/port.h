// SPDX-License-Identifier: GPL-2.0-or-later
// Port access: byte writes and reads on the PC's I/O port space.
//
// Interface summary
//   port_open()   chooses how the port is reached, once per run
//   outportb()    puts a byte on the port's outputs at once
//   inportb()     reads the levels the port presents now
//   port_flush()  lets the back-end do slow work while the line is idle
//   port_close()  releases the port and finishes any trace
//
// The back-ends, one file each:
//   port_trace.cpp  recording stand-in: no hardware, a Value Change Dump file
//   port_ppdev.cpp  a parallel port the kernel's parport driver knows (ppdev)
//   port_dio.cpp    direct I/O with ioperm
#pragma once

#include <cstddef>
#include <cstdint>

// Reaches the port at addr: through the recording stand-in writing trace_file
// when that is not null, else through ppdev where the kernel knows a parallel
// port with addr among its registers, else (only where ppdev is not there) by
// direct I/O, which is refused where /proc/ioports says another driver owns
// the address unless force is set. A port held by another program, or a
// register that cannot be written, is refused. On failure writes a one-line
// reason (no line feed) into why and returns 0; else returns 1.
int port_open(int32_t addr, const char *trace_file, int force, char *why, size_t why_len);

// Writes value to port; the byte stays on the outputs until the next write.
void outportb(uint16_t port, uint8_t value);

// Returns one fresh read of port.
uint8_t inportb(uint16_t port);

// Called where the line is idle and no edge is due soon; a back-end that
// buffers does its slow work here, never inside a frame.
void port_flush(void);

// Releases the port. Returns 1, or 0 with a one-line reason in why when what
// was recorded could not be written out.
int port_close(char *why, size_t why_len);
