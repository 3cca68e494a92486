// SPDX-License-Identifier: GPL-2.0-or-later
// The front panel (--serve) through the built binary and its HTTP server on
// loopback: who is let in, the refusals, a listing sent and stopped from the
// page, a second job while one runs, and the keyboard panel. Every run
// records to a trace; none reaches a real port.
#include "tests/run_pulvane.h"
#include "tests/tmpdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <dirent.h>
#include <grp.h>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <thread>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// A panel being served: its process, its address and token, and when its
// address was read (the line was set idle 100 ms or more before).
struct served {
    int pid = -1, out_fd = -1;
    int port = 0;
    std::string token, out;
    uint64_t address_read_ns = 0;
};

static served serve(const std::string &trace, std::vector<std::string> args = {})
{
    served s;
    args.insert(args.begin(), "--serve=127.0.0.1:0");
    s.pid = start_pulvane(trace, args, &s.out_fd);
    const std::regex address("Front panel: http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})\n");
    std::smatch m;
    for (uint64_t until = now_ns() + 20000000000u; now_ns() < until && !std::regex_search(s.out, m, address);) {
        struct pollfd p = { s.out_fd, POLLIN, 0 };
        char buf[4096];
        ssize_t n = poll(&p, 1, 100) > 0 ? read(s.out_fd, buf, sizeof buf) : 0;
        if (n > 0)
            s.out.append(buf, (size_t)n);
        else if (n < 0 || (p.revents & POLLHUP))
            break;
    }
    s.address_read_ns = now_ns();
    if (std::regex_search(s.out, m, address)) {
        s.port = std::stoi(m[1].str());
        s.token = m[2].str();
    }
    return s;
}

// Ends the panel as a stop signal does; its exit status, its output in s->out.
static int end(served *s)
{
    kill(s->pid, SIGTERM);
    std::string rest;
    int status = finish_pulvane(s->pid, s->out_fd, &rest);
    s->out += rest;
    return status;
}

// A connection to the panel, or -1.
static int connect_to(const served &s)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)s.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// One request, raw, on a connection of its own; the whole answer.
static std::string http(const served &s, const std::string &request)
{
    int fd = connect_to(s);
    std::string answer;
    if (fd >= 0) {
        for (size_t at = 0; at < request.size();) {
            // A server that answers before the body is all in (413) closes.
            ssize_t n = send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += (size_t)n;
        }
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            answer.append(buf, (size_t)n);
        close(fd);
    }
    return answer;
}

// What a connection has been sent so far, waiting up to ms for more.
static std::string read_some(int fd, int ms)
{
    std::string got;
    char buf[65536];
    struct pollfd p = { fd, POLLIN, 0 };
    for (ssize_t n; poll(&p, 1, ms) > 0 && (n = read(fd, buf, sizeof buf)) > 0; ms = 50)
        got.append(buf, (size_t)n);
    return got;
}

static std::string host(const served &s)
{
    return "127.0.0.1:" + std::to_string(s.port);
}

