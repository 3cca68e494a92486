// The choice of port back-end from a fixture parport tree, and the recording
// stand-in's trace, exact to the byte.
#include "port/backend.h"
#include "port/port.h"
#include "tests/fake_backends.h"
#include "tests/sim_clock.h"
#include "tests/tmpdir.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

static void put(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A parport tree as the kernel lays it out, with the odd entries it may hold.
static std::string make_parport_tree(void)
{
    std::string root = make_tmpdir() + "/parport";
    mkdir(root.c_str(), 0755);
    const struct {
        const char *dir;
        const char *base_addr; // nullptr: the directory has no base-addr file
    } tree[] = {
        { "default", nullptr },           // the kernel's settings, not a port
        { "parport0", "888\t1912\n" },    // 0x378 on the mainboard, ECP
        { "parport1", "632\t-1\n" },      // 0x278
        { "parport2", "53264\t53256\n" }, // 0xD010 on a PCIe card
        { "parport3", "zz\n" },           // unreadable: ignored
        { "parportx", "956\n" },          // not a port's name: ignored
    };
    for (const auto &t : tree) {
        std::string dir = root + "/" + t.dir;
        mkdir(dir.c_str(), 0755);
        if (t.base_addr)
            put(dir + "/base-addr", t.base_addr);
    }
    return root;
}

TEST(ParportLookup, FindsThePortThatHasTheRegister)
{
    std::string root = make_parport_tree();
    const struct {
        int32_t addr;
        int n, reg;
    } cases[] = {
        { 0x378, 0, 0 }, { 0x379, 0, 1 }, { 0x37A, 0, 2 }, { 0x37B, -1, -1 }, { 0x377, -1, -1 },
        { 0x278, 1, 0 }, { 0xD010, 2, 0 }, { 0xD012, 2, 2 }, { 0x3BC, -1, -1 }, { 0, -1, -1 },
    };
    for (const auto &c : cases) {
        int reg = -1;
        EXPECT_EQ(parport_lookup(root.c_str(), c.addr, &reg), c.n) << std::hex << "0x" << c.addr;
        if (c.n >= 0) {
            EXPECT_EQ(reg, c.reg) << std::hex << "0x" << c.addr;
        }
    }
    int reg;
    EXPECT_EQ(parport_lookup((root + "/none").c_str(), 0x378, &reg), -1) << "no parport driver loaded";
}

static std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(Trace, WritesAValueChangeDumpOfTheDataLines)
{
    std::string file = make_tmpdir() + "/t.vcd";
    sim_reset(5000, 0);
    ticks_per_sec = 1000000; // one tick a microsecond
    char why[256];
    ASSERT_EQ(trace_open(file.c_str(), 0x278, why, sizeof why), 1);

    EXPECT_EQ(trace_in(0x278), 0xFF) << "nothing written yet";
    trace_out(0x278, 0x01); // time 0
    sim_jump(100000);
    trace_out(0x278, 0x00);
    trace_flush();
    sim_jump(5);
    trace_out(0x278, 0x00); // no change: nothing recorded
    sim_jump(245);
    trace_out(0x278, 0x81);
    trace_out(0x279, 0x55); // another register: read back, not traced
    trace_out(0x278, 0x80); // the same microsecond: kept, one later
    EXPECT_EQ(trace_in(0x278), 0x80);
    EXPECT_EQ(trace_in(0x279), 0x55);
    EXPECT_EQ(trace_in(0x27A), 0xFF);
    sim_jump(40);
    ASSERT_EQ(trace_close(why, sizeof why), 1) << why;

    EXPECT_EQ(slurp(file), "$comment pulvane trace of I/O port 0x278 $end\n"
                           "$timescale 1 us $end\n"
                           "$scope module port $end\n"
                           "$var wire 1 ! D0 $end\n"
                           "$var wire 1 \" D1 $end\n"
                           "$var wire 1 # D2 $end\n"
                           "$var wire 1 $ D3 $end\n"
                           "$var wire 1 % D4 $end\n"
                           "$var wire 1 & D5 $end\n"
                           "$var wire 1 ' D6 $end\n"
                           "$var wire 1 ( D7 $end\n"
                           "$upscope $end\n"
                           "$enddefinitions $end\n"
                           "#0\n1!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n"
                           "#100000\n0!\n"
                           "#100250\n1!\n1(\n"
                           "#100251\n0!\n"
                           "#100290\n");
}

TEST(Trace, ClosingTimeFollowsTheLastChange)
{
    std::string file = make_tmpdir() + "/t.vcd";
    sim_reset(0, 0);
    ticks_per_sec = 3000000; // three ticks a microsecond: times are rounded
    char why[256];
    ASSERT_EQ(trace_open(file.c_str(), 0x378, why, sizeof why), 1);
    trace_out(0x378, 0x01);
    sim_jump(4); // 1.33 us
    trace_out(0x378, 0x00);
    sim_jump(1); // 1.67 us
    trace_out(0x378, 0x01);
    ASSERT_EQ(trace_close(why, sizeof why), 1);
    std::string text = slurp(file);
    EXPECT_NE(text.find("#0\n1!\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.find("#1\n")), "#1\n0!\n#2\n1!\n#3\n");
}

TEST(Trace, UncreatableFileIsReported)
{
    std::string file = make_tmpdir() + "/no/such/dir/t.vcd";
    char why[512];
    EXPECT_EQ(trace_open(file.c_str(), 0x378, why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "Can't open file '" + file + "'");
}

TEST(PortOpen, ChoosesTheBackEndOrSaysWhyNot)
{
    std::string root = make_parport_tree();
    parport_proc_root = root.c_str();
    const struct {
        const char *what;
        int32_t addr;
        int ppdev_ok, ppdev_err;
        const char *ppdev_step;
        int dio_ok, dio_err;
        int ppdev_n;       // the port number N that ppdev was asked for, -1 for none
        uint16_t base;     // and its base
        const char *reach; // the back-end the writes reach, or the reason
    } cases[] = {
        { "a known port, through ppdev", 0x378, 1, 0, "", 0, EPERM, 0, 0x378, "ppdev" },
        { "its control register, through the same port", 0x37A, 1, 0, "", 0, EPERM, 0, 0x378, "ppdev" },
        { "a card the kernel knows", 0xD010, 1, 0, "", 0, EPERM, 2, 0xD010, "ppdev" },
        { "ppdev refused: direct I/O", 0x278, 0, EACCES, "", 1, 0, 1, 0x278, "dio" },
        { "unknown to the kernel: direct I/O", 0x3BC, 0, 0, "", 1, 0, -1, 0, "dio" },
        { "no ppdev module, no root", 0x378, 0, ENOENT, "", 0, EPERM, 0, 0x378,
          "Can't reach port 0x378: /dev/parport0: No such file or directory; ioperm: Operation not permitted; "
          "load ppdev (modprobe ppdev), or run as root" },
        { "not in group lp, no root", 0x379, 0, EACCES, "", 0, EPERM, 0, 0x378,
          "Can't reach port 0x379: /dev/parport0: Permission denied; ioperm: Operation not permitted; "
          "join group lp and log in again, or run as root" },
        { "claimed by another program", 0x278, 0, EBUSY, "PPCLAIM: ", 0, EPERM, 1, 0x278,
          "Can't reach port 0x278: /dev/parport1: PPCLAIM: Device or resource busy; ioperm: Operation not "
          "permitted; free the port from the program holding it, or run as root" },
        { "unknown to the kernel, no root", 0xD000, 0, 0, "", 0, EPERM, -1, 0,
          "Can't reach port 0xD000: the kernel knows no parallel port there; ioperm: Operation not permitted; "
          "check the address in /proc/ioports, load parport_pc and ppdev, or run as root" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_ppdev_ok = c.ppdev_ok;
        fake_ppdev_err = c.ppdev_err;
        fake_ppdev_step = c.ppdev_step;
        fake_ppdev_n = -1;
        fake_dio_ok = c.dio_ok;
        fake_dio_err = c.dio_err;
        fake_dio_asked = 0;
        fake_last_out[0] = '\0';
        char why[512] = "";
        int ok = port_open(c.addr, nullptr, why, sizeof why);
        EXPECT_EQ(fake_ppdev_n, c.ppdev_n);
        if (c.ppdev_n >= 0) {
            EXPECT_EQ(fake_ppdev_base, c.base);
        }
        outportb((uint16_t)c.addr, 0x01);
        if (ok) {
            EXPECT_STREQ(fake_last_out, c.reach);
            EXPECT_EQ(fake_dio_asked, strcmp(c.reach, "dio") == 0) << "direct I/O only when ppdev cannot";
        } else {
            EXPECT_STREQ(why, c.reach);
            EXPECT_STREQ(fake_last_out, "") << "a port that could not be had is never written";
            EXPECT_EQ(inportb((uint16_t)c.addr), 0xFF);
        }
        EXPECT_EQ(port_close(why, sizeof why), 1);
    }
    parport_proc_root = "/proc/sys/dev/parport";
}

TEST(PortOpen, TraceTouchesNoHardware)
{
    parport_proc_root = "/nonexistent";
    fake_ppdev_n = -1;
    fake_dio_asked = 0;
    fake_last_out[0] = '\0';
    sim_reset(0, 1);
    ticks_per_sec = 1000000;
    std::string file = make_tmpdir() + "/t.vcd";
    char why[256];
    ASSERT_EQ(port_open(0x378, file.c_str(), why, sizeof why), 1);
    outportb(0x378, 0x00);
    EXPECT_EQ(inportb(0x378), 0x00) << "the recording stand-in reads back";
    EXPECT_EQ(port_close(why, sizeof why), 1);
    EXPECT_EQ(fake_ppdev_n, -1);
    EXPECT_EQ(fake_dio_asked, 0);
    EXPECT_STREQ(fake_last_out, "");
    EXPECT_NE(slurp(file).find("pulvane trace of I/O port 0x378"), std::string::npos);
    parport_proc_root = "/proc/sys/dev/parport";
}
