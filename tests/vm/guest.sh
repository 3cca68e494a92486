#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# /init of the test VM: loads the kernel's parport drivers, runs pulvane in
# each scenario between markers on the port, and powers off. Lines for the
# host start with @@; the host reads the port's writes from QEMU's log.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
dmesg -n 1

scenario() {
    echo "@@ scenario $1 $2"
    /bin/vmhelper marker "$1"
}
# pulvane prints everything to standard output; on the console, a terminal,
# its standard error would also show the live status of a file feed.
run() {
    /bin/vmhelper timed "$@" 2>/dev/null
}

# io= makes parport0 whether or not a port answers there: check that one does.
insmod /lib/parport.ko
insmod /lib/parport_pc.ko io=0x378 irq=none
insmod /lib/ppdev.ko
/bin/vmhelper readback
# What udev does on a distribution: the port to group lp, which the group
# database names.
mkdir -p /etc
printf 'lp:x:7:\nplugdev:x:46:\ninput:x:101:\n' >/etc/group
chgrp 7 /dev/parport0
chmod 660 /dev/parport0
addr=$(printf %x "$(cut -f1 /proc/sys/dev/parport/parport0/base-addr)")
echo "@@ base $addr"

# The lines there are, while another program holds the port: as a user in
# group lp, then as one in no group.
/bin/vmhelper hold shared 2 &
sleep 1
echo "@@ list in lp"
/bin/vmhelper asuser 1000 1000 7 /bin/pulvane --list
echo "@@ list in no group"
/bin/vmhelper asuser 1000 1000 1000 /bin/pulvane --list
echo "@@ list end"
wait

scenario 1 ppdev-user-key
run /bin/vmhelper asuser 1000 1000 7 /bin/pulvane -p"$addr" -c41
scenario 2 ppdev-user-file
run /bin/vmhelper asuser 1000 1000 7 /bin/pulvane -p"$addr" -f/keys.txt

scenario 3 held-shared
/bin/vmhelper hold shared 4 &
sleep 1
run /bin/pulvane -p378 -c41
wait
scenario 4 held-exclusive
/bin/vmhelper hold excl 4 &
sleep 1
run /bin/pulvane -p378 -c41
wait

scenario 5 ioports-guard
run /bin/pulvane -p64,fe,fe -c41
run /bin/pulvane -p64,fe,0 -c41
run /bin/pulvane -p80 -c41

rmmod ppdev parport_pc parport
grep -q parport /proc/ioports && echo "@@ parport still in /proc/ioports"
scenario 6 dio-key
run /bin/pulvane -p378 -c41
scenario 7 dio-file
run /bin/pulvane -p378 -f/keys.txt

scenario 8 stopped
/bin/pulvane -p378 -f/long.txt 2>/dev/null &
pid=$!
sleep 1
kill -TERM $pid
wait $pid
echo "@@ rc=$?"

# A real keyboard's frames through the same port: a virtual keyboard made with
# uinput, which evdev gives a node, pulvane as a user in groups lp and input.
# The drivers' probe writes the port: in a scenario of their own.
scenario 9 reload
insmod /lib/parport.ko
insmod /lib/parport_pc.ko io=0x378 irq=none
insmod /lib/ppdev.ko
insmod /lib/evdev.ko
insmod /lib/uinput.ko
chgrp 7 /dev/parport0
chmod 660 /dev/parport0
# A user outside group input, while the nodes are root's alone: told so.
run /bin/vmhelper asuser 1000 1000 7 /bin/pulvane -p378 --evdev
# What udev does on a distribution: the input devices to group input.
chgrp 101 /dev/input/event*
chmod 660 /dev/input/event*
echo "@@ list of keyboards"
/bin/vmhelper asuser 1000 1000 7,101 /bin/pulvane --list
scenario 10 evdev
/bin/vmhelper timed /bin/vmhelper asuser 1000 1000 7,101 /bin/pulvane -p378 --evdev --game 2>/dev/null &
pid=$!
sleep 1
/bin/vmhelper keyboard 101
wait $pid
# The kernel dropping a reader's events (SYN_DROPPED) while a key is held.
scenario 11 evdev-overflow
/bin/vmhelper timed /bin/vmhelper asuser 1000 1000 7,101 /bin/pulvane -p378 --evdev 2>/dev/null &
pid=$!
sleep 1
/bin/vmhelper keyboard-overflow 101 "$(pidof pulvane)"
wait $pid
# The X1's keyboard as this machine's: a recording of its frames typed through
# /dev/uinput (group input, as the package's udev rule gives it), and what the
# keyboard it makes sends, read by a program that grabs it.
scenario 12 uinput
chgrp 101 /dev/uinput
chmod 660 /dev/uinput
/bin/vmhelper record-uinput &
rec=$!
/bin/vmhelper timed /bin/vmhelper asuser 1000 1000 101 /bin/pulvane --listen --replay=/capture.vcd --uinput 2>/dev/null
wait $rec