// A POST as the page makes it: the token in its header, its own origin.
static std::string post(const served &s, const std::string &path, const std::string &body,
                        const std::string &headers = "")
{
    return http(s, "POST " + path + " HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " +
                       s.token + "\r\nOrigin: http://" + host(s) + "\r\n" + headers +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

static std::string get(const served &s, const std::string &path, const std::string &headers = "")
{
    return http(s, "GET " + path + " HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n" + headers + "\r\n");
}

static int status_of(const std::string &answer)
{
    int status = 0;
    return sscanf(answer.c_str(), "HTTP/1.1 %d", &status) == 1 ? status : 0;
}

static std::string body_of(const std::string &answer)
{
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// A page that follows the panel: the connection of its state, after the
// first one came.
static int follow(const served &s, std::string *got)
{
    int fd = connect_to(s);
    if (fd >= 0) {
        std::string req = "GET /api/events?token=" + s.token + " HTTP/1.1\r\nHost: " + host(s) + "\r\n\r\n";
        if (write(fd, req.data(), req.size()) == (ssize_t)req.size()) {
            char buf[65536];
            for (uint64_t until = now_ns() + 5000000000u; now_ns() < until && got->find("}\n\n") == std::string::npos;) {
                struct pollfd p = { fd, POLLIN, 0 };
                ssize_t n = poll(&p, 1, 100) > 0 ? read(fd, buf, sizeof buf) : 0;
                if (n < 0)
                    break;
                got->append(buf, (size_t)(n > 0 ? n : 0));
            }
        }
    }
    return fd;
}

// The first state the panel sends a page that follows it.
static std::string state(const served &s)
{
    std::string got;
    int fd = follow(s, &got);
    if (fd >= 0)
        close(fd);
    size_t at = got.find("data: ");
    return at == std::string::npos ? "" : got.substr(at + 6, got.find("}\n\n", at) - at - 5);
}

static long field(const std::string &json, const std::string &name)
{
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + name + "\":([0-9]+)")) ? std::stol(m[1].str()) : -1;
}

// Waits until the state says done() (up to 60 s); returns the last state.
static std::string wait_for(const served &s, const std::function<bool(const std::string &)> &done)
{
    std::string st;
    for (uint64_t until = now_ns() + 60000000000u; now_ns() < until; usleep(20000))
        if (done(st = state(s)))
            break;
    return st;
}

// The frames on the trace's line: each word in hexadecimal ("BF41"), and in
// *starts the time of its first edge (us). A frame that a loaded machine made
// late is read from its report line in out (words_sent); every frame must be
// whole.
static std::vector<std::string> words_on(const std::string &trace, const std::string &out,
                                         std::vector<uint64_t> *starts = nullptr)
{
    std::vector<uint64_t> edges = line_edges(read_vcd(trace));
    EXPECT_EQ(edges.size() % 36, 0u) << "a frame cut short";
    std::vector<uint32_t> sent = words_sent(trace, out);
    std::vector<std::string> words;
    for (size_t f = 0; f + 36 <= edges.size(); f += 36) {
        char w[8];
        snprintf(w, sizeof w, "%04X", (unsigned)sent[f / 36]);
        words.push_back(w);
        if (starts)
            starts->push_back(edges[f]);
    }
    return words;
}

TEST(Serve, WhoIsLetInAndWhatIsRefused)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_EQ(s.token.size(), 32u) << s.out;
    // The first visit with the token gets the cookie: this panel's own name
    // (its port), and a value made from the token, not the token.
    std::string first = get(s, "/?token=" + s.token);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m,
                                  std::regex("\r\nSet-Cookie: (pulvane-" + std::to_string(s.port) +
                                             ")=([0-9a-f]{32}); HttpOnly; SameSite=Strict; Path=/\r\n")))
        << first.substr(0, 500);
    EXPECT_NE(m[2].str(), s.token);
    const std::string cookie = "Cookie: " + m[1].str() + "=" + m[2].str() + "\r\n",
                      token_cookie = "Cookie: pulvane-" + std::to_string(s.port) + "=" + s.token + "\r\n";
    const std::string wrong = std::string(31, '0') + "1";
    const struct {
        const char *name;
        std::string request;
        int status;
        const char *body; // the answer's whole body, or null for any
    } cases[] = {
        { "the page without the token", "GET / HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n\r\n", 403, R"({"ok":0})" },
        { "the page with a wrong token",
          "GET /?token=" + wrong + " HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n\r\n", 403, R"({"ok":0})" },
        { "the state without the token",
          "GET /api/events HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n\r\n", 403, R"({"ok":0})" },
        { "the page by its cookie", "GET / HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n" + cookie + "\r\n",
          200, nullptr },
        { "the token as the cookie",
          "GET / HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n" + token_cookie + "\r\n", 403, R"({"ok":0})" },
        { "a page there is not", "GET /etc/passwd HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n" + cookie +
                                     "\r\n",
          404, R"({"ok":0,"error":"There is no such page on this panel"})" },
        { "a POST with the cookie alone",
          "POST /api/stop HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n" + cookie +
              "Origin: http://" + host(s) + "\r\nContent-Length: 0\r\n\r\n",
          403, R"({"ok":0})" },
        { "a POST from a foreign page",
          "POST /api/stop HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " + s.token +
              "\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
          403, R"({"ok":0})" },
        { "a POST with no origin",
          "POST /api/stop HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " + s.token +
              "\r\nContent-Length: 0\r\n\r\n",
          403, R"({"ok":0})" },
        { "a stop with nothing running",
          "POST /api/stop HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " + s.token +
              "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 0\r\n\r\n",
          200, "{\"ok\":0}" },
        { "a key's change that is no JSON",
          "POST /api/key HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " + s.token +
              "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 9\r\n\r\n{\"code\":}",
          400, R"({"ok":0,"error":"code is not the name of a key"})" },
        { "an encoding there is not",
          "POST /api/send?encoding=ebcdic HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " +
              s.token + "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 1\r\n\r\nA",
          400, R"({"ok":0,"error":"Encoding is UTF-8, Shift_JIS or raw"})" },
        { "a body over 1 MiB",
          "POST /api/send HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " + s.token +
              "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 1048577\r\n\r\n" + std::string(1048577, 'A'),
          413, R"({"ok":0,"error":"A listing is 1 MiB at most"})" },
        { "a body of no length",
          "POST /api/send HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " + s.token +
              "\r\nOrigin: http://" + host(s) + "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nA\r\n0\r\n\r\n",
          411, R"j({"ok":0,"error":"A request's body needs its length (Content-Length)"})j" },
        { "a method of no route", "DELETE / HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n\r\n", 405,
          R"({"ok":0,"error":"This panel answers GET and POST only"})" },
        { "a head past 16 KiB",
          "GET / HTTP/1.1\r\nHost: " + host(s) + "\r\nX-Pad: " + std::string(16384, 'a') + "\r\n\r\n", 431,
          R"({"ok":0,"error":"A request's head is 16 KiB at most"})" },
        { "a request that is none", "HELLO\r\n\r\n", 400, R"({"ok":0,"error":"This panel cannot read that request"})" },
        { "a pause past its bound",
          "POST /api/send?pause=0 HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " +
              s.token + "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 1\r\n\r\nA",
          400, R"({"ok":0,"error":"Pause is 1 to 10000 ms"})" },
        { "a resume with nothing kept",
          "POST /api/resume?from=2 HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " +
              s.token + "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 0\r\n\r\n",
          400, R"({"ok":0,"error":"There is no listing to resume: send one first"})" },
        { "a resume from no line",
          "POST /api/resume?from=0 HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " +
              s.token + "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 0\r\n\r\n",
          400, R"({"ok":0,"error":"The line to resume from is 1 to 1000000"})" },
        { "the kept listing without the token",
          "GET /api/listing HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\n\r\n", 403, R"({"ok":0})" },
        { "an empty listing to send",
          "POST /api/send?encoding=raw HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " +
              s.token + "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 0\r\n\r\n",
          400, R"({"ok":0,"error":"There is nothing to send: the listing is empty"})" },
        // A listing of exactly 1 MiB, and one byte less, is taken.
        { "a listing of 1 MiB",
          "POST /api/check?encoding=raw HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " +
              s.token + "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 1048576\r\n\r\n" +
              std::string(1048576, 'A'),
          200, nullptr },
        { "a listing of 1 MiB less a byte",
          "POST /api/check?encoding=raw HTTP/1.1\r\nHost: " + host(s) + "\r\nConnection: close\r\nX-Pulvane-Token: " +
              s.token + "\r\nOrigin: http://" + host(s) + "\r\nContent-Length: 1048575\r\n\r\n" +
              std::string(1048575, 'A'),
          200, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string a = http(s, c.request);
        EXPECT_EQ(status_of(a), c.status) << a.substr(0, 300);
        // The page refused is a page of words on where its address is, with
        // no token in it; any other refusal says nothing.
        bool page = c.status == 403 && (c.request.rfind("GET / ", 0) == 0 || c.request.rfind("GET /?", 0) == 0);
        if (page) {
            EXPECT_NE(body_of(a).find("journalctl -u pulvane-serve | grep 'Front panel'"), std::string::npos) << a;
            EXPECT_EQ(body_of(a).find(s.token), std::string::npos);
        } else if (c.body) {
            EXPECT_EQ(body_of(a), c.body);
        }
    }
    // The first visit with the token gets the cookie, which scripts cannot
    // read and no other site's request carries; the page is all there is.
    std::string a = get(s, "/?token=" + s.token);
    EXPECT_EQ(status_of(a), 200);
    EXPECT_NE(a.find("Set-Cookie: " + cookie.substr(8, cookie.size() - 10) + "; HttpOnly; SameSite=Strict; Path=/\r\n"),
              std::string::npos)
        << a.substr(0, 500);
    EXPECT_EQ(body_of(a).compare(0, 15, "<!DOCTYPE html>"), 0);
    EXPECT_LT(body_of(a).size(), 100000u);
    EXPECT_EQ(a.find("http://", a.find("\r\n\r\n")) == std::string::npos ||
                  a.find("https://", a.find("\r\n\r\n")) == std::string::npos,
              true)
        << "the page fetches nothing from elsewhere";
    EXPECT_EQ(get(s, "/", cookie).find("Set-Cookie"), std::string::npos);
    // A refused run sent nothing: the line is idle, and ends idle.
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    EXPECT_TRUE(words_on(dir + "/t.vcd", "").empty());
    vcd t = read_vcd(dir + "/t.vcd");
    ASSERT_FALSE(t.steps.empty());
    EXPECT_EQ(t.steps.back().second, 0x01);
}

// The words of a listing's keys, as -f sends them.
static std::vector<std::string> words_of(const std::string &ascii)
{
    std::vector<std::string> words;
    for (char c : ascii) {
        char w[8];
        snprintf(w, sizeof w, "BF%02X", (unsigned)(uint8_t)c);
        words.push_back(w);
    }
    return words;
}

// A listing checked, sent, refused a second time while it runs, stopped
// after its third line, and the rest sent from there: the line carries
// exactly the keys sent, and is left idle.
TEST(Serve, AListingCheckedSentStoppedAndResumed)
{
    std::string dir = make_tmpdir();
    // A frame the machine made late is read by its report (words_on): the
    // keys and their order are what counts here.
    [&]() {
        served s = serve(dir + "/t.vcd");
        EXPECT_FALSE(s.token.empty()) << s.out;
        if (s.token.empty())
            return;
        // Check names the character with no X1 key by line and column.
        std::string a = post(s, "/api/check?encoding=utf-8&name=prog.bas", "10 PRINT \"\xef\xbd\xb1\"\n20 PRINT \"\xe6\xbc\xa2\"\n");
        EXPECT_EQ(status_of(a), 200);
        EXPECT_EQ(body_of(a), "{\"ok\":0,\"lines\":\"\\\"prog.bas\\\":2:11: U+6F22 has no X1 code\\u000a\\\"prog.bas\\\": 1 "
                              "character with no X1 key; nothing was sent\\u000a\"}");
        // Forty lines of eight keys: 110 REM and its RETURN to 500 REM.
        std::string listing, all;
        for (int line = 110; line <= 500; line += 10) {
            listing += std::to_string(line) + " REM\n";
            all += std::to_string(line) + " REM\r";
        }
        a = post(s, "/api/check?encoding=raw", listing);
        EXPECT_EQ(body_of(a), "{\"ok\":1,\"lines\":\"listing: 320 keys on 40 lines, 0:41 to send\\u000a\"}") << a;

        a = post(s, "/api/send?encoding=raw&pause=5&name=prog.bas", listing);
        EXPECT_EQ(status_of(a), 202) << a;
        // One listing at a time on the line: another, and a key, are refused
        // in words for the page.
        a = post(s, "/api/send?encoding=raw", "10 REM\n");
        EXPECT_EQ(status_of(a), 409);
        EXPECT_EQ(body_of(a), R"({"ok":0,"error":"A listing is on the line: wait for its end, or stop it"})");
        a = post(s, "/api/key", "{\"code\":\"KeyA\",\"down\":true}");
        EXPECT_EQ(status_of(a), 409);
        EXPECT_EQ(body_of(a),
                  R"x({"ok":0,"error":"A listing has the line: the key was not sent (keys go out again once it ends)"})x");
        // A check is taken, and answered once the listing is over; a second
        // one meanwhile is refused.
        std::string checked;
        uint64_t checked_ns = 0;
        std::thread checker([&] {
            checked = post(s, "/api/check?encoding=raw&name=other.bas", "10 REM\n");
            checked_ns = now_ns();
        });
        std::string st = wait_for(s, [](const std::string &j) { return field(j, "checking") == 1; });
        a = post(s, "/api/check?encoding=raw", "20 REM\n");
        EXPECT_EQ(status_of(a), 409) << a;
        EXPECT_EQ(body_of(a), R"({"ok":0,"error":"A check is running already: wait for its answer"})");

        st = wait_for(s, [](const std::string &j) { return field(j, "line") >= 3; });
        EXPECT_EQ(field(st, "running"), 1) << st;
        EXPECT_EQ(field(st, "total"), 320) << st;
        EXPECT_EQ(field(st, "lines"), 40) << st;
        EXPECT_NE(st.find(R"("listing":{"id":1,"bytes":320,"encoding":"raw","pause":5,"release":0,"name":"\"prog.bas\""})"),
                  std::string::npos)
            << st;
        EXPECT_TRUE(checked.empty()) << "a check answered while a listing was on the line: " << checked;
        EXPECT_EQ(body_of(post(s, "/api/stop", "")), "{\"ok\":1}");
        uint64_t stopped_ns = now_ns();
        st = wait_for(s, [](const std::string &j) { return field(j, "running") == 0; });
        checker.join();
        EXPECT_GE(checked_ns, stopped_ns);
        EXPECT_EQ(body_of(checked), R"({"ok":1,"lines":"\"other.bas\": 7 keys on 1 line, 0:01 to send\u000a"})");
        long sent = field(st, "sent"), resume = field(st, "resume");
        EXPECT_GE(sent, 16) << st;
        EXPECT_LT(sent, 320) << st;
        if (sent < 16 || sent >= 320) {
            end(&s);
            return;
        }
        // The resume line is the one the stop cut, or the next after a RETURN.
        EXPECT_EQ(resume, sent / 8 + 1) << st;
        const std::string resumes = "resume with --from-line=" + std::to_string(resume);
        EXPECT_NE(st.find(resumes), std::string::npos) << st;
        // The listing the server keeps is a page's that loads later, and
        // the one Resume sends, whatever was checked since.
        a = get(s, "/api/listing?token=" + s.token);
        EXPECT_EQ(status_of(a), 200);
        EXPECT_EQ(body_of(a), listing);

        a = post(s, "/api/resume?from=" + std::to_string(resume), "");
        EXPECT_EQ(status_of(a), 202) << a;
        // (until it has been taken and run: the last listing's count stands
        // meanwhile)
        st = wait_for(s, [sent](const std::string &j) {
            return field(j, "running") == 0 && field(j, "waiting") == 0 && field(j, "sent") != sent;
        });
        EXPECT_EQ(field(st, "sent"), 320 - (resume - 1) * 8) << st;
        EXPECT_EQ(field(st, "resume"), 0) << st;

        EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
        // Every report line went to standard output too, for the journal.
        EXPECT_NE(s.out.find("Stopped "), std::string::npos) << s.out;
        EXPECT_NE(s.out.find(resumes), std::string::npos) << s.out;
        std::string want = all.substr(0, (size_t)sent) + all.substr((size_t)(resume - 1) * 8);
        EXPECT_EQ(words_on(dir + "/t.vcd", s.out), words_of(want));
        vcd t = read_vcd(dir + "/t.vcd");
        EXPECT_FALSE(t.steps.empty());
        EXPECT_TRUE(!t.steps.empty() && t.steps.back().second == 0x01) << "the line is left idle";
    }();
}

