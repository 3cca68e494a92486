// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's side of ppdev, faked at the ioctl call: every ppdev request is
// recorded and answered as the test sets; any other ioctl goes to the kernel.
#pragma once

#include <string>

enum fake_claim { CLAIM_GRANTED, CLAIM_EXCLUSIVE_HOLDER, CLAIM_BLOCKS };

extern enum fake_claim fake_claim_mode;
// The ppdev requests in order, as "PPCLAIM", "PPWDATA 55" and so on.
extern std::string fake_pp_log;
// When not 0, every request but a claim or release fails with it, as for a
// port whose card went away.
extern int fake_pp_access_errno;
