#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws an X1 keyboard frame found in a Value Change Dump (the first, or the
Nth with --frame) as an SVG timing diagram: the line, the header, every gap
with its bit, the attribute and ASCII bytes, and the time of every edge from
the frame's start.

usage: doc/draw_frame.py [--frame N] TRACE.vcd [WIRE] > frame.svg

WIRE is the name of the one-bit wire that carries the line (default D0). Any
VCD will do, pulvane's or a logic analyser's; the line must idle high.
Only Python's standard library is used.
"""

import argparse
import re
import sys
from xml.sax.saxutils import escape

UNITS = {'s': 1e6, 'ms': 1e3, 'us': 1.0, 'ns': 1e-3, 'ps': 1e-6, 'fs': 1e-9}


def read_vcd(path, wire):
    """Returns the wire's changes as (time in us, level) pairs."""
    try:
        with open(path, encoding='ascii', errors='replace') as f:
            text = f.read()
    except OSError as e:
        sys.exit("draw_frame.py: can't read %s: %s" % (path, e.strerror))
    m = re.search(r'\$timescale\s+(\d+)\s*(s|ms|us|ns|ps|fs)\s+\$end', text)
    scale = int(m.group(1)) * UNITS[m.group(2)] if m else 1.0
    ident = None
    for m in re.finditer(r'\$var\s+\S+\s+1\s+(\S+)\s+(\S+)(?:\s+\[[^\]]*\])?\s+\$end', text):
        if m.group(2) == wire:
            ident = m.group(1)
    if ident is None:
        sys.exit('draw_frame.py: no one-bit wire named %s in %s' % (wire, path))
    body = text[text.index('$enddefinitions'):].split('$end', 1)[1]
    changes, now = [], 0.0
    for tok in body.split():
        if tok.startswith('#'):
            now = int(tok[1:]) * scale
        elif tok[0] in '01' and tok[1:] == ident:
            level = int(tok[0])
            if not changes or changes[-1][1] != level:
                changes.append((now, level))
    return changes


def nth_frame(changes, n):
    """Returns the 36 edge times of frame number n (1 the first) and its 16-bit
    word."""
    found = 0
    i = 0
    while i < len(changes):
        t, level = changes[i]
        if level != 0 or i + 36 > len(changes):
            i += 1
            continue
        edges = [c[0] for c in changes[i:i + 36]]
        widths = [b - a for a, b in zip(edges, edges[1:])]
        if abs(widths[0] - 1000) > 150 or abs(widths[1] - 700) > 150:
            i += 1
            continue
        word = 0
        for k in range(16):
            word = word << 1 | (widths[3 + 2 * k] > 1250)
        found += 1
        if found == n:
            return edges, word
        i += 36
    if found == 0:
        sys.exit('draw_frame.py: no frame found')
    sys.exit('draw_frame.py: the trace holds %d frame%s, not %d' % (found, '' if found == 1 else 's', n))


def draw(edges, word):
    t0 = edges[0]
    px = 0.05  # pixels per microsecond
    left, top, high, low = 60, 70, 110, 170
    lead = 1200  # idle line drawn before and after the frame, us
    width = left * 2 + (edges[-1] - t0 + 2 * lead) * px

    def x(t):
        return left + (t - t0 + lead) * px

    out = []
    add = out.append
    add('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="300" '
        'font-family="sans-serif" font-size="11">' % width)
    add('<rect width="100%" height="100%" fill="white"/>')
    ctrl, ascii = word >> 8, word & 0xFF
    ch = " '%c'" % ascii if 0x20 <= ascii < 0x7F else ''
    add('<text x="%d" y="22" font-size="15">X1 keyboard frame: CTRL=0x%02X ASCII=0x%02X%s, '
        'word 0x%04X, %.0f us</text>' % (left, ctrl, ascii, escape(ch), word, edges[-1] - t0))
    add('<text x="%d" y="42" fill="#444">each bit is a high gap, 750 us for 0 or 1750 us for 1, '
        'and a 250 us low pulse; every width is counted from the edge before it</text>' % left)
    add('<text x="%d" y="%d" text-anchor="end">high</text>' % (left - 6, high + 4))
    add('<text x="%d" y="%d" text-anchor="end">low</text>' % (left - 6, low + 4))

    # The line.
    pts = ['%.1f,%d' % (x(t0 - lead), high)]
    level = high
    for i, t in enumerate(edges):
        pts.append('%.1f,%d' % (x(t), level))
        level = low if i % 2 == 0 else high
        pts.append('%.1f,%d' % (x(t), level))
    pts.append('%.1f,%d' % (x(edges[-1] + lead), high))
    add('<polyline fill="none" stroke="black" stroke-width="2" points="%s"/>' % ' '.join(pts))

    # Segment labels above the line.
    def label(a, b, text, y=top + 28):
        add('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % ((x(a) + x(b)) / 2, y, escape(text)))

    label(edges[0], edges[1], 'header low', low + 16)
    label(edges[1], edges[2], 'header high')
    label(edges[2], edges[3], 'start', low + 16)
    for k in range(16):
        a, b = edges[3 + 2 * k], edges[4 + 2 * k]
        bit = (word >> (15 - k)) & 1
        label(a, b, 'b%d' % (15 - k), top + 14)
        add('<text x="%.1f" y="%d" text-anchor="middle" font-size="15" font-weight="bold">%d</text>'
            % ((x(a) + x(b)) / 2, top + 32, bit))

    # The two bytes.
    def brace(a, b, text):
        y = low + 34
        add('<path d="M%.1f %d v6 H%.1f v-6" fill="none" stroke="#555"/>' % (x(a), y, x(b)))
        add('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % ((x(a) + x(b)) / 2, y + 20, escape(text)))

    brace(edges[3], edges[19], 'attribute code 0x%02X (INKEY$(2))' % ctrl)
    brace(edges[19], edges[35], 'ASCII code 0x%02X%s (INKEY$(0))' % (ascii, ch))

    # Grid times: every edge, in us from the first low.
    for t in edges:
        add('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#bbb" stroke-dasharray="2,3"/>'
            % (x(t), top + 36, x(t), low + 30))
        add('<text transform="translate(%.1f,%d) rotate(-90)" font-size="9" fill="#444">%.0f</text>'
            % (x(t) + 3, 292, t - t0))
    add('<text x="%d" y="%d" font-size="9" fill="#444" text-anchor="end">us from</text>' % (left - 6, 270))
    add('<text x="%d" y="%d" font-size="9" fill="#444" text-anchor="end">first low</text>' % (left - 6, 281))
    add('</svg>')
    return '\n'.join(out) + '\n'


def main():
    parser = argparse.ArgumentParser(
        description='Draws an X1 keyboard frame of a Value Change Dump as an SVG timing diagram, on '
        'standard output.')
    parser.add_argument('trace', help='the Value Change Dump (pulvane --trace, or a logic analyser\'s)')
    parser.add_argument('wire', nargs='?', default='D0', help='the one-bit wire that carries the line (default D0)')
    parser.add_argument('--frame', type=int, default=1, metavar='N', help='draw frame N (default 1, the first)')
    args = parser.parse_args()
    if args.frame < 1:
        parser.error('--frame counts from 1')
    changes = read_vcd(args.trace, args.wire)
    edges, word = nth_frame(changes, args.frame)
    sys.stdout.write(draw(edges, word))


if __name__ == '__main__':
    main()