// Shift held, A pressed and let go, Shift let go, B pressed and the panel
// left: the words a real keyboard's session sends for the same events
// (--evdev), each frame's first edge a few milliseconds after its request;
// and a key held as the last page goes is let go.
TEST(Serve, TheKeyboardPanelSendsWhatARealKeyboardSends)
{
    std::string dir = make_tmpdir();
    uint64_t worst_ns = 0;
    bool in_bounds = in_bounds_on_some_attempt([&]() {
        served s = serve(dir + "/t.vcd");
        EXPECT_FALSE(s.token.empty()) << s.out;
        const char *changes[] = { "{\"code\":\"ShiftLeft\",\"down\":true}", "{\"code\":\"KeyA\",\"down\":true}",
                                  "{\"code\":\"KeyA\",\"down\":false}", "{\"code\":\"ShiftLeft\",\"down\":false}",
                                  "{\"code\":\"KeyB\",\"down\":true}", "{\"gone\":true}" };
        std::vector<uint64_t> asked;
        for (const char *c : changes) {
            usleep(150000);
            asked.push_back(now_ns());
            EXPECT_EQ(body_of(post(s, "/api/key", c)), "{\"ok\":1}") << c;
        }
        // A page follows while C is held, and goes: the last page gone lets
        // every key up.
        std::string first;
        int page = follow(s, &first);
        EXPECT_NE(first.find("data: {"), std::string::npos);
        EXPECT_EQ(body_of(post(s, "/api/key", "{\"code\":\"KeyC\",\"down\":true}")), "{\"ok\":1}");
        usleep(150000);
        if (page >= 0)
            close(page);
        usleep(300000);
        uint64_t ended_ns = now_ns();
        EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
        std::vector<uint64_t> starts;
        std::vector<std::string> got = words_on(dir + "/t.vcd", s.out, &starts);
        // Shift going up after A sends nothing; the page losing the focus
        // lets B go up.
        const std::vector<std::string> want = { "BD41", "FD00", "BF62", "FF00", "BF63", "FF00" };
        EXPECT_EQ(got, want);
        if (got.size() != want.size())
            return true; // said above; no time to measure
        // The trace counts from the line set idle, which was 100 ms or more
        // before the address was read: an upper bound of each frame's delay.
        uint64_t zero_ns = s.address_read_ns - 100000000u;
        const size_t request_of[] = { 1, 2, 4, 5 };
        worst_ns = 0;
        for (size_t k = 0; k < 4; k++) {
            uint64_t edge_ns = zero_ns + starts[k] * 1000u;
            uint64_t late = edge_ns > asked[request_of[k]] ? edge_ns - asked[request_of[k]] : 0;
            worst_ns = std::max(worst_ns, late);
        }
        // C went up with the page, not with the end of the run.
        EXPECT_LT(zero_ns + starts[5] * 1000u, ended_ns);
        return worst_ns < 30000000u;
    });
    EXPECT_TRUE(in_bounds) << "a frame's first edge came " << worst_ns / 1000 << " us after its request";
    printf("the slowest frame's first edge came at most %llu us after its request\n",
           (unsigned long long)(worst_ns / 1000));
}

