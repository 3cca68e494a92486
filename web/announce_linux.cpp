// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/announce.h"

#include "sender/console.h"
#include "web/admit.h"
#include "web/qr.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <event2/event.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The addresses said (IPv4, the LAN's), so that one that appears later (a
// network up after the start) is said once, and the address the QR codes
// give: the LAN's first, else this machine's own.
static struct {
    unsigned port;
    char token[WEB_TOKEN_LEN + 1];
    struct in_addr said[32];
    int nsaid;
    char phone_url[200];
    int phone_is_lan;
    int netlink_fd;
    struct event *netlink;
} ann;

// A line of an address, written in one piece (the server's thread may write
// it while the line's prints frames).
static void say_url(const char *url)
{
    char line[256];
    int n = snprintf(line, sizeof line, "Front panel: %s\n", url);
    if (n > 0 && (size_t)n < sizeof line)
        (void)!write(1, line, (size_t)n);
}

// The QR code of the address a phone is to open, under its line: for a
// person at a terminal only.
static void draw_qr(void)
{
    static char blocks[WEB_QR_TEXT_MAX];
    if (!console_err_is_terminal())
        return;
    size_t n = web_qr_blocks(ann.phone_url, blocks, sizeof blocks);
    if (n)
        (void)!write(2, blocks, n);
}

// A LAN address of this machine's (IPv4): its line, the first time it is
// seen; the first of them is the QR codes'.
static void lan_address(const struct in_addr *in)
{
    char text[INET_ADDRSTRLEN];
    if (ntohl(in->s_addr) >> 24 == 127 || !inet_ntop(AF_INET, in, text, sizeof text))
        return;
    for (int i = 0; i < ann.nsaid; i++)
        if (ann.said[i].s_addr == in->s_addr)
            return;
    if (ann.nsaid < (int)(sizeof ann.said / sizeof ann.said[0]))
        ann.said[ann.nsaid++] = *in;
    char url[200];
    snprintf(url, sizeof url, "http://%s:%u/?token=%s", text, ann.port, ann.token);
    say_url(url);
    if (!ann.phone_is_lan) {
        snprintf(ann.phone_url, sizeof ann.phone_url, "%s", url);
        ann.phone_is_lan = 1;
        draw_qr();
    }
}

// Where the machine's mDNS responder runs (avahi-daemon, as Raspberry Pi OS
// has it), its name on the LAN: HOSTNAME.local, into name.
static int local_name(char *name, size_t len)
{
    char host[65] = "";
    if (access("/run/avahi-daemon/socket", F_OK) != 0 || gethostname(host, sizeof host - 1) != 0)
        return 0;
    size_t n = strcspn(host, ".");
    if (n == 0)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (!((host[i] >= 'a' && host[i] <= 'z') || (host[i] >= 'A' && host[i] <= 'Z') ||
              (host[i] >= '0' && host[i] <= '9') || host[i] == '-'))
            return 0;
    return snprintf(name, len, "%.*s.local", (int)n, host) < (int)len;
}

// The addresses a page can be reached at, for the lines that give them: the
// LAN's first, the machine's mDNS name, then its own (loopback).
static void say_addresses(const char *bound, int family, unsigned port)
{
    char url[200];
    ann.port = port;
    console_error(); // what was printed before goes first
    if (bound[0]) {
        snprintf(url, sizeof url, family == AF_INET6 ? "http://[%s]:%u/?token=%s" : "http://%s:%u/?token=%s", bound,
                 port, ann.token);
        say_url(url);
        snprintf(ann.phone_url, sizeof ann.phone_url, "%s", url);
        draw_qr();
        return;
    }
    struct ifaddrs *all;
    if (getifaddrs(&all) == 0) {
        for (struct ifaddrs *a = all; a; a = a->ifa_next)
            if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
                lan_address(&((const struct sockaddr_in *)a->ifa_addr)->sin_addr);
        freeifaddrs(all);
    }
    char name[80];
    if (local_name(name, sizeof name)) {
        snprintf(url, sizeof url, "http://%s:%u/?token=%s", name, port, ann.token);
        say_url(url);
    }
    // This machine's own.
    snprintf(url, sizeof url, "http://127.0.0.1:%u/?token=%s", port, ann.token);
    say_url(url);
    if (!ann.phone_is_lan) {
        snprintf(ann.phone_url, sizeof ann.phone_url, "%s", url);
        draw_qr();
    }
}

// An address that appears while the panel runs (RTM_NEWADDR): said as the
// first ones were, so that a phone can reach a machine whose network came
// up after the panel.
static void on_netlink(evutil_socket_t fd, short, void *)
{
    static char buf[16384];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return;
        size_t left = (size_t)n;
        for (struct nlmsghdr *m = (struct nlmsghdr *)buf; NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_type != RTM_NEWADDR)
                continue;
            const struct ifaddrmsg *ifa = (const struct ifaddrmsg *)NLMSG_DATA(m);
            if (ifa->ifa_family != AF_INET)
                continue;
            const struct in_addr *local = nullptr, *address = nullptr;
            int len = (int)IFA_PAYLOAD(m);
            for (struct rtattr *a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len))
                if (RTA_PAYLOAD(a) >= sizeof(struct in_addr)) {
                    if (a->rta_type == IFA_LOCAL)
                        local = (const struct in_addr *)RTA_DATA(a);
                    else if (a->rta_type == IFA_ADDRESS)
                        address = (const struct in_addr *)RTA_DATA(a);
                }
            if (local || address) {
                struct in_addr in;
                memcpy(&in, local ? local : address, sizeof in);
                lan_address(&in);
            }
        }
    }
}

// Listens for addresses that appear (on every address only): -1 where the
// kernel gives no such socket, and then only the first addresses are said.
static int watch_addresses(void)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    struct sockaddr_nl nl = {};
    nl.nl_family = AF_NETLINK;
    nl.nl_groups = RTMGRP_IPV4_IFADDR;
    if (fd >= 0 && bind(fd, (struct sockaddr *)&nl, sizeof nl) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void announce_start(struct event_base *base, const char *bound, int family, unsigned port, const char *token)
{
    snprintf(ann.token, sizeof ann.token, "%s", token);
    // (opened before the addresses are read, so that none is missed between)
    ann.netlink_fd = bound[0] ? -1 : watch_addresses();
    ann.netlink = ann.netlink_fd >= 0 ? event_new(base, ann.netlink_fd, EV_READ | EV_PERSIST, on_netlink, nullptr) : nullptr;
    if (ann.netlink)
        event_add(ann.netlink, nullptr);
    say_addresses(bound, family, port);
}

void announce_stop(void)
{
    if (ann.netlink)
        event_free(ann.netlink);
    if (ann.netlink_fd >= 0)
        close(ann.netlink_fd);
    memset(&ann, 0, sizeof ann);
    ann.netlink_fd = -1;
}

const char *announce_phone_url(void)
{
    return ann.phone_url;
}
