# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 64-bit ARM (a Raspberry Pi 3, 4 or 5 on a 64-bit OS) with
# Debian's g++-aarch64-linux-gnu; ctest runs the tests under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
# libevdev for the target is unpacked beside its C library (scripts/deps).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /opt/pulvane-cross/arm64)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# No binfmt here: the emulator is named, with the target's libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