// An address that cannot be served ends the run before the line is used,
// with one line that says why.
TEST(Serve, AnAddressItCannotServeOnIsOneLine)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/first.vcd");
    ASSERT_NE(s.port, 0) << s.out;
    const std::string taken = "127.0.0.1:" + std::to_string(s.port);
    const struct {
        std::string arg, line;
    } cases[] = {
        { "--serve=" + taken, "Can't serve the panel on " + taken + ": Address already in use\n" },
        { "--serve=example.org:80", "--serve=example.org:80: give a numeric address, as 192.168.1.20 or [::1]\n" },
        { "--serve=[::1:80", "--serve=[::1:80: give a numeric address, as 192.168.1.20 or [::1]\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        std::string out;
        EXPECT_EQ(run_pulvane(dir + "/t.vcd", { c.arg }, &out), 255);
        EXPECT_EQ(out, c.line);
    }
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
}

// --release gives a listing its release frames; the keyboard panel sends a
// key's release when it goes up, and no other.
TEST(Serve, ReleaseFramesAreTheListingsNotTheKeyboards)
{
    std::string dir = make_tmpdir();
    {
        served s = serve(dir + "/t.vcd", { "--release" });
        EXPECT_FALSE(s.token.empty()) << s.out;
        EXPECT_EQ(body_of(post(s, "/api/key", "{\"code\":\"KeyA\",\"down\":true}")), "{\"ok\":1}");
        EXPECT_EQ(body_of(post(s, "/api/key", "{\"code\":\"KeyA\",\"down\":false}")), "{\"ok\":1}");
        usleep(200000);
        EXPECT_EQ(status_of(post(s, "/api/send?encoding=raw&pause=1", "B")), 202);
        wait_for(s, [](const std::string &j) {
            return field(j, "running") == 0 && field(j, "waiting") == 0 && field(j, "sent") == 1;
        });
        EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
        const std::vector<std::string> want = { "BF61", "FF00", "BF42", "FF00" };
        EXPECT_EQ(words_on(dir + "/t.vcd", s.out), want);
    }
}

// The settings the page starts from are the command line's: --encoding the
// listing box's encoding, UTF-8 when none was given.
TEST(Serve, ThePageStartsFromTheCommandLinesEncoding)
{
    std::string dir = make_tmpdir();
    const struct {
        std::vector<std::string> args;
        std::string encoding;
    } cases[] = {
        { {}, "utf-8" },
        { { "--encoding=sjis" }, "shift-jis" },
        { { "--encoding=raw" }, "raw" },
        { { "--encoding=utf8" }, "utf-8" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        served s = serve(dir + "/t.vcd", c.args);
        ASSERT_FALSE(s.token.empty()) << s.out;
        std::string hello = body_of(get(s, "/api/hello?token=" + s.token));
        EXPECT_NE(hello.find("\"encoding\":\"" + c.encoding + "\"}"), std::string::npos) << hello;
        EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    }
}

// The panel's server thread adds little to what the run locks in memory: its
// stack is sized to what it uses, not the default 8 MiB locked whole.
TEST(Serve, TheServerLocksLittleMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build locks nothing (its shadow memory would be locked too)";
#endif
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    // (the thread starts once its address is out)
    usleep(300000);
    std::ifstream status("/proc/" + std::to_string(s.pid) + "/status");
    std::string line;
    long locked_kb = -1;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0)
            locked_kb = std::stol(line.substr(6));
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    if (locked_kb == 0 && geteuid() != 0)
        GTEST_SKIP() << "this user may not lock the run's memory (RLIMIT_MEMLOCK)";
    // A plain run locks about 5 MB; with an 8 MiB thread stack it was 15 MB.
    EXPECT_GT(locked_kb, 0) << "nothing locked: the frames could be paged out";
    EXPECT_LT(locked_kb, 8 * 1024);
}

// The CPUs of a Cpus_allowed_list ("0-3,6").
static std::set<int> cpu_list(const std::string &list)
{
    std::set<int> cpus;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(',', at);
        std::string part = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        int lo = 0, hi = 0;
        if (sscanf(part.c_str(), "%d-%d", &lo, &hi) == 2)
            for (int c = lo; c <= hi; c++)
                cpus.insert(c);
        else if (sscanf(part.c_str(), "%d", &lo) == 1)
            cpus.insert(lo);
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return cpus;
}

// A thread's Cpus_allowed_list, from its status file.
static std::string allowed(const std::string &status_path)
{
    std::ifstream f(status_path);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Cpus_allowed_list:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 18));
    return "";
}

// The server's thread runs on every CPU but the line's: while a frame is on
// the line, a page's requests take nothing from it.
TEST(Serve, TheServerRunsOffTheLinesCpu)
{
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2)
        GTEST_SKIP() << "one CPU: the server shares it";
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    usleep(300000);
    std::string task = "/proc/" + std::to_string(s.pid) + "/task";
    std::set<int> line = cpu_list(allowed(task + "/" + std::to_string(s.pid) + "/status")), server;
    DIR *d = opendir(task.c_str());
    for (struct dirent *e; d && (e = readdir(d)) != nullptr;) {
        std::string comm;
        std::getline(std::ifstream(task + "/" + e->d_name + "/comm"), comm);
        if (comm == "pulvane-http")
            server = cpu_list(allowed(task + "/" + e->d_name + "/status"));
    }
    if (d)
        closedir(d);
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    ASSERT_EQ(line.size(), 1u) << "the line's thread is pinned to one CPU";
    ASSERT_FALSE(server.empty()) << "no thread named pulvane-http";
    EXPECT_EQ(server.count(*line.begin()), 0u) << "the server may run on the line's CPU " << *line.begin();
}

// A process's resident memory, in kB.
static long rss_kb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Pages that follow the state and go (a phone's reloads, for a week) take
// nothing with them: the server's memory stays flat. Each such request was
// left behind once, 1.5 kB apiece.
TEST(Serve, PagesThatComeAndGoLeaveNothingBehind)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build keeps freed memory in quarantine: its memory grows whatever is freed";
#endif
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    auto come_and_go = [&](int pages) {
        for (int i = 0; i < pages; i++) {
            std::string first;
            int fd = follow(s, &first);
            ASSERT_GE(fd, 0);
            ASSERT_NE(first.find("data: {"), std::string::npos);
            close(fd);
        }
    };
    come_and_go(200); // what the allocator keeps at hand
    usleep(200000);
    long before = rss_kb(s.pid);
    come_and_go(1000);
    usleep(200000);
    long after = rss_kb(s.pid);
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    EXPECT_LT(after - before, 400) << before << " kB before, " << after << " kB after a thousand pages";
}