# Ctrl-Z at a terminal: pulvane --evdev in the foreground of a pseudo-terminal
# of its own (a session as a shell with job control makes one), stopped by
# the terminal's SUSP character and continued: the keyboard is given back
# while it is stopped and taken again after.
scenario 13 evdev-suspend
mkdir -p /dev/pts
mount -t devpts -o ptmxmode=0666 devpts /dev/pts
/bin/vmhelper keyboard-suspend 101 /bin/vmhelper asuser 1000 1000 7,101 /bin/pulvane -p378 --evdev 2>/dev/null

# An FT232H on the kernel's own USB stack: a configfs gadget whose FunctionFS
# function plays the chip, bound to dummy_hcd's UDC and taken by ftdi_sio.
scenario 14 ftdi
for m in usb-common usbcore udc-core configfs libcomposite usb_f_fs dummy_hcd usbserial ftdi_sio; do
    insmod /lib/$m.ko
done
mount -t configfs none /sys/kernel/config
g=/sys/kernel/config/usb_gadget/ft232h
mkdir $g $g/strings/0x409 $g/configs/c.1 $g/functions/ffs.ft232h
echo 0x0403 >$g/idVendor
echo 0x6014 >$g/idProduct
echo 0x0900 >$g/bcdDevice
echo 0x0200 >$g/bcdUSB
echo FT4XQ1 >$g/strings/0x409/serialnumber
echo FTDI >$g/strings/0x409/manufacturer
echo "Single RS232-HS" >$g/strings/0x409/product
ln -s $g/functions/ffs.ft232h $g/configs/c.1/
mkdir -p /dev/ffs
mount -t functionfs ft232h /dev/ffs
/bin/ft232h_gadget /dev/ffs &
gadget=$!
sleep 1
echo dummy_udc.0 >$g/UDC
sleep 2
node=
for d in /sys/bus/usb/devices/*; do
    if [ "$(cat $d/idVendor 2>/dev/null)" = 0403 ]; then
        node=$(printf '/dev/bus/usb/%03d/%03d' "$(cat $d/busnum)" "$(cat $d/devnum)")
        echo "@@ ftdi speed $(cat $d/speed)"
    fi
done
[ -e /dev/ttyUSB0 ] && echo "@@ ttyUSB0 before: there"
echo "@@ ftdi no rights"
run /bin/vmhelper asuser 1000 1000 1000 /bin/pulvane --ftdi -c41
chgrp 46 "$node"
chmod 660 "$node"
echo "@@ ftdi key"
run /bin/vmhelper asuser 1000 1000 46 /bin/pulvane --ftdi -c41
echo "@@ ftdi listing"
run /bin/vmhelper asuser 1000 1000 46 /bin/pulvane --ftdi --pause=700 --text=ABC &
pid=$!
sleep 1.5
[ -e /dev/ttyUSB0 ] || echo "@@ ttyUSB0 during: gone"
wait $pid
sleep 1
[ -e /dev/ttyUSB0 ] && echo "@@ ttyUSB0 after: there"
echo "" >$g/UDC
sleep 1
echo "@@ ftdi none"
run /bin/pulvane --ftdi -c41
rmmod dummy_hcd
insmod /lib/dummy_hcd.ko is_high_speed=0
echo dummy_udc.0 >$g/UDC
sleep 2
echo "@@ ftdi full speed"
run /bin/pulvane --ftdi -c41
echo "@@ ftdi end"
kill $gadget

echo "@@ done"
poweroff -f
