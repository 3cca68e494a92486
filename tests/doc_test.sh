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
for f in __init__.py pd.py; do
    [ -f "$tmp/stage/share/libsigrokdecode/decoders/x1kbd/$f" ] || fail "no sigrok decoder's $f"
done

# The page renders without a warning, through groff and through man.
warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff: $warnings"
MANWIDTH=80 man -l "$page" >"$tmp/page.txt" 2>"$tmp/man.err" || fail "man -l: $(cat "$tmp/man.err")"
[ ! -s "$tmp/man.err" ] || fail "man -l: $(cat "$tmp/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "KEY FILES" "PORT ACCESS" TRACES "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section" "$tmp/page.txt" || fail "no section $section"
done
grep -A2 "^NAME" "$tmp/page.txt" | grep -q "SPI" || fail "the man page's NAME leaves out SPI"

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
    case $opt in --add-architecture|--build|--tests|--config|--continuous|--cpu|--fsys-tarfile|--install|--no-install-recommends|--now|--output-on-failure|--prefix|--test-dir) continue ;; esac
    grep -q -- "$opt" "$tmp/help.txt" || fail "$opt is named in the man page or the README, not in --help"
done
for status in 0 1 2 128+N 255; do
    grep -q -- "$status" "$tmp/help.txt" || fail "--help does not give exit status $status"
    pattern=$(printf '%s' "$status" | sed 's/+/[+]/')
    grep -q -E -- "^ +$pattern( |\$)" "$tmp/page.txt" || fail "the man page does not give exit status $status"
done

# The README's cure for the Shift_JIS usage text on a UTF-8 terminal keeps
# the backslashes it explains (SHIFT_JIS would turn each into a yen sign).
cure=$(grep -o -E 'iconv -f [A-Z0-9_]+ -t UTF-8' "$src/README.md" | head -n 1)
[ -n "$cure" ] || fail "the README gives no iconv line for the usage text"
"$bin" --trace="$tmp/unused.vcd" --help | $cure | grep -q -F '\n (or \r)' ||
    fail "'$cure' turns the usage text's backslashes into something else"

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
# The drawing tool: its help, one line for a file it cannot read, and any
# frame of a trace by its number.
python3 "$src/doc/draw_frame.py" --help | grep -q -- "--frame N" || fail "draw_frame.py --help"
err=$(python3 "$src/doc/draw_frame.py" "$tmp/none.vcd" 2>&1 >/dev/null) && fail "draw_frame.py drew a missing file"
[ "$err" = "draw_frame.py: can't read $tmp/none.vcd: No such file or directory" ] || fail "draw_frame.py: $err"
for pause in 0 0.25 0.5 1 2 4 4; do
    sleep "$pause"
    "$bin" --trace="$tmp/ab.vcd" --text=AB >"$tmp/ab.txt" || true
    [ "$(grep -c 'OK!$' "$tmp/ab.txt")" = 2 ] && break
done
python3 "$src/doc/draw_frame.py" --frame 2 "$tmp/ab.vcd" | grep -q "ASCII=0x42 'B'" || fail "draw_frame.py --frame 2"
err=$(python3 "$src/doc/draw_frame.py" --frame 3 "$tmp/ab.vcd" 2>&1 >/dev/null) && fail "draw_frame.py drew frame 3 of 2"
[ "$err" = "draw_frame.py: the trace holds 2 frames, not 3" ] || fail "draw_frame.py: $err"

rm -rf "$tmp"
echo "install, man page and frame picture: ok"