// No one without the token takes a place the owner needs: 40 keep-alive
// connections that each sent a refused request are closed after their 403,
// and the owner is let in while they stay open on their side.
TEST(Serve, RefusedConnectionsTakeNoPlaceOfTheOwners)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    std::vector<int> strangers;
    for (int i = 0; i < 40; i++) {
        int fd = connect_to(s);
        ASSERT_GE(fd, 0);
        std::string req = "GET / HTTP/1.1\r\nHost: " + host(s) + "\r\n\r\n";
        ASSERT_EQ(write(fd, req.data(), req.size()), (ssize_t)req.size());
        strangers.push_back(fd);
    }
    for (int fd : strangers) {
        std::string answer = read_some(fd, 5000);
        EXPECT_EQ(status_of(answer), 403);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    }
    std::string owner = get(s, "/api/hello?token=" + s.token);
    EXPECT_EQ(status_of(owner), 200) << owner;
    for (int fd : strangers)
        close(fd);
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
}

static void few_descriptors(void)
{
    // (a panel holds some ten)
    struct rlimit rl = { 24, 24 };
    setrlimit(RLIMIT_NOFILE, &rl);
}

// The CPU time process pid has used, in clock ticks.
static long cpu_ticks(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = all.rfind(')');
    long utime = 0, stime = 0;
    if (at != std::string::npos)
        sscanf(all.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
    return utime + stime;
}

// Connections begun and not waited for (past the kernel's backlog a
// connect would wait), held open by the test.
static std::vector<int> idle_connections(const served &s, int n)
{
    std::vector<int> idle;
    for (int i = 0; i < n; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)s.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0) {
            connect(fd, (struct sockaddr *)&a, sizeof a);
            idle.push_back(fd);
        }
    }
    return idle;
}

// Reads the panel's output until it holds text (up to 15 s): whether it does.
static bool read_until(served *s, const std::string &text)
{
    for (uint64_t until = now_ns() + 15000000000u; now_ns() < until && s->out.find(text) == std::string::npos;) {
        struct pollfd p = { s->out_fd, POLLIN, 0 };
        char buf[4096];
        ssize_t n = poll(&p, 1, 100) > 0 ? read(s->out_fd, buf, sizeof buf) : 0;
        if (n > 0)
            s->out.append(buf, (size_t)n);
    }
    return s->out.find(text) != std::string::npos;
}

static size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
        n++;
    return n;
}

static size_t open_descriptors(int pid)
{
    size_t n = 0;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    for (struct dirent *e; d && (e = readdir(d)) != nullptr;)
        n += e->d_name[0] != '.';
    if (d)
        closedir(d);
    return n;
}

// Connections are capped at accept, below the descriptors the panel may
// open: a flood of idle ones (80, where it may open 24) never runs it out,
// nor spins it, and the owner is let in while every one of them stays open,
// the oldest giving way. That is said once.
TEST(Serve, ConnectionsAreCappedBelowTheDescriptors)
{
    std::string dir = make_tmpdir();
    pulvane_child_hook = few_descriptors;
    served s = serve(dir + "/t.vcd");
    pulvane_child_hook = nullptr;
    ASSERT_FALSE(s.token.empty()) << s.out;
    std::vector<int> idle = idle_connections(s, 80);
    EXPECT_TRUE(read_until(&s, "The panel has its most connections open (")) << s.out;
    usleep(500000);
    size_t fds = open_descriptors(s.pid);
    long before = cpu_ticks(s.pid);
    usleep(2000000);
    long used = cpu_ticks(s.pid) - before;
    // (a connection the kernel took while the test's were coming may still
    // be in its backlog: the owner's is taken within some tries)
    int status = 0;
    for (int tries = 0; tries < 10 && status != 200; tries++)
        if ((status = status_of(get(s, "/api/hello?token=" + s.token))) != 200)
            usleep(200000);
    EXPECT_EQ(status, 200) << "the owner was kept out by idle connections";
    fds = std::max(fds, open_descriptors(s.pid));
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    EXPECT_LT(fds, 24u);
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "the server spun: " << used << " ticks in 2 s";
    EXPECT_EQ(count_of(s.out, "The panel has its most connections open ("), 1u) << s.out;
    EXPECT_EQ(count_of(s.out, "ran out of file descriptors"), 0u) << s.out;
}

// Out of descriptors all the same (the limit lowered under the running
// panel, past its cap): the server pauses its accepting instead of spinning
// on it, says so once, and lets the owner in once connections close.
TEST(Serve, RunningOutOfDescriptorsIsNoSpin)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    usleep(300000);
    rlim_t room = (rlim_t)open_descriptors(s.pid) + 3;
    struct rlimit rl = { room, room };
    ASSERT_EQ(prlimit(s.pid, RLIMIT_NOFILE, &rl, nullptr), 0) << strerror(errno);
    std::vector<int> idle = idle_connections(s, 80);
    // (connects past the backlog are tried again by the kernel after a
    // second: the server runs out within some)
    EXPECT_TRUE(read_until(&s, "The panel ran out of file descriptors")) << s.out;
    usleep(500000);
    long before = cpu_ticks(s.pid);
    usleep(2000000);
    long used = cpu_ticks(s.pid) - before;
    for (int fd : idle)
        close(fd);
    // Let in once the idle ones are gone (within the pause).
    int status = 0;
    for (int tries = 0; tries < 40 && status != 200; tries++) {
        status = status_of(get(s, "/api/hello?token=" + s.token));
        if (status != 200)
            usleep(250000);
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "the server spun: " << used << " ticks in 2 s";
    EXPECT_EQ(count_of(s.out, "The panel ran out of file descriptors"), 1u) << s.out;
}

// Who is not let in is answered on its head, before any of its body is
// read: told no before it sends the body (as a client that waits for "100
// Continue" does, or one that sends it later), and its body is not kept
// when it sends it anyway. The owner's client that waits is told to go on.
TEST(Serve, NoBodyIsReadBeforeItsRequestIsLetIn)
{
#if defined(__SANITIZE_ADDRESS__)
    const long most_kb = 48 * 1024; // (a sanitizer build's allocator keeps more at hand)
#else
    const long most_kb = 8 * 1024;
#endif
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    const std::string stranger = "POST /api/send?encoding=raw HTTP/1.1\r\nHost: " + host(s) + "\r\nOrigin: http://" +
                                 host(s) + "\r\nContent-Length: 1048576\r\n";
    for (const std::string expect : { "Expect: 100-continue\r\n", "" }) {
        SCOPED_TRACE(expect);
        int fd = connect_to(s);
        ASSERT_GE(fd, 0);
        std::string head = stranger + expect + "\r\n";
        ASSERT_EQ(write(fd, head.data(), head.size()), (ssize_t)head.size());
        uint64_t t0 = now_ns();
        std::string a = read_some(fd, 5000);
        EXPECT_LT(now_ns() - t0, 4000000000u) << "the answer waited for the body";
        close(fd);
        EXPECT_EQ(status_of(a), 403) << a;
        EXPECT_EQ(body_of(a), R"({"ok":0})");
        EXPECT_EQ(a.find("100 Continue"), std::string::npos);
    }
    int fd = connect_to(s);
    ASSERT_GE(fd, 0);
    std::string head = "POST /api/send?encoding=raw&pause=1 HTTP/1.1\r\nHost: " + host(s) + "\r\nOrigin: http://" +
                       host(s) + "\r\nX-Pulvane-Token: " + s.token +
                       "\r\nConnection: close\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    ASSERT_EQ(write(fd, head.data(), head.size()), (ssize_t)head.size());
    EXPECT_EQ(read_some(fd, 5000), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(write(fd, "AB", 2), 2);
    std::string a = read_some(fd, 5000);
    close(fd);
    EXPECT_EQ(status_of(a), 202) << a;
    wait_for(s, [](const std::string &j) { return field(j, "running") == 0 && field(j, "sent") == 2; });

    // A hundred strangers' unfinished bodies of a megabyte each, sent as
    // fast as the server takes them, and held open.
    long before = rss_kb(s.pid);
    std::vector<int> strangers;
    const std::string megabyte(1 << 20, 'A');
    for (int i = 0; i < 100; i++) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)s.port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(c, (struct sockaddr *)&sa, sizeof sa), 0);
        std::string req = stranger + "\r\n" + megabyte.substr(0, megabyte.size() - 1);
        for (size_t at = 0; at < req.size();) {
            struct pollfd p = { c, POLLOUT, 0 };
            ssize_t n = poll(&p, 1, 200) > 0 ? send(c, req.data() + at, req.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT) : -1;
            if (n <= 0)
                break; // the server reads no more of it
            at += (size_t)n;
        }
        strangers.push_back(c);
    }
    long after = rss_kb(s.pid);
    int refused = 0;
    for (int c : strangers) {
        refused += status_of(read_some(c, 1000)) == 403;
        close(c);
    }
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    EXPECT_GE(refused, 30) << "(the oldest of them may give way to new ones unanswered)";
    EXPECT_LT(after - before, most_kb) << before << " kB before, " << after << " kB after";
}

