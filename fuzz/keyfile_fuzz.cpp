// SPDX-License-Identifier: GPL-2.0-or-later
// Key files: any bytes, fed through the file reader, with the frame
// transmitter replaced by a recorder. The keys must be the file's bytes under
// the DOS text rules, no more and no fewer.
#include "sender/feed_file.h"
#include "sender/stop.h"
#include "sender/x1key.h"
#include "timing/rest.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

static unsigned char keys[1 << 16];
static size_t nkeys;

int x1key_press(uint8_t ctrl_code, uint8_t ascii_code)
{
    if (ctrl_code != 0x3F || nkeys == sizeof keys)
        abort();
    keys[nkeys++] = ascii_code;
    return 0;
}

int x1key_press_rest(uint8_t ctrl_code, uint8_t ascii_code, uint32_t)
{
    return x1key_press(ctrl_code, ascii_code);
}

void x1key_rest(uint32_t)
{
}

int stop_signal(void)
{
    return 0;
}

int x1key_stop(void)
{
    return 0;
}

void port_begin(void)
{
}

// The recorder never fails.
int port_error(char *, size_t)
{
    return 0;
}

// No status line: standard error is no terminal here.
int console_err_is_terminal(void)
{
    return 0;
}

int console_err_columns(void)
{
    return 0;
}

uint64_t rest_now_ns(void)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > sizeof keys)
        return 0;
    static int fd = -1;
    if (fd < 0)
        fd = memfd_create("keys", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        abort();
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);

    nkeys = 0;
    int late = 0;
    struct settings st;
    settings_init(&st);
    st.ctrl_code = 0x3F;
    snprintf(st.file_name, sizeof st.file_name, "%s", name);
    char why[256];
    if (!feed_file(&st, &late, why, sizeof why) || late != 0)
        abort();

    size_t k = 0;
    for (size_t i = 0; i < size && data[i] != 0x1A; i++) {
        if (data[i] == 0x0D)
            continue;
        unsigned char want = data[i] == 0x0A ? 0x0D : data[i];
        if (k >= nkeys || keys[k] != want)
            abort();
        k++;
    }
    if (k != nkeys)
        abort();
    return 0;
}
