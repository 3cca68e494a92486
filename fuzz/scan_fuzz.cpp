// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: any arguments, split from the input at NUL bytes.
#include "sender/scan.h"
#include "keys/encoding.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    static char buf[4096 + 1];
    if (size > sizeof buf - 1)
        return 0;
    memcpy(buf, data, size);
    buf[size] = '\0';

    char *argv[64] = { (char *)"pulvane" };
    int argc = 1;
    for (char *p = buf; p < buf + size && argc < 63; p += strlen(p) + 1)
        argv[argc++] = p;
    argv[argc] = nullptr;

    struct settings st;
    settings_init(&st);
    enum scan_result r = scan_args(argc, argv, &st);
    if (r < SCAN_RUN || r > SCAN_LIST)
        abort();
    // A bad value is named in one line; every value taken is in its range.
    if (r == SCAN_BAD && (st.bad[0] == '\0' || memchr(st.bad, '\0', sizeof st.bad) == nullptr || strchr(st.bad, '\n')))
        abort();
    if (st.pause_ms < 1 || st.pause_ms > 10000 || st.line_pause_ms > 10000 || st.max_late_usec < 1 ||
        st.max_late_usec > 500 || st.from_line < 1 || st.from_line > 1000000 ||
        (st.encoding != ENCODING_RAW && st.encoding != ENCODING_UTF8 && st.encoding != ENCODING_SJIS))
        abort();
    // The name always fits its buffer; one that does not is kept aside whole.
    if (memchr(st.file_name, '\0', sizeof st.file_name) == nullptr)
        abort();
    if (st.long_name && strlen(st.long_name) < sizeof st.file_name)
        abort();
    if (st.trace_file && (st.trace_file < buf || st.trace_file > buf + size))
        abort();

    // Each value alone, as -c and -p scan it.
    int32_t v[3] = { 7, 7, 7 };
    int got = scan_hex(buf, v, 3);
    if (got < 0 || got > 3)
        abort();
    for (int i = got; i < 3; i++)
        if (v[i] != 7)
            abort(); // a number not converted must keep its value
    return 0;
}