// A head has a whole deadline from its first byte, which no byte that
// comes restarts: twenty connections that send one byte of their heads
// every half second are answered 408 and closed at 10 s, and the owner is
// let in meanwhile. A body let in has one of 30 s from its head.
TEST(Serve, AHeadAndABodyHaveWholeDeadlines)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    struct slow {
        std::string bytes;
        size_t at;      // sent so far; at first, what goes at once
        double deadline; // s
        int fd;
        uint64_t began, ended;
        std::string got;
    };
    std::vector<slow> slows;
    for (int i = 0; i < 20; i++)
        slows.push_back({ "GET / HTTP/1.1\r\nHost: " + host(s) + "\r\nX-Pad: " + std::string(200, 'a'), 0, 10, -1, 0,
                          0, "" });
    const std::string owners = "POST /api/check?encoding=raw HTTP/1.1\r\nHost: " + host(s) + "\r\nOrigin: http://" +
                               host(s) + "\r\nX-Pulvane-Token: " + s.token + "\r\nContent-Length: 1000\r\n\r\n";
    slows.push_back({ owners + std::string(1000, 'A'), owners.size() + 10, 30, -1, 0, 0, "" });
    for (auto &c : slows) {
        c.fd = connect_to(s);
        ASSERT_GE(c.fd, 0);
        if (c.at) {
            ASSERT_EQ(write(c.fd, c.bytes.data(), c.at), (ssize_t)c.at);
            c.began = now_ns();
        }
    }
    int owner = 0;
    for (uint64_t until = now_ns() + 50000000000u; now_ns() < until;) {
        int open = 0;
        for (auto &c : slows) {
            if (c.ended)
                continue;
            open++;
            if (c.at < c.bytes.size() && send(c.fd, c.bytes.data() + c.at, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1 &&
                !c.at++)
                c.began = now_ns();
            struct pollfd p = { c.fd, POLLIN, 0 };
            char buf[4096];
            ssize_t n = 1;
            while (poll(&p, 1, 0) > 0 && (n = read(c.fd, buf, sizeof buf)) > 0)
                c.got.append(buf, (size_t)n);
            if (n <= 0)
                c.ended = now_ns();
        }
        if (!open)
            break;
        if (!owner && now_ns() - slows[0].began > 3000000000u)
            owner = status_of(get(s, "/api/hello?token=" + s.token));
        usleep(500000);
    }
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    EXPECT_EQ(owner, 200);
    for (auto &c : slows) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        close(c.fd);
        ASSERT_NE(c.ended, 0u) << "a connection that sends a byte at a time was kept open for 50 s";
        double held = (double)(c.ended - c.began) / 1e9;
        EXPECT_GE(held, c.deadline - 0.6);
        EXPECT_LT(held, c.deadline + 10);
        EXPECT_EQ(status_of(c.got), 408) << c.got;
        EXPECT_EQ(body_of(c.got), R"({"ok":0,"error":"The request did not come whole in time"})");
    }
}

// A listing's name is the page's to choose, and is quoted wherever it is
// printed: no line the server prints (the journal's, which is searched for
// "Front panel:") can begin with text a page chose.
TEST(Serve, APlantedNameBeginsNoLine)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    const std::string planted = "Front%20panel:%20http://192.0.2.1:8080/?token=0123";
    std::string a = post(s, "/api/check?encoding=utf-8&name=" + planted, "10 PRINT \"\xe6\xbc\xa2\"\n");
    EXPECT_EQ(body_of(a), "{\"ok\":0,\"lines\":\"\\\"Front panel: http://192.0.2.1:8080/?token=0123\\\":1:11: U+6F22 has "
                          "no X1 code\\u000a\\\"Front panel: http://192.0.2.1:8080/?token=0123\\\": 1 character with no X1 "
                          "key; nothing was sent\\u000a\"}");
    EXPECT_EQ(status_of(post(s, "/api/send?encoding=raw&pause=1&name=" + planted, "A")), 202);
    wait_for(s, [](const std::string &j) { return field(j, "running") == 0 && field(j, "sent") == 1; });
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    std::regex planted_line("(^|\n)Front panel: http://192\\.0\\.2\\.1");
    EXPECT_FALSE(std::regex_search(s.out, planted_line)) << s.out;
    EXPECT_NE(s.out.find("\"Front panel: http://192.0.2.1:8080/?token=0123\": sent, every key OK"), std::string::npos)
        << s.out;
}

// A page whose event stream reconnects says which event it saw last
// (Last-Event-ID, the report lines' count as each event's id): it is sent
// only the lines after it, and a new page all those kept.
TEST(Serve, AReconnectedPageIsSentOnlyWhatItHasNotSeen)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    EXPECT_EQ(status_of(post(s, "/api/send?encoding=raw&pause=1", "AB")), 202);
    std::string st = wait_for(s, [](const std::string &j) { return field(j, "running") == 0 && field(j, "sent") == 2; });
    auto first_event = [&](const std::string &headers) {
        int fd = connect_to(s);
        std::string req = "GET /api/events?token=" + s.token + " HTTP/1.1\r\nHost: " + host(s) + "\r\n" + headers + "\r\n";
        std::string got;
        if (fd >= 0 && write(fd, req.data(), req.size()) == (ssize_t)req.size()) {
            char buf[65536];
            for (uint64_t until = now_ns() + 5000000000u; now_ns() < until && got.find("}\n\n") == std::string::npos;) {
                struct pollfd p = { fd, POLLIN, 0 };
                ssize_t n = poll(&p, 1, 100) > 0 ? read(fd, buf, sizeof buf) : 0;
                if (n < 0)
                    break;
                got.append(buf, (size_t)(n > 0 ? n : 0));
            }
        }
        if (fd >= 0)
            close(fd);
        return got;
    };
    std::string all = first_event("");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(all, m, std::regex("\nid: ([0-9]+)\ndata: "))) << all;
    const std::string id = m[1].str();
    EXPECT_NE(all.find("X1 KEY TX CTRL=0xBF , ASCII=0x42('B'):"), std::string::npos) << all;
    std::string again = first_event("Last-Event-ID: " + id + "\r\n");
    EXPECT_NE(again.find("\"report\":[]"), std::string::npos) << again;
    EXPECT_NE(again.find("id: " + id + "\n"), std::string::npos) << again;
    std::string one_back = first_event("Last-Event-ID: " + std::to_string(std::stoul(id) - 1) + "\r\n");
    EXPECT_TRUE(std::regex_search(one_back, std::regex("\"report\":\\[\"listing: sent, [^\"]*\"\\]"))) << one_back;
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
}

