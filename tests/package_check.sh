#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks Debian packages of pulvane as a user gets them: what each holds and
# for which architecture, what lintian says of it, and, for this machine's
# own architecture, that it installs into a scratch root and runs there.
# usage: tests/package_check.sh DEB...
set -eu
fail() { echo "FAIL: $*"; exit 1; }
host=$(dpkg --print-architecture)

# The maintainer scripts of deb, run as dpkg runs them on a system with udev
# and systemd through install, upgrade, remove, install again and purge, with
# an admin's enable between: the real deb-systemd-helper (Debian's
# init-system-helpers) keeps its masks, links and state, and the commands
# that would reach a running system (systemctl, deb-systemd-invoke, udevadm,
# the group tools) are stubs that log their arguments. /run,
# /etc/systemd/system, /var/lib/systemd and the units' directory are scratch
# tmpfs in a mount namespace of its own, so nothing of this machine is touched.
check_maintainer_scripts() {
    ctl=$1/control
    stubs=$1/stubs
    mkdir -p "$1"
    dpkg-deb -e "$2" "$ctl"
    for script in postinst prerm postrm; do
        [ -x "$ctl/$script" ] || fail "$2 has no $script"
    done
    if ! command -v deb-systemd-helper >/dev/null; then
        echo "skipped here: the maintainer scripts (no deb-systemd-helper: install init-system-helpers)"
        return
    fi
    units=$(dpkg-deb --contents "$2" | awk '{print $6}' | sed -n 's|^\./usr/lib/systemd/system/\(..*\)|\1|p' | sort | tr '\n' ' ')
    units=${units% }
    [ -n "$units" ] || fail "$2 has no services"
    mkdir -p "$stubs"
    for cmd in deb-systemd-invoke systemctl udevadm getent addgroup; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$cmd" "$1/log" >"$stubs/$cmd"
        chmod 755 "$stubs/$cmd"
    done
    dpkg-deb -x "$2" "$1/files"
    if ! unshare -m --propagation private sh "$(dirname "$0")/maintainer_steps.sh" "$stubs" "$ctl" "$1/files" \
            "$1/log" "$units" >"$1/state" 2>"$1/err"; then
        if grep -q unshare "$1/err"; then
            echo "skipped here: the maintainer scripts (no mount namespace: $(cat "$1/err"))"
            return
        fi
        cat "$1/err"
        fail "$2: a maintainer script failed"
    fi
    # What each step leaves: masked after a remove alone; the admin's
    # enable kept until the purge; deb-systemd-helper's state until then.
    : >"$1/want"
    for step in installed "upgraded, the panel enabled" removed "installed again" purged; do
        echo "== $step" >>"$1/want"
        for u in $units; do
            line=$u
            [ "$step" = removed ] && line="$line masked"
            [ "$u" = pulvane-serve.service ] && [ "$step" != installed ] && [ "$step" != purged ] && line="$line enabled"
            [ "$step" != purged ] && line="$line state"
            echo "$line" >>"$1/want"
        done
    done
    diff "$1/want" "$1/state" || fail "$2: the services are left as the + lines show, not the - lines"
    # What reached the running system: a restart on the upgrade only, a stop
    # before each remove.
    install_calls='getent group gpio
getent group spi
udevadm control --reload
udevadm trigger --subsystem-match=gpio --subsystem-match=spidev
udevadm trigger --sysname-match=uinput
udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403
systemctl --system daemon-reload'
    remove_calls="-- prerm remove
deb-systemd-invoke stop $units
-- postrm remove
systemctl --system daemon-reload
udevadm control --reload"
    cat >"$1/want" <<EOF
-- postinst configure 
$install_calls
-- postinst configure 0.1.0
$install_calls
deb-systemd-invoke try-restart $units
$remove_calls
-- postinst configure 
$install_calls
$remove_calls
-- postrm purge
systemctl --system daemon-reload
udevadm control --reload
EOF
    # (deb-systemd-helper's own daemon-reloads, after each mask and unmask,
    # are its business)
    grep -vx 'systemctl daemon-reload' "$1/log" >"$1/calls" || true
    diff "$1/want" "$1/calls" || fail "$2: the maintainer scripts called the + lines, not the - lines"
    echo "maintainer scripts: install, upgrade, remove, install again and purge leave the services as they should"
}

