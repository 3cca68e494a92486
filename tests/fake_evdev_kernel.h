// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's evdev, faked at the ioctl and read calls, for the keyboards
// read through libevdev: one keyboard's node is a file in a fixture folder
// (input_dir points there); its ioctls answer as a keyboard with every key
// from 1 to 255 does, its key state as the test sets it, and a read gives
// the events the test queued, in order, then EAGAIN. Like the kernel, the
// fake can drop a reader's queue that overflowed: what was queued is lost,
// and one SYN_DROPPED (then SYN_REPORT) takes its place, while the key state
// is as the lost events left it. Any other ioctl or read goes to the kernel.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Makes the fixture folder with the node event0 and points input_dir at it;
// every key up, nothing queued. Returns the node's path.
std::string fake_evdev_setup(void);

// A key's event and its SYN_REPORT, queued for the reader; the key state
// follows it.
void fake_evdev_key(int code, int down);

// The reader falls behind: the key state changes (keys pressed and let go
// meanwhile), the queue is dropped and SYN_DROPPED stands in its place.
void fake_evdev_drop(const std::vector<std::pair<int, int>> &lost_changes);

// Whether the node is grabbed (EVIOCGRAB) now.
extern int fake_evdev_grabbed;