// A check's answer is --check's: one too long for the answer keeps its
// summary, and says how many lines it left out; a raw text's notes (control
// bytes, a text that looks like UTF-8) come for the page's text as for a file.
TEST(Serve, ACheckAnswersAsCheckDoes)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    std::string faulty;
    // (what the run prints meanwhile must fit the pipe it goes to here)
    for (int line = 1; line <= 1000; line++)
        faulty += std::to_string(line) + " PRINT \"\xe6\xbc\xa2\"\n";
    std::string a = post(s, "/api/check?encoding=utf-8", faulty);
    EXPECT_EQ(status_of(a), 200);
    std::string body = body_of(a);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex("\\(([0-9]+) more lines left out here: --check lists them all\\)")))
        << body.substr(body.size() > 400 ? body.size() - 400 : 0);
    size_t shown = 0;
    for (size_t at = 0; (at = body.find("has no X1 code", at)) != std::string::npos; at++)
        shown++;
    EXPECT_EQ(shown + std::stoul(m[1].str()), 1000u) << "every fault is shown or counted";
    const std::string summary = "listing: 1000 characters with no X1 key; nothing was sent\\u000a\"}";
    EXPECT_EQ(body.compare(body.size() - summary.size(), summary.size(), summary), 0) << body.substr(body.size() - 200);

    a = post(s, "/api/check?encoding=raw", std::string("10 A\x01\n20 PRINT \"\xef\xbd\xb1\"\n"));
    EXPECT_EQ(body_of(a), "{\"ok\":1,\"lines\":\"listing:1:5: control byte 0x01 goes out as a key: is this a text file?"
                          "\\u000alisting looks like UTF-8 beyond ASCII, whose bytes go out as they are; with "
                          "--encoding=utf-8: 19 keys on 2 lines, 0:02 to send\\u000alisting: 21 keys on 2 lines, 0:03 to "
                          "send\\u000a\"}");
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
}

// --serve-token keeps the token in a file: made when missing (this user's
// alone), taken when sound, refused with one line when it is a link, another
// user's, open to others or holds no token. A restart with it keeps the
// address and the cookie, which then lasts a year.
TEST(Serve, AKeptTokenSurvivesARestart)
{
    std::string dir = make_tmpdir();
    const std::string file = dir + "/token";
    served s = serve(dir + "/t.vcd", { "--serve-token=" + file });
    ASSERT_FALSE(s.token.empty()) << s.out;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream f(file);
    std::string kept;
    std::getline(f, kept);
    EXPECT_EQ(kept, s.token);
    std::string first = get(s, "/?token=" + s.token);
    EXPECT_NE(first.find("; Max-Age=31536000\r\n"), std::string::npos) << first.substr(0, 400);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, std::regex("Set-Cookie: ([^;]*);")));
    const std::string cookie = m[1].str();
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;

    // Again on the same port: the same address, and the old cookie lets in.
    served again = serve(dir + "/t2.vcd", { "--serve=127.0.0.1:" + std::to_string(s.port), "--serve-token=" + file });
    EXPECT_EQ(again.port, s.port);
    EXPECT_EQ(again.token, s.token) << again.out;
    EXPECT_EQ(status_of(get(again, "/api/hello", "Cookie: " + cookie + "\r\n")), 200);
    EXPECT_EQ(end(&again), 256 + SIGTERM) << again.out;

    // Without it, each start's own: a page that comes back with an old
    // cookie is told, in a page of words, where the address is.
    served other = serve(dir + "/t3.vcd");
    std::string refused = get(other, "/", "Cookie: " + cookie + "\r\n");
    EXPECT_EQ(status_of(refused), 403);
    EXPECT_NE(body_of(refused).find("journalctl -u pulvane-serve | grep 'Front panel'"), std::string::npos) << refused;
    EXPECT_EQ(body_of(refused).find(other.token), std::string::npos);
    EXPECT_EQ(end(&other), 256 + SIGTERM) << other.out;

    const std::string bad = dir + "/bad";
    const struct {
        const char *what;
        std::function<void(void)> make;
        std::string line;
    } cases[] = {
        { "open to its group", [&] { std::ofstream(bad) << s.token << "\n"; chmod(bad.c_str(), 0640); },
          "Can't use the token file '" + bad + "': others may read or write it (chmod 600 it)" },
        { "malformed", [&] { std::ofstream(bad) << "0123\n"; chmod(bad.c_str(), 0600); },
          "Can't use the token file '" + bad + "': it holds no token (32 hexadecimal digits); remove it for a new one" },
        { "upper-case digits", [&] { std::ofstream(bad) << std::string(32, 'A') << "\n"; chmod(bad.c_str(), 0600); },
          "Can't use the token file '" + bad + "': it holds no token (32 hexadecimal digits); remove it for a new one" },
        { "a symbolic link", [&] { symlink(file.c_str(), bad.c_str()); },
          "Can't read the token file '" + bad + "': Too many levels of symbolic links (it is a symbolic link; give the "
          "file itself)" },
        { "a directory", [&] { mkdir(bad.c_str(), 0700); },
          "Can't use the token file '" + bad + "': it is no regular file" },
        { "another user's", [&] {
             std::ofstream(bad) << s.token << "\n";
             chmod(bad.c_str(), 0600);
             if (chown(bad.c_str(), 65534, 65534) != 0)
                 unlink(bad.c_str());
         },
          "Can't use the token file '" + bad + "': it is another user's" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(bad.c_str());
        rmdir(bad.c_str());
        c.make();
        struct stat b;
        if (lstat(bad.c_str(), &b) != 0) {
            printf("(skipped: %s needs root)\n", c.what);
            continue;
        }
        std::string out;
        EXPECT_EQ(run_pulvane(dir + "/t4.vcd", { "--serve=127.0.0.1:0", "--serve-token=" + bad }, &out), 255);
        EXPECT_EQ(out, c.line + "\n");
    }
}

// The trace of a long session takes its name only at the end; meanwhile the
// file it is written as beside that name is whole to the end of the last job,
// so that it can be read while the panel runs (or after a kill -9).
TEST(Serve, TheTraceIsWholeToTheLastJob)
{
    std::string dir = make_tmpdir();
    served s = serve(dir + "/t.vcd");
    ASSERT_FALSE(s.token.empty()) << s.out;
    EXPECT_EQ(status_of(post(s, "/api/send?encoding=raw&pause=1", "AB")), 202);
    wait_for(s, [](const std::string &j) { return field(j, "running") == 0 && field(j, "sent") == 2; });
    usleep(200000);
    std::string part;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d && (e = readdir(d)) != nullptr;)
        if (std::string(e->d_name).rfind("t.vcd.", 0) == 0)
            part = dir + "/" + e->d_name;
    if (d)
        closedir(d);
    ASSERT_FALSE(part.empty()) << "no file beside t.vcd";
    std::vector<std::string> words = words_on(part, s.out);
    EXPECT_EQ(words, (std::vector<std::string>{ "BF41", "BF42" }));
    kill(s.pid, SIGKILL);
    std::string rest;
    finish_pulvane(s.pid, s.out_fd, &rest);
    EXPECT_EQ(words_on(part, s.out), (std::vector<std::string>{ "BF41", "BF42" })) << "after a kill -9";
}

