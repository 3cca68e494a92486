#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Measures frame timing idle and under full CPU load (stress-ng, one worker per
# core) and writes both tables into the performance section of README.md.
# Real-time priority needs root or an rtprio allowance; without it the tables
# say so.
#
# usage: bench/run.sh [frames per method, default 5000] [--gpio=CHIP:LINE]
# With --gpio every edge also drives that line (open-drain), so that the
# tables are a board's own: on a Raspberry Pi, bench/run.sh 5000 --gpio=GPIO17.
set -e
cd "$(dirname "$0")/.."
frames=${1:-5000}
gpio=${2:-}
through=
[ -z "$gpio" ] || through=", through ${gpio#--gpio=}"
bench_target=pulvane_bench
. bench/prepare.sh
bench=build-bench/bench/pulvane_bench

out=$(mktemp)
trap 'rm -f "$out" "$out.readme"; [ -z "${load:-}" ] || kill "$load" 2>/dev/null' EXIT
{
    echo "Measured $(date -u +%Y-%m-%d) with \`bench/run.sh $frames\`."
    echo
    "$bench" "$frames" "idle$through" $gpio
    echo
    stress-ng --cpu "$(nproc)" --timeout 0 >/dev/null 2>&1 &
    load=$!
    sleep 2
    "$bench" "$frames" "stress-ng --cpu $(nproc), one worker per core$through" $gpio
    kill "$load"
    wait "$load" 2>/dev/null || true
    load=
} >"$out"
cat "$out"

# Replace what stands between the markers in README.md.
awk -v table="$out" '
    /<!-- bench:begin -->/ { print; while ((getline l < table) > 0) print l; skip = 1; next }
    /<!-- bench:end -->/ { skip = 0 }
    !skip { print }
' README.md >"$out.readme"
mv "$out.readme" README.md
