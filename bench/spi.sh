#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Measures an SPI line, idle and then with every core busy (stress-ng): the
# rate the controller runs at, as pulvane measures it at the start; each of
# 500 frames' transfer time against its nominal length (p50, p99 and the
# worst: what the firmware's moving core clock and the wake-up add); then a
# listing through pulvane: how many frames came out OK, and the CPU a key
# costs. For a board owner to fill in the README's table, run once with the
# board's config.txt line and once without.
#
# usage: bench/spi.sh DEVICE [keys, default 500]   (DEVICE: /dev/spidev0.0 or 0.0)
set -e
cd "$(dirname "$0")/.."
[ -n "${1:-}" ] || { echo "usage: bench/spi.sh DEVICE [keys]"; exit 2; }
dev=$1
keys=${2:-500}
bench_target="pulvane pulvane_spi_bench"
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
    clock=$(build-bench/bench/pulvane_spi_bench "$dev" 500)
    python3 - "$what" "$dev" "$file" "$keys" "$nominal_us" "$clock" <<'PY'
import resource, subprocess, sys, time
what, dev, path, keys, nominal, clock = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
fields = clock.split()
if len(fields) != 4:
    sys.exit("pulvane_spi_bench: " + clock)
rate, p50, p99, worst = fields
start = time.monotonic()
out = subprocess.run(["build-bench/pulvane", "--spi=" + dev, "--force-port", "--pause=1", "-f" + path],
                     stdout=subprocess.PIPE, text=True).stdout
wall = (time.monotonic() - start) * 1e6
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
lines = out.splitlines()
ok = sum(l.endswith("OK!") for l in lines)
ng = sum("NG!" in l for l in lines)
cpu_ms = (ru.ru_utime + ru.ru_stime) * 1000 / keys
# What a key took over its frame and rest, the start-up (calibration,
# measurement, settle: about 0.8 s) left out.
per_key = (wall - 800000 - nominal) / keys
print("| | %s | %s | %s / %s / %s | %d | %d | %.0f | %.2f |" % (what, rate, p50, p99, worst, ok, ng, per_key, cpu_ms))
PY
}

echo "| board, config.txt | load | rate at start (Hz) | frame over nominal p50 / p99 / max (us) | OK | NG | us a key over nominal | CPU ms a key |"
echo "|---|---|---|---|---|---|---|---|"
what=idle measure
stress-ng --cpu "$(nproc)" --quiet &
load=$!
sleep 1
what="stress-ng on every core" measure
