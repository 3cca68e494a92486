// SPDX-License-Identifier: GPL-2.0-or-later
// Recordings for --replay: any bytes, read as a Value Change Dump. A dump is
// taken, or refused with a reason on one line; nothing it holds can make the
// reader run past its buffers (ASan watches).
#include "port/backend.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    char why[256];
    why[0] = '\0';
    int ok = replay_parse((const char *)data, size, "D0", why, sizeof why);
    if (ok != 0 && ok != 1)
        abort();
    if (!ok && (why[0] == '\0' || strchr(why, '\n')))
        abort(); // a refusal says why, on one line
    return 0;
}
