// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/x1key_rx.h"
#include "timing/timer.h"

// Waits for the level that ends a segment of length usec; returns 1 if it came
// within the tolerance.
static int level_ends(int32_t port, uint8_t mask, int high_next, uint32_t usec)
{
    return tick_check_io(port, high_next ? mask : 0, mask, usec - X1KEY_RX_TOLERANCE_USEC,
                         usec + X1KEY_RX_TOLERANCE_USEC);
}

int x1key_rx(int32_t port, uint8_t mask, uint32_t wait_usec, uint8_t *ctrl_code, uint8_t *ascii_code, int *segment)
{
    tickbase = ticker();
    *segment = 0;
    if (!tick_check_io(port, 0, mask, 0, wait_usec))
        return 0;

    const uint32_t header[3] = { 1000, 700, 250 };
    for (int i = 0; i < 3; i++) {
        *segment = i + 1;
        if (!level_ends(port, mask, i % 2 == 0, header[i]))
            return 0;
    }

    // tick_check_io moves tickbase to each edge, so the gap's length is how
    // far it moved.
    const uint64_t split = 1250 * ticks_per_sec / 1000000;
    uint16_t word = 0;
    for (int k = 0; k < 16; k++) {
        *segment = 4 + 2 * k;
        uint64_t start = tickbase;
        if (!tick_check_io(port, 0, mask, 750 - X1KEY_RX_TOLERANCE_USEC, 1750 + X1KEY_RX_TOLERANCE_USEC))
            return 0;
        word = (uint16_t)(word << 1 | (tickbase - start >= split));
        *segment = 5 + 2 * k;
        if (!level_ends(port, mask, 1, 250))
            return 0;
    }
    *ctrl_code = (uint8_t)(word >> 8);
    *ascii_code = (uint8_t)word;
    *segment = 0;
    return 1;
}
