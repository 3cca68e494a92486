// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/x1key_rx.h"
#include "port/muldiv.h"
#include "sender/frame.h"
#include "timing/timer.h"

// The line a frame's segment i must end within: [lo, hi) us from the edge
// that began it; a gap may be any of the two. Returns 1 for a gap.
static int segment_bounds(const struct frame_format *f, int i, uint32_t head_slack_usec, uint32_t *lo,
                          uint32_t *hi)
{
    const uint32_t tol = X1KEY_RX_TOLERANCE_USEC;
    struct line_run levels[FRAME_MAX_LEVELS];
    frame_levels(f, 0, levels);
    *lo = levels[i].usec - tol;
    *hi = levels[i].usec + tol;
    if (i == 0)
        *lo = *lo > head_slack_usec ? *lo - head_slack_usec : 0;
    int gap = i >= 2 && !levels[i].low;
    if (gap) {
        *lo = f->gap_usec[0] - tol;
        *hi = f->gap_usec[1] + tol;
    }
    return gap;
}

// The header low, before it tells which frame it begins: from the shortest
// a game frame's may be to the longest a key frame's may be.
static void first_bounds(uint32_t head_slack_usec, uint32_t *lo, uint32_t *hi)
{
    uint32_t unused;
    segment_bounds(&X1KEY_GAME_FRAME, 0, head_slack_usec, lo, &unused);
    segment_bounds(&X1KEY_FRAME, 0, head_slack_usec, &unused, hi);
}

// The frame a header low measured as usec begins, when its first edge may
// have been seen up to slack_usec late: nearer a game frame's 400 us than a
// key frame's 1000 us, counting half the slack in, is a game frame.
static const struct frame_format *told_by(uint64_t usec, uint32_t slack_usec)
{
    uint64_t twice = 2 * usec + slack_usec;
    return twice < (uint64_t)X1KEY_GAME_FRAME.head_low_usec + X1KEY_FRAME.head_low_usec ? &X1KEY_GAME_FRAME
                                                                                        : &X1KEY_FRAME;
}

// Where a gap of the frame tells a 1 from a 0: the middle of its two lengths.
static uint32_t split_usec(const struct frame_format *f)
{
    return (f->gap_usec[0] + f->gap_usec[1]) / 2;
}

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
    r->measured = (uint32_t)mul_div_u64(end - start, 1000000u, ticks_per_sec);
    return 0;
}

int x1key_rx_frame(int32_t port, uint8_t mask, uint32_t head_slack_usec, struct x1key_rx_result *r)
{
    r->game = 0;
    r->word = 0;
    r->measured = 0;
    r->segment = 1;
    // The header low, within either frame's bounds; its length says which.
    uint32_t lo, hi;
    first_bounds(head_slack_usec, &lo, &hi);
    uint64_t start = tickbase;
    if (!segment_ends(port, mask, 1, lo, hi, r)) {
        // As the edge receiver tells it: by the length it had.
        r->game = told_by(r->measured, head_slack_usec) == &X1KEY_GAME_FRAME;
        return 0;
    }
    uint64_t usec = mul_div_u64(tickbase - start, 1000000u, ticks_per_sec);
    const struct frame_format *f = told_by(usec, head_slack_usec);
    r->game = f == &X1KEY_GAME_FRAME;
    segment_bounds(f, 0, head_slack_usec, &lo, &hi);
    if (usec < lo || usec >= hi) {
        r->measured = (uint32_t)usec;
        return 0;
    }
    struct line_run levels[FRAME_MAX_LEVELS];
    int n = frame_levels(f, 0, levels);
    // A gap tells its bit by which side of the middle of its two lengths it
    // ends; tick_check_io moves tickbase to each edge, so a level's length is
    // how far it moved.
    const uint64_t split = (uint64_t)split_usec(f) * ticks_per_sec / 1000000;
    int bit = f->bits;
    for (int i = 1; i < n; i++) {
        r->segment = i + 1;
        int gap = segment_bounds(f, i, head_slack_usec, &lo, &hi);
        start = tickbase;
        if (!segment_ends(port, mask, levels[i].low, lo, hi, r))
            return 0;
        if (gap && tickbase - start >= split)
            r->word |= 1u << (bit - 1);
        bit -= gap;
    }
    r->segment = 0;
    return 1;
}

