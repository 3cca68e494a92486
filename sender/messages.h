// SPDX-License-Identifier: GPL-2.0-or-later
// The texts the sender prints. The Japanese ones are Shift_JIS bytes, as the
// X1's own machines wrote them; on a UTF-8 terminal read them through
// `iconv -f CP932 -t UTF-8`.
#pragma once

// The usage text, seven lines.
extern const char msg_usage[];
// The paragraph that --help prints after the usage text.
extern const char msg_long_options[];
// Printed when the CPU has no time-stamp counter.
extern const char msg_no_counter[];
