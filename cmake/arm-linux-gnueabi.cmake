# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 32-bit ARM (a Raspberry Pi on 32-bit Raspberry Pi OS) with
# Debian's g++-arm-linux-gnueabi (armel: ARMv5TE code, and so is its static C
# library). Debian's armhf compiler and C library are ARMv7 (Thumb-2,
# VFPv3), which the ARM1176 of a Pi Zero, Zero W and Pi 1 (ARMv6) cannot run.
# A static binary has no float ABI to meet, so this one is the armhf
# package's too. The counter there is CLOCK_MONOTONIC_RAW.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
# libevdev and libevent for the target are unpacked beside its C library
# (scripts/deps).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi /opt/pulvane-cross/armel)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The tests run on the oldest core a Raspberry Pi has, so that an ARMv7
# instruction anywhere fails them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176 -L /usr/arm-linux-gnueabi)
