#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# pulvane through the kernel's own parport, parport_pc and ppdev drivers, on
# the parallel port that QEMU emulates, timed by QEMU's log of every port
# write on the host's clock.
# usage: run.sh SOURCE_DIR WORK_DIR
# Leaves WORK_DIR/console.txt (what the guest printed) and WORK_DIR/port.log
# (QEMU's trace of the port's writes).
set -eu
src=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)

# Debian's current kernel, of which only the kernel and some modules are kept:
# the parallel port's three, evdev and uinput for a virtual keyboard, and the
# USB stack's with dummy_hcd, FunctionFS and ftdi_sio for an FT232H played by
# a gadget.
kdir=$work/kernel
if [ ! -f "$kdir/vmlinux" ] || [ ! -f "$kdir/ftdi_sio.ko" ]; then
    version=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: linux-image-\(.*-amd64\)$/\1/p' | head -n 1)
    [ -n "$version" ] || { echo "run.sh: no linux-image-amd64 in the package lists"; exit 1; }
    rm -rf "$kdir" && mkdir -p "$kdir/deb"
    (cd "$kdir/deb" && apt-get download -q -o APT::Sandbox::User=root "linux-image-$version" >/dev/null)
    dpkg-deb --fsys-tarfile "$kdir"/deb/*.deb |
        tar -x -C "$kdir" "./boot/vmlinuz-$version" \
            "./lib/modules/$version/kernel/drivers/parport/parport.ko" \
            "./lib/modules/$version/kernel/drivers/parport/parport_pc.ko" \
            "./lib/modules/$version/kernel/drivers/char/ppdev.ko" \
            "./lib/modules/$version/kernel/drivers/input/evdev.ko" \
            "./lib/modules/$version/kernel/drivers/input/misc/uinput.ko" \
            "./lib/modules/$version/kernel/drivers/usb/common/usb-common.ko" \
            "./lib/modules/$version/kernel/drivers/usb/core/usbcore.ko" \
            "./lib/modules/$version/kernel/drivers/usb/gadget/udc/udc-core.ko" \
            "./lib/modules/$version/kernel/fs/configfs/configfs.ko" \
            "./lib/modules/$version/kernel/drivers/usb/gadget/libcomposite.ko" \
            "./lib/modules/$version/kernel/drivers/usb/gadget/function/usb_f_fs.ko" \
            "./lib/modules/$version/kernel/drivers/usb/gadget/udc/dummy_hcd.ko" \
            "./lib/modules/$version/kernel/drivers/usb/serial/usbserial.ko" \
            "./lib/modules/$version/kernel/drivers/usb/serial/ftdi_sio.ko"
    rm -rf "$kdir/deb"
    # The uncompressed kernel boots in half the time.
    python3 "$src/tests/vm/unpack_kernel.py" "$kdir/boot/vmlinuz-$version" "$kdir/vmlinux"
    find "$kdir/lib" -name '*.ko' -exec mv {} "$kdir" \;
fi

# pulvane and the helper, linked statically for a guest that has no libraries.
cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
      -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$work/build" --target pulvane -j "$(nproc)" >/dev/null
g++ -std=c++17 -O2 -Wall -static -o "$work/vmhelper" "$src/tests/vm/vmhelper.cpp"
g++ -std=c++17 -O2 -Wall -static -o "$work/ft232h_gadget" "$src/tests/vm/ft232h_gadget.cpp" -lpthread

root=$work/root
rm -rf "$root" && mkdir -p "$root/bin" "$root/lib" "$root/proc" "$root/sys" "$root/dev"
cp "$src/tests/vm/guest.sh" "$root/init"
# vmhelper writes the port only where this file is: inside the guest.
: >"$root/pulvane-test-vm"
chmod 755 "$root/init"
cp /bin/busybox "$root/bin/busybox"
cp "$work/build/pulvane" "$work/vmhelper" "$work/ft232h_gadget" "$root/bin/"
cp "$kdir"/*.ko "$root/lib/"
printf 'AB\n' >"$root/keys.txt"
printf 'AAAAAAAAAAAAAAAAAAAA' >"$root/long.txt"
# The X1 keyboard's frames that the --uinput scenario types: written by the
# host's test before it boots the guest.
cp "$work/capture.vcd" "$root/capture.vcd"
python3 "$src/tests/vm/mkinitramfs.py" "$root" "$work/initrd.cpio"

# TCG, not KVM: the nested KVM of these machines starts an unmodified kernel
# and then hangs.
rm -f "$work/port.log" "$work/console.txt"
timeout 300 qemu-system-x86_64 -accel tcg -m 256 -nographic -no-reboot -net none \
    -kernel "$kdir/vmlinux" -initrd "$work/initrd.cpio" -append "console=ttyS0 quiet" \
    -parallel "file:$work/parallel.out" -msg timestamp=on \
    -trace "enable=parallel_ioport_write,file=$work/port.log" </dev/null >"$work/console.txt" 2>&1 || true
grep -q '^@@ done' "$work/console.txt" || { echo "run.sh: the guest did not finish"; tail -n 30 "$work/console.txt"; exit 1; }
