// SPDX-License-Identifier: GPL-2.0-or-later
// /proc/ioports as any text: the first two bytes give the address looked up.
#include "port/backend.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    static char text[65536];
    if (size < 2 || size - 2 > sizeof text - 1)
        return 0;
    uint16_t addr = (uint16_t)(data[0] << 8 | data[1]);
    memcpy(text, data + 2, size - 2);
    text[size - 2] = '\0';

    char owner[9];
    memset(owner, 'x', sizeof owner);
    if (ioports_owner(text, addr, owner, sizeof owner)) {
        if (memchr(owner, '\0', sizeof owner) == nullptr)
            abort(); // the owner always ends within its buffer
        ioports_owner_allows(owner);
    }
    return 0;
}
