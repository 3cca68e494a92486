#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Inside a mount namespace of its own (package_check.sh): the package's
# maintainer scripts through install, upgrade, remove, install again and
# purge, with the admin's enable of the panel between, and the services'
# state after each step on standard output.
# usage: maintainer_steps.sh STUBS CONTROL FILES LOG UNITS
set -e
stubs=$1 ctl=$2 files=$3 log=$4 units=$5
for dir in /run /etc/systemd/system /var/lib/systemd /usr/lib/systemd/system; do
    mount -t tmpfs scratch "$dir"
done
mkdir -p /run/udev /run/systemd/system
cp "$files"/usr/lib/systemd/system/* /usr/lib/systemd/system/
# What the services are now: masked, enabled (the link their WantedBy
# makes), and whether deb-systemd-helper keeps state of them.
state() {
    echo "== $1"
    for u in $units; do
        line=$u
        [ "$(readlink "/etc/systemd/system/$u" 2>/dev/null)" = /dev/null ] && line="$line masked"
        [ -L "/etc/systemd/system/multi-user.target.wants/$u" ] && line="$line enabled"
        [ -e "/var/lib/systemd/deb-systemd-helper-enabled/$u.dsh-also" ] && line="$line state"
        echo "$line"
    done
}
run() {
    echo "-- $*" >>"$log"
    script=$1
    shift
    # (as dpkg runs them: deb-systemd-helper acts only for a package's script)
    PATH="$stubs:$PATH" DPKG_MAINTSCRIPT_PACKAGE=pulvane DPKG_MAINTSCRIPT_NAME=$script "$ctl/$script" "$@"
}
run postinst configure ""
state installed
# The admin enables the panel, as systemctl enable does.
mkdir -p /etc/systemd/system/multi-user.target.wants
ln -s /usr/lib/systemd/system/pulvane-serve.service /etc/systemd/system/multi-user.target.wants/
run postinst configure 0.1.0
state "upgraded, the panel enabled"
run prerm remove
run postrm remove
state removed
run postinst configure ""
state "installed again"
run prerm remove
run postrm remove
run postrm purge
state purged
