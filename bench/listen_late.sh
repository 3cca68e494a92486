#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Measures how late the listener sees the falling edge that starts a frame.
# A replayed dump holds frames whose header low lasts 590 us, less than the
# receiver accepts, so each is reported NG at segment 1 with the length it
# measured on the counter from the moment it saw the edge: 590 less that is
# how late it saw it. The frames come at a random phase to the listener's
# looks. Idle, then with every core busy (stress-ng).
#
# usage: bench/listen_late.sh [frames, default 500]
set -e
cd "$(dirname "$0")/.."
frames=${1:-500}
bench_target=pulvane
. bench/prepare.sh
dump=$(mktemp)
trap 'rm -f "$dump"; [ -z "${load:-}" ] || kill "$load" 2>/dev/null' EXIT
awk -v n="$frames" 'BEGIN {
    srand(11)
    print "$timescale 1 us $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n#0\n1!"
    t = 0
    for (f = 0; f < n; f++) {
        t += 40000 + int(rand() * 1000)
        print "#" t "\n0!"; t += 590; print "#" t "\n1!"
        t += 700; print "#" t "\n0!"; t += 250; print "#" t "\n1!"
        for (b = 0; b < 16; b++) {
            t += (b % 3) ? 750 : 1750; print "#" t "\n0!"
            t += 250; print "#" t "\n1!"
        }
    }
}' >"$dump"

late() {
    build-bench/pulvane --listen --replay="$dump" |
        sed -n 's/.*NG! (segment 1, \([0-9]*\) us)$/\1/p' | awk '{ print 590 - $1 }' | sort -n |
        awk -v what="$1" '{ v[NR] = $1 }
            END {
                if (NR == 0) { print what ": no frame seen"; exit }
                printf "| %s | %d | %d | %d | %d | %d |\n", what, NR, v[int(NR * 0.5) + 1], v[int(NR * 0.9) + 1],
                       v[int(NR * 0.99) + 1], v[NR]
            }'
}

echo "| load | frames | median µs | 90 % | 99 % | max |"
echo "|---|---|---|---|---|---|"
late idle
stress-ng --cpu "$(nproc)" --timeout 0 >/dev/null 2>&1 &
load=$!
sleep 2
late "stress-ng --cpu $(nproc)"
