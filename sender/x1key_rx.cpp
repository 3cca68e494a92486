// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/x1key_rx.h"
#include "sender/frame.h"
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
    const struct frame_format *f = &X1KEY_FRAME;
    struct line_run levels[FRAME_MAX_LEVELS];
    int n = frame_levels(f, 0, levels);
    r->word = 0;
    r->measured = 0;
    // A gap tells its bit by which side of the middle of its two lengths it
    // ends; tick_check_io moves tickbase to each edge, so a level's length is
    // how far it moved.
    const uint64_t split = (uint64_t)(f->gap_usec[0] + f->gap_usec[1]) / 2 * ticks_per_sec / 1000000;
    int bit = f->bits;
    for (int i = 0; i < n; i++) {
        r->segment = i + 1;
        uint32_t lo = levels[i].usec - tol, hi = levels[i].usec + tol;
        bool gap = i >= 2 && !levels[i].low;
        if (i == 0)
            lo = lo > head_slack_usec ? lo - head_slack_usec : 0;
        if (gap) {
            lo = f->gap_usec[0] - tol;
            hi = f->gap_usec[1] + tol;
        }
        uint64_t start = tickbase;
        if (!segment_ends(port, mask, levels[i].low, lo, hi, r))
            return 0;
        if (gap && tickbase - start >= split)
            r->word = (uint16_t)(r->word | 1u << (bit - 1));
        bit -= gap;
    }
    r->segment = 0;
    return 1;
}
