# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the bench scripts, from the top of the tree: installs stress-ng
# if it is missing and builds the targets named in $bench_target in
# build-bench, optimised.
as_root=
[ "$(id -u)" -eq 0 ] || as_root=sudo
if ! command -v stress-ng >/dev/null; then
    $as_root apt-get update -qq
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPULVANE_BENCH=ON >/dev/null
cmake --build build-bench -j --target $bench_target >/dev/null