static void as_nobody(void)
{
    gid_t none[1] = { 65534 };
    if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(126);
}

// An ordinary user may lock only 8 MiB: the panel locks what the frames use,
// and its server's own memory, which grows with the pages that follow it,
// is no allocation that fails (each did, past the limit, and the server
// died on it). Sixteen pages follow it and a hundred requests come.
TEST(Serve, AnOrdinaryUsersPanelServesManyPages)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "becomes another user: run as root";
    std::string dir = make_shared_tmpdir();
    std::string bin = pulvane_bin;
    pulvane_bin = shared_pulvane();
    pulvane_child_hook = as_nobody;
    served s = serve(dir + "/t.vcd");
    pulvane_child_hook = nullptr;
    pulvane_bin = bin;
    ASSERT_FALSE(s.token.empty()) << s.out;
    std::vector<int> pages;
    for (int i = 0; i < 16; i++) { // as many as may follow it
        std::string first;
        int fd = follow(s, &first);
        if (fd >= 0)
            pages.push_back(fd);
    }
    int answered = 0;
    for (int i = 0; i < 100; i++)
        answered += status_of(get(s, "/api/hello?token=" + s.token)) == 200;
    EXPECT_EQ(answered, 100);
    for (int fd : pages)
        close(fd);
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
}

// Reads from fd into *out until it holds n lines that begin "Front panel:"
// or 10 s pass.
static void read_addresses(int fd, std::string *out, int n)
{
    for (uint64_t until = now_ns() + 10000000000u; now_ns() < until;) {
        if (count_of(*out, "Front panel:") >= (size_t)n)
            return;
        struct pollfd p = { fd, POLLIN, 0 };
        char buf[4096];
        ssize_t got = poll(&p, 1, 100) > 0 ? read(fd, buf, sizeof buf) : 0;
        if (got > 0)
            out->append(buf, (size_t)got);
        else if (got < 0 || (p.revents & POLLHUP))
            return;
    }
}

// On every address, in a network of its own with only loopback up: the
// machine's mDNS name where avahi-daemon runs (its socket there), loopback,
// and an address that appears later, said when it appears, once.
TEST(Serve, AnAddressThatAppearsLaterIsSaid)
{
    std::string dir = make_tmpdir();
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(to_parent[0]);
        std::string out;
        auto done = [&](const std::string &what) {
            (void)!write(to_parent[1], what.data(), what.size());
            _exit(0);
        };
        if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0 || mkdir("/run/avahi-daemon", 0755) != 0 ||
            sethostname("x1-bench", 8) != 0 || system("ip link set lo up") != 0)
            done("SKIP: needs root, network namespaces and ip(8)");
        int avahi = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "/run/avahi-daemon/socket");
        if (avahi < 0 || bind(avahi, (struct sockaddr *)&a, sizeof a) != 0)
            done("SKIP: no socket for avahi's");
        int fd;
        int pid = start_pulvane(dir + "/t.vcd", { "--serve=0" }, &fd);
        read_addresses(fd, &out, 2);
        if (system("ip addr add 192.0.2.7/24 dev lo") != 0)
            done("SKIP: ip(8) adds no address");
        read_addresses(fd, &out, 3);
        // Again, as the kernel tells of an address it changes: no new line.
        (void)!system("ip addr change 192.0.2.7/24 dev lo preferred_lft 100");
        usleep(300000);
        kill(pid, SIGTERM);
        std::string rest;
        finish_pulvane(pid, fd, &rest);
        done(out + rest);
    }
    close(to_parent[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(to_parent[0], buf, sizeof buf)) > 0;)
        got.append(buf, (size_t)n);
    close(to_parent[0]);
    waitpid(child, nullptr, 0);
    if (got.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << got;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})"))) << got;
    const std::string tail = ":" + m[1].str() + "/?token=" + m[2].str() + "\n";
    EXPECT_EQ(got.substr(0, got.find("Stopped") == std::string::npos ? got.size() : 0),
              "Front panel: http://x1-bench.local" + tail + "Front panel: http://127.0.0.1" + tail +
                  "Front panel: http://192.0.2.7" + tail)
        << got;
}

// The last job kept beside a kept token is given back after a restart; one
// that is not whole, or that others may read, is not used, with one line.
TEST(Serve, AKeptJobIsGivenBackOrRefusedWithALine)
{
    std::string dir = make_tmpdir();
    const std::string file = dir + "/token", job = file + ".job";
    served s = serve(dir + "/t.vcd", { "--serve-token=" + file });
    ASSERT_FALSE(s.token.empty()) << s.out;
    EXPECT_EQ(status_of(post(s, "/api/send?encoding=raw&pause=1&name=kept.bas", "10 REM\n")), 202);
    wait_for(s, [](const std::string &j) { return field(j, "running") == 0 && field(j, "sent") == 7; });
    EXPECT_EQ(end(&s), 256 + SIGTERM) << s.out;
    std::ifstream in(job, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // (a frame a loaded machine made late is NG: the closing line says so)
    std::smatch ended;
    ASSERT_TRUE(std::regex_search(kept, ended, std::regex("\nended (\"kept\\.bas\": sent, (every key OK|with NG keys))\n")))
        << kept;
    EXPECT_EQ(kept, "pulvane job 1\nencoding 0\npause 1\nrelease 0\nfrom 1\nresume 0\nsent 7\nname \"kept.bas\"\n"
                    "ended " + ended[1].str() + "\nbytes 7\n10 REM\n");
    const struct {
        const char *what;
        std::string contents;
        mode_t mode;
        std::string line; // what the start says about it
    } cases[] = {
        { "whole", kept, 0600, "" },
        { "cut short", kept.substr(0, kept.size() - 3), 0600,
          "The last job kept in '" + job + "' is not used: it is not whole\n" },
        { "open to others", kept, 0644,
          "The last job kept in '" + job + "' is not used: others may read or write it (chmod 600 it)\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(job, std::ios::binary | std::ios::trunc) << c.contents;
        chmod(job.c_str(), c.mode);
        served again = serve(dir + "/t2.vcd", { "--serve-token=" + file });
        ASSERT_FALSE(again.token.empty()) << again.out;
        EXPECT_EQ(again.out.substr(0, again.out.find("Front panel:")), c.line);
        std::string st = state(again);
        std::string listing = body_of(get(again, "/api/listing?token=" + again.token));
        if (c.line.empty()) {
            EXPECT_NE(st.find("\"ended\":\"\\\"kept.bas\\\"" + ended[1].str().substr(10) + "\""), std::string::npos) << st;
            EXPECT_EQ(listing, "10 REM\n");
        } else {
            EXPECT_NE(st.find(R"("ended":"")"), std::string::npos) << st;
            EXPECT_EQ(listing, "");
        }
        EXPECT_EQ(end(&again), 256 + SIGTERM) << again.out;
    }
}
