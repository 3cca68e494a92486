// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/fake_ppdev_kernel.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Answers the program's ppdev requests by defining ioctl() itself. Each request is logged, then
// granted or failed as fake_claim_mode and fake_pp_access_errno say; reads give fixed values,
// whatever was written before.
enum fake_claim fake_claim_mode;
std::string fake_pp_log;
int fake_pp_access_errno;

static void log_request(const char *name, const unsigned char *v)
{
    char buf[32];
    // Without a value the format has no place for the last argument, which is then ignored.
    snprintf(buf, sizeof buf, v ? "%s %02X\n" : "%s\n", name, v ? *v : 0);
    fake_pp_log += buf;
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (_IOC_TYPE(request) != PP_IOCTL)
        return (int)syscall(SYS_ioctl, fd, request, arg);

    unsigned char *v = (unsigned char *)arg;
    // Tested before the switch, so a failing request is logged as "failed" instead of by its name,
    // and a read leaves the caller's byte untouched.
    if (fake_pp_access_errno && request != PPCLAIM && request != PPRELEASE) {
        log_request("failed", nullptr);
        errno = fake_pp_access_errno;
        return -1;
    }
    switch (request) {
    case PPCLAIM:
        log_request("PPCLAIM", nullptr);
        if (fake_claim_mode == CLAIM_EXCLUSIVE_HOLDER) {
            errno = ENXIO; // what ppdev answers while another holds the port with PPEXCL
            return -1;
        }
        // nanosleep fails when a signal handler interrupts it, which becomes EINTR here. If ten
        // seconds pass without one, the claim is granted, so a test must send its signal sooner.
        if (fake_claim_mode == CLAIM_BLOCKS) {
            // The claim sleeps until the holder lets go, or a signal comes.
            struct timespec ts = { 10, 0 };
            if (nanosleep(&ts, nullptr) != 0) {
                errno = EINTR;
                return -1;
            }
        }
        return 0;
    case PPRELEASE:
        log_request("PPRELEASE", nullptr);
        return 0;
    case PPWDATA:
        log_request("PPWDATA", v);
        return 0;
    case PPWCONTROL:
        log_request("PPWCONTROL", v);
        return 0;
    case PPRDATA:
        *v = 0x5A;
        log_request("PPRDATA", v);
        return 0;
    case PPRSTATUS:
        *v = 0x78;
        log_request("PPRSTATUS", v);
        return 0;
    case PPRCONTROL:
        *v = 0x0C;
        log_request("PPRCONTROL", v);
        return 0;
    default:
        log_request("other", nullptr);
        errno = ENOTTY;
        return -1;
    }
}
