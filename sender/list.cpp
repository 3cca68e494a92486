// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/list.h"
#include "port/port.h"
#include "sender/console.h"
#include "input/keyboards.h"

#include <algorithm>
#include <cstring>

// The rows, kept so that the columns can be as wide as their widest entry.
constexpr int LIST_MAX_ROWS = 2048;
static struct line_entry rows[LIST_MAX_ROWS];
static int nrows, more;

// Called back for ports first and then for input keyboards, so both share one table in that order;
// past LIST_MAX_ROWS an entry is only counted.
static void keep(const struct line_entry *e, void *)
{
    if (nrows < LIST_MAX_ROWS)
        rows[nrows++] = *e;
    else
        more++;
}

int list_lines(void)
{
    // keep() only adds, so without this a second call would repeat the first one's rows.
    nrows = more = 0;
    port_list(keep, nullptr);
    input_list(keep, nullptr);
    if (nrows == 0) {
        say("No line found: no parallel port, GPIO chip, SPI device or keyboard that this system shows; "
            "--trace=FILE sends keys into a recording of the line without one\n");
        return 1;
    }
    // The widths start at the lengths of "LINE" and "OPTION", so short entries can't make a column
    // narrower than its heading.
    int what = 4, option = 6;
    for (int i = 0; i < nrows; i++) {
        what = (int)std::max(strlen(rows[i].what), (size_t)what);
        option = (int)std::max(strlen(rows[i].option), (size_t)option);
    }
    say("%-*s  %-*s  %s\n", what, "LINE", option, "OPTION", "MAY OPEN NOW");
    for (int i = 0; i < nrows; i++)
        say("%-*s  %-*s  %s\n", what, rows[i].what, option, rows[i].option, rows[i].access);
    if (more)
        say("and %d more\n", more);
    return 1;
}
