// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

// Makes a fresh directory for one test and returns its path.
std::string make_tmpdir(void);
