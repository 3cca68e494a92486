#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Measures a listing through an SPI line, idle and then with every core busy
# (stress-ng): how many frames came out OK, how much longer each key took
# than its nominal frame and rest (the transfer's set-up and the rest's
# wake-up: what the controller's clock does not time), and the CPU a key
# costs. For a board owner to fill in the README's table.
#
# usage: bench/spi.sh DEVICE [keys, default 500]   (DEVICE: /dev/spidev0.0 or 0.0)
set -e
cd "$(dirname "$0")/.."
[ -n "${1:-}" ] || { echo "usage: bench/spi.sh DEVICE [keys]"; exit 2; }
dev=$1
keys=${2:-500}
bench_target=pulvane
. bench/prepare.sh
file=$(mktemp)
trap 'rm -f "$file"; [ -z "${load:-}" ] || kill "$load" 2>/dev/null' EXIT
# 'U' is 0xBF55 with the default attribute, and a rest of 1 ms after it. Its
# frame's length comes from the frame table: a 1000 us low, a 700 us high,
# 17 pulses of 250 us, and a gap of 1750 us for each one bit, 750 us for each
# zero (eleven ones here: 28,950 us).
awk -v n="$keys" 'BEGIN { for (i = 0; i < n; i++) printf "U" }' >"$file"
word=$((0xBF55))
ones=0
bit=0
while [ "$bit" -lt 16 ]; do
    ones=$((ones + (word >> bit & 1)))
    bit=$((bit + 1))
done
frame_us=$((1000 + 700 + 17 * 250 + ones * 1750 + (16 - ones) * 750))
nominal_us=$((keys * (frame_us + 1000)))

measure() {
    python3 - "$what" "$dev" "$file" "$keys" "$nominal_us" <<'PY'
import resource, subprocess, sys, time
what, dev, path, keys, nominal = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
start = time.monotonic()
out = subprocess.run(["build-bench/pulvane", "--spi=" + dev, "--pause=1", "-f" + path],
                     stdout=subprocess.PIPE, text=True).stdout
wall = (time.monotonic() - start) * 1e6
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
lines = out.splitlines()
ok = sum(l.endswith("OK!") for l in lines)
ng = sum("NG!" in l for l in lines)
cpu_ms = (ru.ru_utime + ru.ru_stime) * 1000 / keys
print("| %s | %d | %d | %.0f | %.2f |" % (what, ok, ng, (wall - nominal) / keys, cpu_ms))
PY
}

echo "| load | OK | NG | us a key over nominal | CPU ms a key |"
echo "|---|---|---|---|---|"
what=idle measure
stress-ng --cpu "$(nproc)" --quiet &
load=$!
sleep 1
what="stress-ng on every core" measure
