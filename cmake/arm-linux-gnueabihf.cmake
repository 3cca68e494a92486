# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 32-bit ARM (a Raspberry Pi on 32-bit Raspberry Pi OS) with
# Debian's g++-arm-linux-gnueabihf; the counter there is CLOCK_MONOTONIC_RAW.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
# libevdev for the target is unpacked beside its C library (scripts/deps).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /opt/pulvane-cross/armhf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
