// SPDX-License-Identifier: GPL-2.0-or-later
// The choice of port back-end from a fixture parport tree, and the recording
// stand-in's trace, exact to the byte.
#include "port/backend.h"
#include "port/port.h"
#include "tests/fake_backends.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

// Exercises the search for an address in a parport tree, the reading of an I/O port listing, the
// recorder that writes value change dumps, and the port_open() that picks a back-end. Fixtures are
// written into temporary directories and reached through the globals parport_proc_root and
// ioports_path. The fake_* variables work both ways: a test sets how a back-end answers, opens a
// port, then reads from them what was asked and written. They outlive a test, so what matters is
// set before the open, and redirected paths are put back. Time comes from fake_clock_ns, which
// keeps the dumps exact.
static void put(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A parport tree as the kernel lays it out, with the odd entries it may hold.
static std::string make_parport_tree(void)
{
    std::string root = make_tmpdir() + "/parport";
    mkdir(root.c_str(), 0755);
    // The base-addr texts are decimal and their first number is the base: 888 is 0x378, 53264 is
    // 0xD010. The 956 under parportx is 0x3BC, which ParportLookup asks for and must not find, so
    // a looser match on directory names shows up there.
    const struct {
        const char *dir;
        const char *base_addr; // nullptr: the directory has no base-addr file
        const char *active;    // devices/active: who holds the port
    } tree[] = {
        { "default", nullptr, nullptr },           // the kernel's settings, not a port
        { "parport0", "888\t1912\n", "none\n" },    // 0x378 on the mainboard, ECP
        { "parport1", "632\t-1\n", nullptr },      // 0x278
        { "parport2", "53264\t53256\n", "none\n" }, // 0xD010 on a PCIe card
        { "parport3", "zz\n", nullptr },           // unreadable: ignored
        { "parport4", "700\t-1\n", "ppdev0\n" },   // 0x2BC, held by another program
        { "parportx", "956\n", nullptr },          // not a port's name: ignored
    };
    for (const auto &t : tree) {
        std::string dir = root + "/" + t.dir;
        mkdir(dir.c_str(), 0755);
        if (t.base_addr)
            put(dir + "/base-addr", t.base_addr);
        if (t.active) {
            // mkdir makes one level at a time and an ofstream makes no directory, so devices has
            // to exist before active is written; put() would fail without a word.
            mkdir((dir + "/devices").c_str(), 0755);
            put(dir + "/devices/active", t.active);
        }
    }
    return root;
}

// /proc/ioports of a PC with a PCIe card, as root reads it.
static const char ioports_text[] = "0000-0cf7 : PCI Bus 0000:00\n"
                                   "  0000-001f : dma1\n"
                                   "  0060-0060 : keyboard\n"
                                   "  0064-0064 : keyboard\n"
                                   "  0080-008f : dma page reg\n"
                                   "  0278-027a : parport1\n"
                                   "  0378-037a : parport0\n"
                                   "  03f8-03ff : serial\n"
                                   "  0400-047f : 0000:00:1f.0\n"
                                   "    0400-0403 : ACPI PM1a_EVT_BLK\n"
                                   "0cf8-0cff : PCI conf1\n"
                                   "0d00-ffff : PCI Bus 0000:00\n"
                                   "  d000-dfff : PCI Bus 0000:05\n"
                                   "    d000-d007 : 0000:05:00.0\n"
                                   "    d010-d017 : 0000:05:00.0\n"
                                   "      d010-d017 : parport_pc\n";

// Ranges nest by indentation and the deepest one holding the address wins. 0x0401 lies in
// 0000-0cf7, 0400-047f and 0400-0403, so the ACPI block owns it; 0x0404 is past the last of these
// and falls back to 0000:00:1f.0. The third column is the verdict on that owner: parport names, a
// numbered PCI bus and a bare PCI device may be written to, while a region claimed under another
// name may not.
TEST(Ioports, NamesTheInnermostOwner)
{
    const struct {
        uint16_t addr;
        const char *owner; // nullptr: no region holds it
        int allowed;
    } cases[] = {
        { 0x0064, "keyboard", 0 },       { 0x0080, "dma page reg", 0 },   { 0x008F, "dma page reg", 0 },
        { 0x0090, "PCI Bus 0000:00", 1 }, { 0x0378, "parport0", 1 },       { 0x037A, "parport0", 1 },
        { 0x03F8, "serial", 0 },         { 0x0401, "ACPI PM1a_EVT_BLK", 0 }, { 0x0404, "0000:00:1f.0", 1 },
        { 0x0CF8, "PCI conf1", 0 },      { 0xD004, "0000:05:00.0", 1 },   { 0xD010, "parport_pc", 1 },
        { 0xD008, "PCI Bus 0000:05", 1 }, { 0xFFFF, "PCI Bus 0000:00", 1 },
    };
    for (const auto &c : cases) {
        char owner[64] = "";
        EXPECT_EQ(ioports_owner(ioports_text, c.addr, owner, sizeof owner), c.owner != nullptr) << std::hex << c.addr;
        // Each case in this table has an owner, so the comparison needs no guard. EXPECT_STREQ
        // tells a null from an empty string, which is why the loop over the odd texts compares
        // only where an owner is expected.
        EXPECT_STREQ(owner, c.owner) << std::hex << c.addr;
        EXPECT_EQ(ioports_owner_allows(owner), c.allowed) << owner;
    }
    // Texts at the edge of the layout. Five digits are still a range, nine are not: the low 16
    // bits of 0x123456789 are 0x6789, so a parser that merely cut the number down would find an
    // owner here. The blank line in the last text must not end the search, or the bus would be
    // named in place of the keyboard.
    const struct {
        const char *text;
        uint16_t addr;
        const char *owner; // nullptr: no region
    } odd[] = {
        { "", 0x378, nullptr },
        // What a user other than root reads: every range 0000-0000.
        { "0000-0000 : PCI Bus 0000:00\n  0000-0000 : keyboard\n", 0x64, nullptr },
        { "0060-0060 : keyboard", 0x60, "keyboard" },             // no last line feed
        { "0060-0060:keyboard\n", 0x60, nullptr },                 // not the kernel's layout
        { "00600-00600 : keyboard\n", 0x600, "keyboard" },
        { "123456789-123456789 : x\n", 0x6789, nullptr },          // too many digits
        { "0000-ffff : PCI Bus 0000:00\n\n  0060-0060 : keyboard\n", 0x60, "keyboard" },
    };
    for (const auto &c : odd) {
        char owner[64] = "";
        EXPECT_EQ(ioports_owner(c.text, c.addr, owner, sizeof owner), c.owner != nullptr) << c.text;
        if (c.owner) {
            EXPECT_STREQ(owner, c.owner) << c.text;
        }
    }
    char small[5];
    // Five bytes hold four characters and the terminator, so "dma page reg" becomes "dma ". A cut
    // name still counts as found, hence the 1.
    ASSERT_EQ(ioports_owner(ioports_text, 0x0080, small, sizeof small), 1);
    EXPECT_STREQ(small, "dma ") << "the owner is cut to its buffer";
    // Only the first name is allowed, which is what the strcmp works out. The others are near
    // misses of the allowed forms: a bus without its number, a device without its function, a
    // trailing character, a digit that is not hexadecimal, and no name.
    for (const char *name : { "parport", "PCI Bus", "0000:05:00", "0000:05:00.0x", "000g:05:00.0", "" })
        EXPECT_EQ(ioports_owner_allows(name), !strcmp(name, "parport")) << name;
}

// A port answers for three registers counted from its base: 0x37A - 0x378 = 2 gives register 2,
// while 0x37B is one too far and 0x377 one too low. Looking up address 0 makes sure that neither
// the text "zz" nor a missing base-addr is taken for a base of 0.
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
        // Reset for each case to a value no register has, so a hit that leaves reg unset can't
        // pass on what the case before it stored.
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
    // A file that can't be opened reads as an empty string, so a missing dump shows up as a failed
    // comparison in the caller.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Both the content and the times are checked by moving the fake clock by hand between writes. The
// first write must describe all eight lines; a later one lists only the lines that changed.
TEST(Trace, WritesAValueChangeDumpOfTheDataLines)
{
    std::string file = make_tmpdir() + "/t.vcd";
    // The clock starts away from zero, so a recorder that wrote absolute times would put the first
    // change at 5 us and not at #0.
    fake_clock_ns = 5000;
    char why[256];
    ASSERT_EQ(trace_open(file.c_str(), 0x278, why, sizeof why), 1);

    EXPECT_EQ(trace_in(0x278), 0xFF) << "nothing written yet";
    trace_out(0x278, 0x01); // time 0
    fake_clock_ns += 100000000;
    trace_out(0x278, 0x00);
    // Flushing in mid-run must leave no mark: the expected text has nothing between the change at
    // #100000 and the next one.
    trace_flush();
    fake_clock_ns += 5000;
    trace_out(0x278, 0x00); // no change: nothing recorded
    fake_clock_ns += 245000;
    // The time is now 100000 + 5 + 245 = 100250 us, counting the wait before the write that
    // recorded nothing. 0x81 differs from 0x00 in bits 0 and 7, hence the two entries "1!" and
    // "1(".
    trace_out(0x278, 0x81);
    trace_out(0x279, 0x55); // another register: read back, not traced
    trace_out(0x278, 0x80); // the same microsecond: kept, one later
    EXPECT_EQ(trace_in(0x278), 0x80);
    EXPECT_EQ(trace_in(0x279), 0x55);
    EXPECT_EQ(trace_in(0x27A), 0xFF);
    // The end is 40 us after the true time of the last write: 100250 + 40 = 100290. Moving that
    // write to 100251 must not push later times along.
    fake_clock_ns += 40000;
    ASSERT_EQ(trace_close(why, sizeof why), 1) << why;

    // The lines D0 to D7 are named by the consecutive characters from '!' to '(', so bit 2 is '#'.
    // That character also starts a time stamp, which is why "0#" and "#0" both occur.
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

// The writes fall at 0, 1.333 and 1.667 us and are stamped 0, 1 and 2. The close comes at the same
// instant as the last write, which would also round to 2, so it moves on to 3 and the last level
// keeps some width.
TEST(Trace, ClosingTimeFollowsTheLastChange)
{
    std::string file = make_tmpdir() + "/t.vcd";
    fake_clock_ns = 1000000000;
    char why[256];
    ASSERT_EQ(trace_open(file.c_str(), 0x378, why, sizeof why), 1);
    trace_out(0x378, 0x01);
    fake_clock_ns += 1333; // times are rounded to the microsecond
    trace_out(0x378, 0x00);
    fake_clock_ns += 334; // 1.667 us
    trace_out(0x378, 0x01);
    ASSERT_EQ(trace_close(why, sizeof why), 1);
    std::string text = slurp(file);
    EXPECT_NE(text.find("#0\n1!\n"), std::string::npos);
    // The rest of the file is compared from the second stamp on, so nothing may follow the closing
    // time. If "#1" is missing, substr throws and the test fails.
    EXPECT_EQ(text.substr(text.find("#1\n")), "#1\n0!\n#2\n1!\n#3\n");
}

TEST(Trace, UncreatableFileIsReported)
{
    // The parent directories don't exist, and the recorder must report that and not create them.
    std::string file = make_tmpdir() + "/no/such/dir/t.vcd";
    char why[512];
    EXPECT_EQ(trace_open(file.c_str(), 0x378, why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "Can't open file '" + file + "': No such file or directory");
}

// A parallel port (or a trace) as the command line asks for it.
static int open_port(int32_t addr, const char *trace, int force, int listen, char *why, size_t why_len)
{
    // C++ wants designated initialisers in the order the members are declared, so a reordered
    // port_request breaks this line. Members not named here take their defaults.
    struct port_request r = { .addr = addr, .trace_file = trace, .idle = 0x01, .listen = listen, .force = force };
    return port_open(&r, why, why_len);
}

// The table follows the choice step by step. A port held by another, or a status register, is
// refused before ppdev is asked. A missing node or driver lets direct I/O have its turn, but a
// refused permission or a failed claim ends the attempt. ENXIO shows the difference: with an empty
// step it leads to direct I/O, with "PPCLAIM: " it means that the port is held. For an address no
// parport has, the owner in the listing decides whether direct I/O is tried.
TEST(PortOpen, ChoosesTheBackEndOrSaysWhyNot)
{
    std::string root = make_parport_tree();
    std::string ioports = make_tmpdir() + "/ioports";
    put(ioports, ioports_text);
    // The globals point into these two strings, which must stay unchanged until the paths are put
    // back. The loop uses EXPECT and not ASSERT, so no failed check returns before that.
    parport_proc_root = root.c_str();
    ioports_path = ioports.c_str();
    const struct {
        const char *what;
        int32_t addr;
        int force;
        int ppdev_ok, ppdev_err;
        const char *ppdev_step;
        int dio_ok, dio_err;
        int ppdev_n;       // the port number N that ppdev was asked for, -1 for none
        uint16_t base;     // and its base
        bool dio_asked;    // whether direct I/O was tried
        const char *reach; // the back-end the writes reach, or the reason
    } cases[] = {
        { "a known port, through ppdev", 0x378, 0, 1, 0, "", 0, EPERM, 0, 0x378, false, "ppdev" },
        { "its control register, through the same port", 0x37A, 0, 1, 0, "", 0, EPERM, 0, 0x378, false, "ppdev" },
        { "a card the kernel knows", 0xD010, 0, 1, 0, "", 0, EPERM, 2, 0xD010, false, "ppdev" },
        { "unknown to the kernel: direct I/O", 0x3BC, 0, 0, 0, "", 1, 0, -1, 0, true, "dio" },
        { "a card whose driver is not loaded: direct I/O", 0xD000, 0, 0, 0, "", 1, 0, -1, 0, true, "dio" },
        { "no ppdev module, as root: direct I/O", 0x378, 0, 0, ENOENT, "", 1, 0, 0, 0x378, true, "dio" },
        { "no ppdev driver behind the node, as root: direct I/O", 0x278, 0, 0, ENXIO, "", 1, 0, 1, 0x278, true,
          "dio" },
        { "no ppdev module, no root", 0x378, 0, 0, ENOENT, "", 0, EPERM, 0, 0x378, true,
          "Can't reach port 0x378: /dev/parport0: No such file or directory; ioperm: Operation not permitted; "
          "load ppdev (modprobe ppdev), or run as root" },
        { "not in group lp: no direct I/O behind the kernel's back", 0x37A, 0, 0, EACCES, "", 1, 0, 0, 0x378, false,
          "Can't reach port 0x37A: /dev/parport0: Permission denied; join group lp and log in again, or run as root" },
        { "held exclusively by another program", 0x278, 0, 0, ENXIO, "PPCLAIM: ", 1, 0, 1, 0x278, false,
          "Can't reach port 0x278: /dev/parport1 is held by another program; end the program that holds it" },
        { "a claim that waited in vain", 0x278, 0, 0, ETIMEDOUT, "PPCLAIM: ", 1, 0, 1, 0x278, false,
          "Can't reach port 0x278: /dev/parport1 is held by another program; end the program that holds it" },
        { "a claim that failed otherwise", 0x278, 0, 0, EIO, "PPCLAIM: ", 1, 0, 1, 0x278, false,
          "Can't reach port 0x278: /dev/parport1: PPCLAIM: Input/output error" },
        { "held, as the kernel says: not even a claim", 0x2BC, 0, 1, 0, "", 1, 0, -1, 0, false,
          "Can't reach port 0x2BC: /dev/parport4 is held by ppdev0; end the program that holds it" },
        { "a status register", 0x379, 0, 1, 0, "", 1, 0, -1, 0, false,
          "Can't write port 0x379: it is the status register of /dev/parport0, which cannot be written; "
          "give its data register 0x378" },
        { "unknown to the kernel, no root", 0xD004, 0, 0, 0, "", 0, EPERM, -1, 0, true,
          "Can't reach port 0xD004: the kernel knows no parallel port there; ioperm: Operation not permitted; "
          "check the address in /proc/ioports, load parport_pc and ppdev, or run as root" },
#if defined(__x86_64__) || defined(__i386__)
        { "a kernel without ioperm", 0xD004, 0, 0, 0, "", 0, ENOSYS, -1, 0, true,
          "Can't reach port 0xD004: the kernel knows no parallel port there, and this kernel gives no direct port "
          "access (ioperm: Function not implemented); load parport_pc and ppdev, or give --gpio=CHIP:LINE to use a "
          "GPIO line" },
#else
        { "no direct I/O on this CPU", 0xD004, 0, 0, 0, "", 0, ENOSYS, -1, 0, true,
          "Can't reach port 0xD004: the kernel knows no parallel port there, and direct I/O exists only on x86 PCs; "
          "give --gpio=CHIP:LINE to use a GPIO line" },
#endif
        { "the keyboard controller", 0x64, 0, 0, 0, "", 1, 0, -1, 0, false,
          "Can't write port 0x64: it belongs to keyboard, not to a parallel port (/proc/ioports); check -p, or "
          "give --force-port to write there all the same" },
        { "the keyboard controller, insisted on", 0x64, 1, 0, 0, "", 1, 0, -1, 0, true, "dio" },
        { "a serial port", 0x3F8, 0, 0, 0, "", 1, 0, -1, 0, false,
          "Can't write port 0x3F8: it belongs to serial, not to a parallel port (/proc/ioports); check -p, or "
          "give --force-port to write there all the same" },
        { "the PCI configuration address", 0xCF8, 0, 0, 0, "", 1, 0, -1, 0, false,
          "Can't write port 0xCF8: it belongs to PCI conf1, not to a parallel port (/proc/ioports); check -p, or "
          "give --force-port to write there all the same" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_ppdev_ok = c.ppdev_ok;
        fake_ppdev_err = c.ppdev_err;
        fake_ppdev_step = c.ppdev_step;
        // No port has the number -1, so it still stands after the open if ppdev was not asked.
        fake_ppdev_n = -1;
        fake_dio_ok = c.dio_ok;
        fake_dio_err = c.dio_err;
        fake_dio_asked = 0;
        fake_last_out[0] = '\0';
        char why[512] = "";
        int ok = open_port(c.addr, nullptr, c.force, 0, why, sizeof why);
        EXPECT_EQ(fake_ppdev_n, c.ppdev_n);
        if (c.ppdev_n >= 0) {
            EXPECT_EQ(fake_ppdev_base, c.base);
        }
        EXPECT_EQ(fake_dio_asked, c.dio_asked ? 1 : 0);
        // The write is made whether or not the open succeeded: it has to arrive at the chosen
        // back-end in the one case and nowhere in the other.
        outportb((uint16_t)c.addr, 0x01);
        if (ok) {
            EXPECT_STREQ(fake_last_out, c.reach);
        } else {
            EXPECT_STREQ(why, c.reach);
            EXPECT_STREQ(fake_last_out, "") << "a port that could not be had is never written";
            EXPECT_EQ(inportb((uint16_t)c.addr), 0xFF);
        }
        // Closing must succeed after a refused open too, and it clears the way for the next case.
        EXPECT_EQ(port_close(why, sizeof why), 1);
    }
    parport_proc_root = "/proc/sys/dev/parport";
    ioports_path = "/proc/ioports";
}

// Where /proc/ioports cannot say who owns an address (no procfs, or a process
// without CAP_SYS_ADMIN, to which the kernel shows every range as 0000-0000),
// direct I/O is refused unless insisted on: the address could be anything.
TEST(PortOpen, DirectIoWhereNothingTellsTheOwnerIsRefused)
{
    std::string hidden = make_tmpdir() + "/ioports";
    put(hidden, "0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n  0000-0000 : keyboard\n"
                "  0000-0000 : parport0\n0000-0000 : PCI Bus 0000:00\n");
    // Both listings have the same file name, so this relies on make_tmpdir() giving a new
    // directory at each call; otherwise this text would replace the hidden one.
    std::string shown = make_tmpdir() + "/ioports";
    put(shown, "0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n  0060-0060 : keyboard\n");
    const struct {
        const char *ioports;
        int force;
        const char *why; // "" when direct I/O goes ahead
    } cases[] = {
        { "/nonexistent/ioports", 0,
          "Can't write port 0x3BC by direct I/O: /nonexistent/ioports cannot be read (No such file or directory), "
          "so nothing tells whether another driver owns the address; give --force-port to write there all the same" },
        { "/nonexistent/ioports", 1, "" },
        { hidden.c_str(), 0,
          "" }, // filled below: the message names the path
        { hidden.c_str(), 1, "" },
        { shown.c_str(), 0, "" }, // one range shown: the file is read as it stands
    };
    // With no parport tree the lookup of 0x3BC finds nothing, which leaves direct I/O as the only
    // way and the listing as the only say in it.
    parport_proc_root = "/nonexistent";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(std::string(c.ioports) + (c.force ? " --force-port" : ""));
        std::string want = c.why;
        // The index is tied to the order of the table: a row put in above the hidden listing has
        // to move this number too.
        if (i == 2)
            want = "Can't write port 0x3BC by direct I/O: " + hidden +
                   " shows every range as 0000-0000 to a process without CAP_SYS_ADMIN, so nothing tells whether "
                   "another driver owns the address; run as root, or give --force-port to write there all the same";
        ioports_path = c.ioports;
        fake_ppdev_n = -1;
        // Direct I/O would succeed if asked, so a refusal can come only from the check of the
        // owner.
        fake_dio_ok = 1;
        fake_dio_asked = 0;
        fake_last_out[0] = '\0';
        char why[512] = "";
        int ok = open_port(0x3BC, nullptr, c.force, 0, why, sizeof why);
        EXPECT_EQ(ok, want.empty() ? 1 : 0);
        EXPECT_EQ(std::string(ok ? "" : why), want);
        // Asking for access must itself wait for the check: a refused case leaves the count at 0,
        // not merely the port closed.
        EXPECT_EQ(fake_dio_asked, ok);
        port_close(why, sizeof why);
    }
    parport_proc_root = "/proc/sys/dev/parport";
    ioports_path = "/proc/ioports";
}

// A listener reads the status register: direct I/O asks for it with the data
// register, a sender for the data register alone.
TEST(PortOpen, ListeningAsksForTheStatusRegisterToo)
{
    parport_proc_root = "/nonexistent";
    std::string ioports = make_tmpdir() + "/ioports";
    put(ioports, ioports_text);
    ioports_path = ioports.c_str();
    fake_ppdev_n = -1;
    fake_dio_ok = 1;
    // The listener goes first, so a request for two registers that lingered after the close would
    // show up in the sender's count.
    for (int on : { 1, 0 }) {
        fake_dio_asked = 0;
        fake_dio_count = 0;
        char why[512];
        EXPECT_EQ(open_port(0x3BC, nullptr, 0, on, why, sizeof why), 1) << why;
        EXPECT_EQ(fake_dio_asked, 1);
        EXPECT_EQ(fake_dio_count, on ? 2 : 1);
        port_close(why, sizeof why);
    }
    parport_proc_root = "/proc/sys/dev/parport";
    ioports_path = "/proc/ioports";
}

TEST(PortOpen, TraceTouchesNoHardware)
{
    parport_proc_root = "/nonexistent";
    // Earlier tests in the same process may have left their marks in the fakes, so these are
    // cleared to make the checks for "not asked" mean something.
    fake_ppdev_n = -1;
    fake_dio_asked = 0;
    fake_last_out[0] = '\0';
    std::string file = make_tmpdir() + "/t.vcd";
    char why[256];
    ASSERT_EQ(open_port(0x378, file.c_str(), 0, 0, why, sizeof why), 1);
    // Zero is written because an unwritten register reads as 0xFF, so reading 0x00 back proves
    // that the write was kept.
    outportb(0x378, 0x00);
    EXPECT_EQ(inportb(0x378), 0x00) << "the recording stand-in reads back";
    EXPECT_EQ(port_close(why, sizeof why), 1);
    EXPECT_EQ(fake_ppdev_n, -1);
    EXPECT_EQ(fake_dio_asked, 0);
    EXPECT_STREQ(fake_last_out, "");
    // The dump is read after port_close(), when its text is sure to have reached the file.
    EXPECT_NE(slurp(file).find("pulvane trace of I/O port 0x378"), std::string::npos);
    parport_proc_root = "/proc/sys/dev/parport";
}
