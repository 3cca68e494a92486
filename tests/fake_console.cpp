// SPDX-License-Identifier: GPL-2.0-or-later
// The console is left as the test framework set it up.
#include "sender/console.h"

void console_init(void)
{
}

int console_err_is_terminal(void)
{
    return 0;
}

int console_err_columns(void)
{
    return 0;
}
