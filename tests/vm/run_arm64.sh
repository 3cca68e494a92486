#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The aarch64 pulvane on a real kernel's GPIO driver: Debian's arm64 kernel
# in qemu-system-aarch64 (the virt machine's PL061 GPIO chip, driven by the
# built-in gpio-pl061), timed by QEMU's log of the chip on the host's clock;
# and on its SPI stack, spidev on spi-gpio over three lines of the same chip.
# usage: run_arm64.sh SOURCE_DIR WORK_DIR
# Leaves WORK_DIR/console.txt (what the guest printed), WORK_DIR/gpio.log
# (QEMU's trace of the chip) and the arm64 package whose binary the guest ran,
# WORK_DIR/pkg/arm64/pulvane_VERSION_arm64.deb. Needs the arm64 architecture in dpkg's list
# (scripts/deps --tests adds it) for the kernel package, and dtc and fdtget
# (device-tree-compiler) for the device tree.
set -eu
src=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)

kdir=$work/kernel
if [ ! -f "$kdir/Image" ] || [ ! -f "$kdir/spi-gpio.ko" ]; then
    version=$(apt-cache depends linux-image-arm64:arm64 | sed -n 's/^ *Depends: linux-image-\(.*-arm64\):arm64$/\1/p' | head -n 1)
    [ -n "$version" ] || { echo "run_arm64.sh: no linux-image-arm64:arm64 in the package lists"; exit 1; }
    rm -rf "$kdir" && mkdir -p "$kdir/deb"
    (cd "$kdir/deb" && apt-get download -q -o APT::Sandbox::User=root "linux-image-$version:arm64" >/dev/null)
    # The kernel, and the two modules that make an SPI bus of GPIO lines
    # (spidev itself is built in).
    dpkg-deb --fsys-tarfile "$kdir"/deb/*.deb | tar -x -C "$kdir" "./boot/vmlinuz-$version" \
        "./lib/modules/$version/kernel/drivers/spi/spi-bitbang.ko" \
        "./lib/modules/$version/kernel/drivers/spi/spi-gpio.ko"
    mv "$kdir/boot/vmlinuz-$version" "$kdir/Image"
    find "$kdir/lib" -name '*.ko' -exec mv {} "$kdir" \;
    rm -rf "$kdir/deb" "$kdir/boot" "$kdir/lib"
fi

# QEMU virt's own device tree, with an SPI bus on three free lines of the
# PL061 (4 SCK, 5 MOSI, 6 chip select; 3 is the power button) for spi-gpio,
# and a device on it that spidev takes: /dev/spidev0.0.
machine="-M virt -cpu cortex-a72 -smp 1 -m 256"
rm -f "$work/virt.dtb"
qemu-system-aarch64 $machine -machine dumpdtb="$work/virt.dtb" -nographic -net none >/dev/null 2>&1
gpio=$(fdtget -t x "$work/virt.dtb" /pl061@9030000 phandle)
{
    dtc -q -I dtb -O dts "$work/virt.dtb"
    cat <<DTS
/ {
    spi {
        compatible = "spi-gpio";
        #address-cells = <1>;
        #size-cells = <0>;
        sck-gpios = <0x$gpio 4 0>;
        mosi-gpios = <0x$gpio 5 0>;
        cs-gpios = <0x$gpio 6 1>;
        num-chipselects = <1>;
        spidev@0 {
            compatible = "rohm,dh2228fv";
            reg = <0>;
            spi-max-frequency = <100000>;
        };
    };
};
DTS
} >"$work/spi.dts"
dtc -q -I dts -O dtb -o "$work/spi.dtb" "$work/spi.dts"

# pulvane as its arm64 package has it (static, for a guest that has no
# libraries at all), and /init.
rm -rf "$work/pkg"
"$src/scripts/packages" "$work/pkg" arm64 >/dev/null
root=$work/root
rm -rf "$root" && mkdir -p "$root/dev" "$root/proc"
aarch64-linux-gnu-g++ -std=c++17 -O2 -Wall -Wextra -static -o "$root/init" "$src/tests/vm/arm64_init.cpp"
dpkg-deb --fsys-tarfile "$work"/pkg/arm64/pulvane_*_arm64.deb | tar -xO ./usr/bin/pulvane >"$root/pulvane"
chmod 755 "$root/pulvane"
cp "$kdir/spi-bitbang.ko" "$kdir/spi-gpio.ko" "$root/"
printf 'AB\n' >"$root/keys.txt"
python3 "$src/tests/vm/mkinitramfs.py" "$root" "$work/initrd.cpio"

rm -f "$work/gpio.log" "$work/console.txt" "$work/qmp.sock"
# When the guest asks, the power button is pressed twice through QEMU's
# monitor: the PL061's line 3 goes high for 100 ms each time.
python3 "$src/tests/vm/press_button.py" "$work/qmp.sock" "$work/console.txt" &
presser=$!
timeout 300 qemu-system-aarch64 $machine -dtb "$work/spi.dtb" -nographic -no-reboot -net none \
    -kernel "$kdir/Image" -initrd "$work/initrd.cpio" -append "console=ttyAMA0 quiet" \
    -qmp "unix:$work/qmp.sock,server=on,wait=off" \
    -msg timestamp=on -trace "enable=pl061*,file=$work/gpio.log" </dev/null >"$work/console.txt" 2>&1 || true
kill "$presser" 2>/dev/null || true
wait "$presser" 2>/dev/null || true
grep -q '^@@ done' "$work/console.txt" || { echo "run_arm64.sh: the guest did not finish"; tail -n 30 "$work/console.txt"; exit 1; }
