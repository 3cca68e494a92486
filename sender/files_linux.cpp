// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/files.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

int same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    // Standard input is looked up by its open descriptor, so a file redirected into it still
    // matches its own path; a failed lookup gives 0.
    int got_b = strcmp(b, "-") == 0 ? fstat(STDIN_FILENO, &sb) == 0 : stat(b, &sb) == 0;
    return stat(a, &sa) == 0 && got_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int file_is_regular(FILE *f)
{
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}
