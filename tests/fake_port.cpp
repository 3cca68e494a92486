#include "tests/fake_port.h"
#include "port/port.h"
#include "tests/sim_clock.h"

struct fake_write fake_writes[4096];
size_t fake_nwrites;
int fake_opened;
int32_t fake_open_addr;
const char *fake_open_trace;
int fake_flushes;
size_t fake_writes_at_flush;
void (*fake_on_write)(size_t index);

void fake_port_reset(void)
{
    fake_nwrites = 0;
    fake_opened = 0;
    fake_open_addr = -1;
    fake_open_trace = nullptr;
    fake_flushes = 0;
    fake_writes_at_flush = 0;
    fake_on_write = nullptr;
}

int port_open(int32_t addr, const char *trace_file, char *, size_t)
{
    fake_opened++;
    fake_open_addr = addr;
    fake_open_trace = trace_file;
    return 1;
}

void outportb(uint16_t port, uint8_t value)
{
    if (fake_nwrites == sizeof fake_writes / sizeof fake_writes[0])
        return;
    fake_writes[fake_nwrites] = { sim_last, port, value, sim_masked };
    size_t index = fake_nwrites++;
    if (fake_on_write)
        fake_on_write(index);
}

uint8_t inportb(uint16_t)
{
    return 0xFF;
}

void port_flush(void)
{
    fake_flushes++;
    fake_writes_at_flush = fake_nwrites;
}

int port_close(char *, size_t)
{
    return 1;
}
