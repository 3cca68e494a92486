// SPDX-License-Identifier: GPL-2.0-or-later
// --list: the lines this machine offers, as one table.
#pragma once

// Prints every line pulvane could drive or read here, and every keyboard it
// could read, with the option that
// names it and whether this user may open it now, or one line saying that
// there is none. Opens nothing for writing. Returns 1.
int list_lines(void);
