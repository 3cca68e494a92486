// SPDX-License-Identifier: GPL-2.0-or-later
// An FT232H for the test VM, played on the kernel's own USB stack: the user
// side of a FunctionFS function in a configfs gadget (0403:6014, bcdDevice
// 0x0900) bound to dummy_hcd's UDC, which its host side enumerates and
// ftdi_sio takes as an FT232H. It answers the vendor requests (ftdi_sio's at
// probe, pulvane's), and its MPSSE parses every bulk write, clocks each data
// command's bits at the rate set, and answers a read of the pins once they
// are out, on CLOCK_MONOTONIC. Every request and data command is printed on
// the console for the host ("@@ ftdi ...").
// Runs only in the test VM (where /pulvane-test-vm is).
// usage: ft232h_gadget FFS_DIR
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

static int ep0, ep_in, ep_out;

static uint64_t now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000;
}

static void sleep_until_us(uint64_t t)
{
    struct timespec ts = { (time_t)(t / 1000000u), (long)(t % 1000000u) * 1000 };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

static const struct {
    struct usb_functionfs_descs_head_v2 header;
    __le32 fs_count, hs_count;
    struct {
        struct usb_interface_descriptor intf;
        struct usb_endpoint_descriptor_no_audio in, out;
    } __attribute__((packed)) fs, hs;
} __attribute__((packed)) descriptors = {
    { FUNCTIONFS_DESCRIPTORS_MAGIC_V2, sizeof descriptors,
      FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP },
    3, 3,
    { { USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, 0xFF, 0xFF, 0xFF, 1 },
      { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, 64, 0 },
      { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, 64, 0 } },
    { { USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, 0xFF, 0xFF, 0xFF, 1 },
      { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, 512, 0 },
      { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, 512, 0 } },
};

static const struct {
    struct usb_functionfs_strings_head header;
    struct {
        __le16 code;
        char str[16];
    } __attribute__((packed)) lang;
} __attribute__((packed)) strings = {
    { FUNCTIONFS_STRINGS_MAGIC, sizeof strings, 1, 1 },
    { 0x0409, "Single RS232-HS" },
};

// The engine: what the chip was set to, and where its data pin is.
static bool mpsse, div5 = true;
static unsigned divisor;
static int level = 1;
static uint64_t busy_until;

static void answer(const uint8_t *bytes, size_t n)
{
    uint8_t packet[64] = { 0x32, 0x60 };
    memcpy(packet + 2, bytes, n);
    sleep_until_us(busy_until);
    if (write(ep_in, packet, n + 2) < 0)
        printf("@@ ftdi answer failed: %s\n", strerror(errno));
}

static void engine(const uint8_t *b, size_t len, int writes)
{
    uint64_t now = now_us();
    if (busy_until < now)
        busy_until = now;
    for (size_t i = 0; i < len;) {
        uint8_t op = b[i];
        if (op == 0x11 && i + 3 <= len) {
            size_t n = (size_t)(b[i + 1] | b[i + 2] << 8) + 1;
            if (i + 3 + n > len)
                n = len - i - 3;
            unsigned hz = (div5 ? 12000000u : 60000000u) / ((1 + divisor) * 2);
            printf("@@ ftdi data %d %zu %u ", writes, n, hz);
            for (size_t j = 0; j < n; j++)
                printf("%02X", b[i + 3 + j]);
            printf("\n");
            busy_until += (uint64_t)n * 8 * 1000000u / hz;
            level = b[i + 3 + n - 1] & 1;
            i += 3 + n;
        } else if (op == 0x86 && i + 3 <= len) {
            divisor = (unsigned)(b[i + 1] | b[i + 2] << 8);
            i += 3;
        } else if ((op == 0x80 || op == 0x9E) && i + 3 <= len) {
            if (op == 0x80)
                level = b[i + 1] >> 1 & 1;
            printf("@@ ftdi pins %02X %02X %02X\n", op, b[i + 1], b[i + 2]);
            i += 3;
        } else if (op == 0x81) {
            uint8_t pins = (uint8_t)(level << 1);
            answer(&pins, 1);
            i++;
        } else if (op == 0x8A || op == 0x8B || op == 0x97 || op == 0x8D || op == 0x85 || op == 0x87) {
            if (op == 0x8A || op == 0x8B)
                div5 = op == 0x8B;
            i++;
        } else {
            uint8_t bad[2] = { 0xFA, op };
            answer(bad, 2);
            i++;
        }
    }
    fflush(stdout);
}

static void *bulk(void *)
{
    static uint8_t buf[512];
    for (int writes = 0;; writes++) {
        ssize_t n = read(ep_out, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == ESHUTDOWN || errno == EAGAIN)) {
            usleep(1000);
            continue;
        }
        if (n < 0)
            return nullptr;
        if (mpsse)
            engine(buf, (size_t)n, writes);
    }
}

int main(int argc, char **argv)
{
    if (access("/pulvane-test-vm", F_OK) != 0 || argc != 2) {
        fprintf(stderr, "ft232h_gadget: only inside the test VM\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char path[256];
    snprintf(path, sizeof path, "%s/ep0", argv[1]);
    ep0 = open(path, O_RDWR);
    if (ep0 < 0 || write(ep0, &descriptors, sizeof descriptors) < 0 || write(ep0, &strings, sizeof strings) < 0) {
        printf("@@ ftdi ep0: %s\n", strerror(errno));
        return 1;
    }
    snprintf(path, sizeof path, "%s/ep1", argv[1]);
    ep_in = open(path, O_RDWR);
    snprintf(path, sizeof path, "%s/ep2", argv[1]);
    ep_out = open(path, O_RDWR);
    if (ep_in < 0 || ep_out < 0) {
        printf("@@ ftdi endpoints: %s\n", strerror(errno));
        return 1;
    }
    printf("@@ ftdi ready\n");
    pthread_t t;
    pthread_create(&t, nullptr, bulk, nullptr);
    for (;;) {
        struct usb_functionfs_event e;
        ssize_t n = read(ep0, &e, sizeof e);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < (ssize_t)sizeof e)
            break;
        if (e.type != FUNCTIONFS_SETUP)
            continue;
        const struct usb_ctrlrequest &r = e.u.setup;
        uint16_t value = r.wValue, length = r.wLength;
        printf("@@ ftdi vendor %02X %04X\n", r.bRequest, value);
        if (r.bRequest == 0x0B)
            mpsse = (value >> 8) == 0x02, div5 = true;
        if (r.bRequestType & USB_DIR_IN) {
            uint8_t data[64] = {};
            if (r.bRequest == 0x0A)
                data[0] = 16; // the latency timer
            else if (r.bRequest == 0x05)
                data[0] = 0x32, data[1] = 0x60; // the modem status
            (void)!write(ep0, data, length < sizeof data ? length : sizeof data);
        } else {
            uint8_t data[64];
            (void)!read(ep0, data, length < sizeof data ? length : 0);
        }
    }
    return 0;
}