for deb in "$@"; do
    [ -f "$deb" ] || fail "no package $deb"
    arch=$(dpkg-deb -f "$deb" Architecture)
    echo "== $deb ($arch)"
    [ "$(dpkg-deb -f "$deb" Package)" = pulvane ] || fail "$deb is not pulvane"
    dpkg-deb --info "$deb" >/dev/null
    contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
    for path in ./usr/bin/pulvane ./usr/share/man/man1/pulvane.1.gz ./usr/share/doc/pulvane/copyright \
                ./usr/share/doc/pulvane/changelog.gz ./usr/share/libsigrokdecode/decoders/x1kbd/__init__.py \
                ./usr/share/libsigrokdecode/decoders/x1kbd/pd.py ./usr/lib/udev/rules.d/60-pulvane.rules \
                ./usr/lib/systemd/system/pulvane-keyboard.service ./usr/lib/systemd/system/pulvane-x1-keyboard.service \
                ./usr/lib/systemd/system/pulvane-serve.service; do
        printf '%s\n' "$contents" | grep -qx -- "$path" || fail "$deb lacks $path"
    done
    tmp=$(mktemp -d)
    dpkg-deb -x "$deb" "$tmp/x"
    case $arch in
        amd64) machine="x86-64" ;;
        arm64) machine="ARM aarch64" ;;
        armhf) machine="ARM, EABI5" ;;
        *) fail "$deb: an architecture this project does not build: $arch" ;;
    esac
    what=$(file -b "$tmp/x/usr/bin/pulvane")
    case $what in *"$machine"*) ;; *) fail "$deb: the binary is not for $arch: $what" ;; esac
    case $what in *"statically linked"*) ;; *) fail "$deb: the binary is not static: $what" ;; esac
    # 32-bit Raspberry Pi OS runs on the ARMv6 of a Pi Zero and Pi 1 too: the
    # binary says it needs no more, and sends a key into a trace on an
    # emulated ARM1176 (and on a Cortex-A7, a Pi 2's).
    if [ "$arch" = armhf ]; then
        cpu_arch=$(readelf -A "$tmp/x/usr/bin/pulvane" | sed -n 's/^ *Tag_CPU_arch: //p')
        case $cpu_arch in v4* | v5* | v6 | v6K | v6KZ) ;; *) fail "$deb: the binary needs ARM $cpu_arch, not ARMv6" ;; esac
        if command -v qemu-arm >/dev/null; then
            for cpu in arm1176 cortex-a7; do
                (cd "$tmp" && qemu-arm -cpu $cpu x/usr/bin/pulvane --trace=key.vcd -c41) >"$tmp/run.txt" 2>&1 ||
                    { cat "$tmp/run.txt"; fail "$deb: the binary does not run on an emulated $cpu"; }
                grep -q "^X1 KEY TX CTRL=0xBF , ASCII=0x41('A'):" "$tmp/run.txt" ||
                    { cat "$tmp/run.txt"; fail "$deb: the binary sent no key on an emulated $cpu"; }
            done
            echo "armhf: Tag_CPU_arch $cpu_arch; a key sent on an emulated ARM1176 and Cortex-A7"
        fi
    fi
    # Errors fail; warnings are shown (the package's own overrides say why
    # those it overrides are as they are).
    lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors in $deb"
    check_maintainer_scripts "$tmp/scripts" "$deb"
    # The keyboard service: ended for good by Ctrl+Alt+End (exit 0), not
    # restarted forever on a busy line, and allowed real-time priority.
    for unit in "$tmp"/x/usr/lib/systemd/system/pulvane-keyboard.service \
                "$tmp"/x/usr/lib/systemd/system/pulvane-x1-keyboard.service \
                "$tmp"/x/usr/lib/systemd/system/pulvane-serve.service; do
        for line in Restart=on-failure StartLimitIntervalSec= StartLimitBurst= LimitRTPRIO=; do
            grep -q "^$line" "$unit" || fail "$deb: $(basename "$unit") has no $line"
        done
    done
    grep -q 'KERNEL=="uinput".*GROUP="input"' "$tmp/x/usr/lib/udev/rules.d/60-pulvane.rules" ||
        fail "$deb: the udev rule leaves /dev/uinput to root"
    grep -q 'ATTR{idVendor}=="0403".*GROUP="plugdev"' "$tmp/x/usr/lib/udev/rules.d/60-pulvane.rules" ||
        fail "$deb: the udev rule leaves the FTDI chips to root"
    if [ "$arch" = "$host" ]; then
        root=$tmp/root
        mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
        : >"$root/var/lib/dpkg/status"
        : >"$root/var/lib/dpkg/available"
        # Its postinst runs here, chrootless, and must leave this system's
        # groups alone.
        groups_before=$(cat /etc/group)
        dpkg --root="$root" --force-script-chrootless --force-not-root --force-depends -i "$deb" \
            >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i $deb"; }
        [ "$(cat /etc/group)" = "$groups_before" ] || fail "installing into a scratch root changed /etc/group"
        "$root/usr/bin/pulvane" --version | grep -q "^pulvane " || fail "the installed pulvane does not run"
        MANWIDTH=80 man -l "$root/usr/share/man/man1/pulvane.1.gz" 2>/dev/null | grep -q "^NAME" ||
            fail "the installed man page does not render"
        dpkg --root="$root" --force-script-chrootless --force-not-root -r pulvane >/dev/null || fail "dpkg -r pulvane"
        [ ! -e "$root/usr/bin/pulvane" ] || fail "dpkg -r left the binary"
        echo "installed into a scratch root, ran --version, found its man page, removed"
    fi
    rm -rf "$tmp"
done
echo "packages: ok"
