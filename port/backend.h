// The port back-ends behind port.h, and how port.cpp chooses among them.
// Each back-end serves the one port it was opened for; writes to any other
// address are dropped and reads of one return 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the kernel lists its parallel ports: /proc/sys/dev/parport.
extern const char *parport_proc_root;

// Looks under proc_root for parportN/base-addr whose first number (decimal) is
// the base of a port with addr as its data, status or control register.
// Returns N and sets *reg to 0, 1 or 2; returns -1 when no port has it.
int parport_lookup(const char *proc_root, int32_t addr, int *reg);

int trace_open(const char *file, uint16_t addr, char *why, size_t why_len);
void trace_out(uint16_t port, uint8_t value);
uint8_t trace_in(uint16_t port);
void trace_flush(void);
int trace_close(char *why, size_t why_len);

// Opens and claims /dev/parportN for the port whose base is base.
// On failure returns 0 and sets *err to errno and step to what failed.
int ppdev_open(int n, uint16_t base, int *err, const char **step);
void ppdev_out(uint16_t port, uint8_t value);
uint8_t ppdev_in(uint16_t port);
void ppdev_close(void);

// Asks for direct access to the one address. On failure returns 0 with errno in *err.
int dio_open(uint16_t addr, int *err);
void dio_out(uint16_t port, uint8_t value);
uint8_t dio_in(uint16_t port);
void dio_close(void);
