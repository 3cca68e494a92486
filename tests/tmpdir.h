// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

// Makes a fresh directory for one test and returns its path.
std::string make_tmpdir(void);

// The same in a place every user can reach, whatever the checkout's own
// directories allow (a clone under /root, or in a mktemp -d folder, is 0700):
// for a test that runs as another user. It is open to all (0777) and removed,
// with what it holds, when the test program ends.
std::string make_shared_tmpdir(void);

// Whether descriptor fd is open on the file at path (as /proc/self/fd says):
// how a faked device node tells its own descriptors from the others.
bool fd_is(int fd, const std::string &path);


// Appends one line, as printf makes it, to a faked kernel's log.
void log_append(std::string *log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
