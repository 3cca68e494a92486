#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The install, the man page and the frame picture, as a user meets them.
# usage: doc_test.sh BUILD_DIR SOURCE_DIR TMP_DIR
set -eu
build=$1 src=$2
tmp=$(mktemp -d "$3/doc-XXXXXX")
fail() { echo "FAIL: $*"; exit 1; }

# cmake --install into a staging prefix: the binary and the man page.
cmake --install "$build" --prefix "$tmp/stage" >/dev/null
bin=$tmp/stage/bin/pulvane
page=$tmp/stage/share/man/man1/pulvane.1
[ -x "$bin" ] || fail "no bin/pulvane"
[ -f "$page" ] || fail "no share/man/man1/pulvane.1"

# The page renders without a warning, through groff and through man.
warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff: $warnings"
MANWIDTH=80 man -l "$page" >"$tmp/page.txt" 2>"$tmp/man.err" || fail "man -l: $(cat "$tmp/man.err")"
[ ! -s "$tmp/man.err" ] || fail "man -l: $(cat "$tmp/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "KEY FILES" "PORT ACCESS" TRACES "EXIT STATUS"; do
    grep -q "^$section" "$tmp/page.txt" || fail "no section $section"
done

# --help and the page tell the same options and exit statuses. (--trace goes
# first only so that no run here could ever reach a port.)
"$bin" --trace="$tmp/unused.vcd" --help >"$tmp/help.txt"
for opt in $(grep -o -E -- '(^| )(-[cfp]|--[a-z-]+)' "$tmp/help.txt" | sort -u); do
    grep -q -- "$opt" "$tmp/page.txt" || fail "--help names $opt, the man page does not"
    grep -q -- "\`$opt" "$src/README.md" || fail "--help names $opt, the README's option table does not"
done
# And the other way: every long option the page or the README gives, --help
# gives, but for the other tools' own (cmake's, stress-ng's, sigrok-cli's).
for opt in $(grep -o -E -- '--[a-z][a-z-]+' "$tmp/page.txt" "$src/README.md" | sed 's/.*://' | sort -u); do
    case $opt in --add-architecture|--build|--config|--continuous|--cpu|--fsys-tarfile|--install|--no-install-recommends|--now|--output-on-failure|--prefix|--test-dir) continue ;; esac
    grep -q -- "$opt" "$tmp/help.txt" || fail "$opt is named in the man page or the README, not in --help"
done
for status in 0 1 2 128+N 255; do
    grep -q -- "$status" "$tmp/help.txt" || fail "--help does not give exit status $status"
    pattern=$(printf '%s' "$status" | sed 's/+/[+]/')
    grep -q -E -- "^ +$pattern( |\$)" "$tmp/page.txt" || fail "the man page does not give exit status $status"
done

# The frame picture is redrawn from a fresh trace: one whose frame the
# machine did not make late (a busy virtual machine's host can, for ms).
for pause in 0 0.25 0.5 1 2 4 4; do
    sleep "$pause"
    "$bin" --trace="$tmp/key.vcd" -c41 >"$tmp/key.txt" || true
    grep -q 'OK!$' "$tmp/key.txt" && break
done
python3 "$src/doc/draw_frame.py" "$tmp/key.vcd" >"$tmp/frame.svg"
python3 - "$tmp/frame.svg" <<'PY' || fail "the redrawn frame.svg"
import sys, xml.dom.minidom
svg = xml.dom.minidom.parse(sys.argv[1])
text = ' '.join(n.firstChild.data for n in svg.getElementsByTagName('text'))
assert "CTRL=0xBF ASCII=0x41 'A'" in text, text
for label in ('header low', 'header high', 'start', 'b15', 'b0', 'attribute code 0xBF', 'ASCII code 0x41'):
    assert label in text, label
assert len(svg.getElementsByTagName('line')) == 36, 'a grid line for every edge'
PY
rm -rf "$tmp"
echo "install, man page and frame picture: ok"