// The edge receiver.
enum { RX_SETTLING, RX_READY, RX_FRAME };
// How long the line must stay high before a frame is taken.
static const uint64_t IDLE_NS = 2000000;

void x1key_rx_start(struct x1key_rx_edges *rx, uint64_t t_ns, int high, uint32_t head_slack_usec)
{
    rx->state = RX_SETTLING;
    rx->game = 0;
    rx->high = high;
    rx->since = t_ns;
    rx->segment = 0;
    rx->word = 0;
    rx->slack = head_slack_usec;
}

// The frame under way, as its header low told it (until that has ended,
// the bounds are first_bounds()).
static const struct frame_format *frame_of(const struct x1key_rx_edges *rx)
{
    return rx->game ? &X1KEY_GAME_FRAME : &X1KEY_FRAME;
}

uint64_t x1key_rx_deadline(const struct x1key_rx_edges *rx)
{
    if (rx->state == RX_SETTLING)
        return rx->high ? rx->since + IDLE_NS : UINT64_MAX;
    if (rx->state == RX_READY)
        return UINT64_MAX;
    uint32_t lo, hi;
    if (rx->segment == 0)
        first_bounds(rx->slack, &lo, &hi);
    else
        segment_bounds(frame_of(rx), rx->segment, rx->slack, &lo, &hi);
    return rx->since + (uint64_t)hi * 1000u;
}

// A frame that failed in the segment under way, that segment measured_ns
// long, decided at t_ns: the receiver settles again from there.
static int failed(struct x1key_rx_edges *rx, uint64_t t_ns, uint64_t measured_ns, struct x1key_rx_result *r)
{
    r->game = rx->game;
    r->word = rx->word;
    r->segment = rx->segment + 1;
    r->measured = (uint32_t)(measured_ns / 1000u);
    rx->state = RX_SETTLING;
    rx->since = t_ns;
    return 1;
}

int x1key_rx_expire(struct x1key_rx_edges *rx, struct x1key_rx_result *r)
{
    uint64_t at = x1key_rx_deadline(rx);
    if (rx->state == RX_SETTLING) {
        if (rx->high)
            rx->state = RX_READY;
        return 0;
    }
    if (rx->state != RX_FRAME)
        return 0;
    return failed(rx, at, at - rx->since, r);
}

int x1key_rx_change(struct x1key_rx_edges *rx, uint64_t t_ns, int high, struct x1key_rx_result *r)
{
    high = high != 0;
    if (high == rx->high)
        return 0;
    rx->high = high;
    if (rx->state == RX_SETTLING) {
        if (high) {
            rx->since = t_ns;
            return 0;
        }
        // Low before the line had idled long enough: settle again.
        if (t_ns < rx->since || t_ns - rx->since < IDLE_NS)
            return 0;
        rx->state = RX_READY;
    }
    if (rx->state == RX_READY) {
        // The first falling edge of a frame.
        if (!high) {
            rx->state = RX_FRAME;
            rx->segment = 0;
            rx->game = 0;
            rx->word = 0;
            rx->since = t_ns;
        }
        return 0;
    }
    uint64_t length = t_ns - rx->since;
    // The header low tells which frame this is.
    if (rx->segment == 0)
        rx->game = told_by(length / 1000u, rx->slack) == &X1KEY_GAME_FRAME;
    const struct frame_format *f = frame_of(rx);
    struct line_run levels[FRAME_MAX_LEVELS];
    int n = frame_levels(f, 0, levels);
    uint32_t lo, hi;
    int gap = segment_bounds(f, rx->segment, rx->slack, &lo, &hi);
    if (length < (uint64_t)lo * 1000u || length >= (uint64_t)hi * 1000u)
        return failed(rx, t_ns, length, r);
    if (gap) {
        // Gaps come one a bit, from the top bit down.
        int bit = f->bits - 1 - (rx->segment - 3) / 2;
        if (length >= (uint64_t)split_usec(f) * 1000u)
            rx->word |= 1u << bit;
    }
    rx->since = t_ns;
    if (++rx->segment < n)
        return 0;
    r->game = rx->game;
    r->word = rx->word;
    r->segment = 0;
    r->measured = 0;
    rx->state = RX_READY;
    return 1;
}
