// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/x1key_rx.h"
#include "timing/timer.h"

// Waits for the level that ends a segment: 1 if it came within [lo, hi] us
// of the edge before. On failure notes the segment's length in r.
static int segment_ends(int32_t port, uint8_t mask, int high_next, uint32_t lo, uint32_t hi,
                        struct x1key_rx_result *r)
{
    uint64_t start = tickbase;
    if (tick_check_io(port, high_next ? mask : 0, mask, lo, hi))
        return 1;
    // Early, tickbase moved to the edge; late, it stayed, and the line never
    // changed within the bound.
    uint64_t end = tickbase != start ? tickbase : ticker();
    r->measured = (uint32_t)((unsigned __int128)(end - start) * 1000000u / ticks_per_sec);
    return 0;
}

int x1key_rx_frame(int32_t port, uint8_t mask, uint32_t head_slack_usec, struct x1key_rx_result *r)
{
    const uint32_t tol = X1KEY_RX_TOLERANCE_USEC;
    r->word = 0;
    r->measured = 0;
    r->segment = 1;
    uint32_t low_min = 1000 - tol > head_slack_usec ? 1000 - tol - head_slack_usec : 0;
    if (!segment_ends(port, mask, 1, low_min, 1000 + tol, r))
        return 0;
    r->segment = 2;
    if (!segment_ends(port, mask, 0, 700 - tol, 700 + tol, r))
        return 0;
    r->segment = 3;
    if (!segment_ends(port, mask, 1, 250 - tol, 250 + tol, r))
        return 0;

    // tick_check_io moves tickbase to each edge, so the gap's length is how
    // far it moved.
    const uint64_t split = 1250 * ticks_per_sec / 1000000;
    for (int k = 0; k < 16; k++) {
        r->segment = 4 + 2 * k;
        uint64_t start = tickbase;
        if (!segment_ends(port, mask, 0, 750 - tol, 1750 + tol, r))
            return 0;
        r->word = (uint16_t)(r->word | (tickbase - start >= split) << (15 - k));
        r->segment = 5 + 2 * k;
        if (!segment_ends(port, mask, 1, 250 - tol, 250 + tol, r))
            return 0;
    }
    r->segment = 0;
    return 1;
}

int x1key_rx(int32_t port, uint8_t mask, uint32_t wait_usec, uint8_t *ctrl_code, uint8_t *ascii_code, int *segment)
{
    tickbase = ticker();
    *segment = 0;
    if (!tick_check_io(port, 0, mask, 0, wait_usec))
        return 0;
    struct x1key_rx_result r;
    int ok = x1key_rx_frame(port, mask, 0, &r);
    *segment = r.segment;
    if (ok) {
        *ctrl_code = (uint8_t)(r.word >> 8);
        *ascii_code = (uint8_t)r.word;
    }
    return ok;
}
