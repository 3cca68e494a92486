// SPDX-License-Identifier: GPL-2.0-or-later
// The ppdev back-end against a faked kernel: which requests reach which
// register, and a claim that is refused or never granted. The device nodes
// are fixture files; no parallel port is opened.
#include "port/backend.h"
#include "tests/fake_ppdev_kernel.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <pthread.h>
#include <sys/time.h>
#include <thread>

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

class Ppdev : public testing::Test {
  protected:
    void SetUp() override
    {
        dir = make_tmpdir();
        std::ofstream(dir + "/parport3") << "";
        ppdev_dir = dir.c_str();
        fake_pp_log.clear();
        fake_claim_mode = CLAIM_GRANTED;
        fake_pp_access_errno = 0;
    }
    void TearDown() override
    {
        ppdev_dir = "/dev";
        ppdev_claim_usec = 1000000;
    }
    std::string dir;
};

TEST_F(Ppdev, EachRegisterHasItsRequest)
{
    int err = 0;
    const char *step = "?";
    ASSERT_EQ(ppdev_open(3, 0x278, &err, &step), 1);
    ppdev_out(0x278, 0x55);
    ppdev_out(0x279, 0x66); // the status register: nothing to write
    ppdev_out(0x27A, 0x04);
    ppdev_out(0x378, 0x77); // not this port's
    EXPECT_EQ(ppdev_in(0x278), 0x5A);
    EXPECT_EQ(ppdev_in(0x279), 0x78);
    EXPECT_EQ(ppdev_in(0x27A), 0x0C);
    EXPECT_EQ(ppdev_in(0x27B), 0xFF);
    ppdev_close();
    EXPECT_EQ(fake_pp_log, "PPCLAIM\nPPWDATA 55\nPPWCONTROL 04\nPPRDATA 5A\nPPRSTATUS 78\nPPRCONTROL 0C\nPPRELEASE\n");
}

// An access that fails is kept with its reason, and the port is touched no
// more: neither writes nor reads reach the kernel after it.
TEST_F(Ppdev, AFailedAccessIsKeptAndEndsEveryLaterOne)
{
    for (int write_first : { 1, 0 }) {
        SCOPED_TRACE(write_first ? "a write" : "a read");
        fake_pp_log.clear();
        fake_pp_access_errno = 0;
        int err = 0;
        const char *step = "?";
        ASSERT_EQ(ppdev_open(3, 0x278, &err, &step), 1);
        char why[256] = "";
        EXPECT_EQ(ppdev_failed(why, sizeof why), 0);
        ppdev_out(0x278, 0x01);
        fake_pp_access_errno = ENODEV;
        if (write_first)
            ppdev_out(0x278, 0x00);
        else
            EXPECT_EQ(ppdev_in(0x279), 0xFF);
        fake_pp_access_errno = 0;
        ppdev_out(0x278, 0x01);
        EXPECT_EQ(ppdev_in(0x279), 0xFF);
        EXPECT_EQ(ppdev_failed(nullptr, 0), 1);
        EXPECT_EQ(ppdev_failed(why, sizeof why), 1);
        EXPECT_EQ(std::string(why), std::string("Can't ") + (write_first ? "write" : "read") + " " + dir +
                                         "/parport3 (port 0x278): No such device; is the port still there? The run "
                                         "ends here");
        ppdev_close();
        EXPECT_EQ(fake_pp_log, "PPCLAIM\nPPWDATA 01\nfailed\nPPRELEASE\n");
    }
}

TEST_F(Ppdev, NoDeviceNode)
{
    int err = 0;
    const char *step = "?";
    EXPECT_EQ(ppdev_open(4, 0x378, &err, &step), 0);
    EXPECT_EQ(err, ENOENT);
    EXPECT_STREQ(step, "");
    EXPECT_EQ(fake_pp_log, "");
}

TEST_F(Ppdev, ExclusiveHolderIsRefusedAtOnce)
{
    fake_claim_mode = CLAIM_EXCLUSIVE_HOLDER;
    int err = 0;
    const char *step = "";
    double t0 = now_s();
    EXPECT_EQ(ppdev_open(3, 0x378, &err, &step), 0);
    EXPECT_LT(now_s() - t0, 0.5);
    EXPECT_EQ(err, ENXIO);
    EXPECT_STREQ(step, "PPCLAIM: ");
    EXPECT_EQ(fake_pp_log, "PPCLAIM\n") << "no release of a port never had";
}

// A claim that the holder never grants ends when the timer says, and leaves
// neither the timer nor its handler behind.
TEST_F(Ppdev, ClaimThatBlocksEndsInTime)
{
    fake_claim_mode = CLAIM_BLOCKS;
    ppdev_claim_usec = 200000;
    int err = 0;
    const char *step = "";
    double t0 = now_s();
    EXPECT_EQ(ppdev_open(3, 0x378, &err, &step), 0);
    double waited = now_s() - t0;
    EXPECT_GE(waited, 0.19);
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ(err, ETIMEDOUT);
    EXPECT_STREQ(step, "PPCLAIM: ");

    struct itimerval t;
    getitimer(ITIMER_REAL, &t);
    EXPECT_EQ(t.it_value.tv_sec + t.it_value.tv_usec, 0) << "the timer is left armed";
    struct sigaction sa;
    sigaction(SIGALRM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL) << "the alarm's handler is left behind";
}

static void on_usr1(int)
{
}

// Another signal (a stop) ends the claim at once, and says so.
TEST_F(Ppdev, ClaimThatASignalEnds)
{
    fake_claim_mode = CLAIM_BLOCKS;
    struct sigaction sa = {}, old;
    sa.sa_handler = on_usr1; // no SA_RESTART, as the stop signals are set
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    pthread_t self = pthread_self();
    std::thread stopper([self] {
        struct timespec ts = { 0, 100000000 };
        nanosleep(&ts, nullptr);
        pthread_kill(self, SIGUSR1);
    });
    int err = 0;
    const char *step = "";
    double t0 = now_s();
    EXPECT_EQ(ppdev_open(3, 0x378, &err, &step), 0);
    stopper.join();
    EXPECT_LT(now_s() - t0, 0.9) << "the claim waited on after the signal";
    EXPECT_EQ(err, EINTR);
    sigaction(SIGUSR1, &old, nullptr);
}
