#include "tests/sim_clock.h"
#include "timing/osdepend.h"
#include "timing/timer.h"

uint64_t sim_last;
unsigned long sim_reads;
int sim_has_tsc = 1;
int sim_masked;
int sim_disables;
int sim_locked;

static uint64_t counter;
static uint64_t step;
static uint64_t reference;
static uint64_t u_step;
static uint64_t u_ticks;

void sim_reset(uint64_t start, uint64_t s)
{
    counter = start;
    step = s;
    sim_last = 0;
    sim_reads = 0;
    sim_masked = 0;
    sim_disables = 0;
    sim_locked = 0;
    sim_has_tsc = 1;
}

void sim_set_uclock(uint64_t us, uint64_t ticks)
{
    u_step = us;
    u_ticks = ticks;
}

void sim_jump(uint64_t ticks)
{
    counter += ticks;
}

uint64_t ticker(void)
{
    sim_last = counter;
    counter += step;
    sim_reads++;
    return sim_last;
}

int cpu_rdtsc(void)
{
    return sim_has_tsc;
}

uint64_t uclock(void)
{
    reference += u_step;
    counter += u_ticks;
    return reference;
}

void lock_memory(void)
{
    sim_locked = 1;
}

void disable(void)
{
    sim_masked = 1;
    sim_disables++;
}

void enable(void)
{
    sim_masked = 0;
}
