// SPDX-License-Identifier: GPL-2.0-or-later
// The front panel's pure rules: who is let in, how a request's head is read,
// the key changes the page sends, and the browser's names of the keys.
#include "keys/browser.h"
#include "keys/pckeys.h"
#include "web/admit.h"
#include "web/head.h"
#include "web/json.h"
#include "web/sha256.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <set>
#include <string>

// The near misses in the admission test are written out by hand from these 32 characters (last
// digit changed, last digit dropped, digit 0 changed, digit 16 changed), so a new token here means
// new ones there.
static const char TOKEN[] = "0123456789abcdef0123456789abcdef";

// The cookie's value is made from the token by HMAC-SHA-256: the hash and
// the keyed hash checked against their published vectors (FIPS 180-2's
// "abc" and a message of two blocks, RFC 4231's cases 2 and 6: a key
// longer than a block), and each panel's name its port's.
TEST(WebAdmit, TheCookieIsAKeyedHashOfTheToken)
{
    // Reads exactly SHA256_BYTES bytes from d, so the caller's buffer must be filled before the
    // call. Two digits come from each byte, and b has room for them and the terminator.
    auto hex = [](const unsigned char *d) {
        std::string s;
        char b[3];
        for (size_t i = 0; i < SHA256_BYTES; i++) {
            // The width of two keeps a leading zero: a byte of 5 gives "05", where a plain %x
            // would give "5" and shorten the digest. The bytes are unsigned, so 0xba prints as ba
            // and is not sign-extended.
            snprintf(b, sizeof b, "%02x", d[i]);
            s += b;
        }
        return s;
    };
    unsigned char d[SHA256_BYTES];
    sha256("abc", 3, d);
    EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // At 56 bytes the text itself fits a 64-byte block, but the padding needs at least 9 more (the
    // 0x80 byte and the 8-byte length). That makes 65, so the padding runs over into a second
    // block.
    const char two[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The length is taken as sizeof less one because the array's terminator is no part of the
    // published message.
    sha256(two, sizeof two - 1, d);
    EXPECT_EQ(hex(d), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A 4-byte key takes the short path of HMAC, where the key is filled up with zeros to the
    // 64-byte block.
    hmac_sha256("Jefe", 4, "what do ya want for nothing?", 28, d);
    EXPECT_EQ(hex(d), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // With 131 bytes the key is longer than the 64-byte block, so HMAC must first hash it down to
    // 32 bytes. The case above cannot reach that step.
    std::string key(131, '\xaa');
    const char six[] = "Test Using Larger Than Block-Size Key - Hash Key First";
    hmac_sha256(key.data(), key.size(), six, sizeof six - 1, d);
    EXPECT_EQ(hex(d), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");

    // a and b share a token and differ in port; a and c share a port and differ in the token's
    // last digit. Comparing the pairs shows that the port goes into the name alone and the token
    // decides the value. Browsers do not keep cookies apart by port, so two panels on one host
    // would overwrite each other's cookie under a common name.
    struct web_cookie a, b, c;
    web_cookie_for(TOKEN, 8080, &a);
    web_cookie_for(TOKEN, 8081, &b);
    web_cookie_for("0123456789abcdef0123456789abcdee", 8080, &c);
    EXPECT_STREQ(a.name, "pulvane-8080");
    EXPECT_STREQ(b.name, "pulvane-8081");
    EXPECT_STREQ(a.value, b.value) << "the same token, the same value";
    EXPECT_STRNE(a.value, c.value);
    EXPECT_STRNE(a.value, TOKEN);
    EXPECT_EQ(strlen(a.value), WEB_TOKEN_LEN);
}

TEST(WebAdmit, TheTokenTheCookieAndTheOrigin)
{
    // The jar is made for port 1, hence the name pulvane-1 in the strings below. The Host is
    // compared with the Origin and not with this port: the row with pi:8080 in both is admitted
    // with the same jar.
    struct web_cookie jar;
    web_cookie_for(TOKEN, 1, &jar);
    const std::string other = "0123456789abcdef0123456789abcdee", shorter = "0123456789abcdef0123456789abcde";
    // Wrong in one byte only, at each end and in the middle, and one byte
    // more: a compare that looked at part of the token would let one in.
    const std::string first = "1123456789abcdef0123456789abcdef", middle = "0123456789abcdef1123456789abcdef",
                      longer = std::string(TOKEN) + "0";
    // These vary the name and the value separately: the right value under three wrong names (x,
    // pulvane-2, pulvane), and the right name with the raw token for a value. The two must match
    // together, and the value must be the keyed hash.
    const std::string cookie = std::string("pulvane-1=") + jar.value, among = "a=b; " + cookie + "; c=d",
                      as_other = std::string("x=") + jar.value, another_port = std::string("pulvane-2=") + jar.value,
                      token_as_cookie = std::string("pulvane-1=") + TOKEN, old_name = std::string("pulvane=") + jar.value;
    std::string wrong_first = cookie, one_more = cookie + "0";
    // "pulvane-1=" is 10 characters long, so index 10 is the first digit of the value. Choosing
    // the replacement by what stands there makes sure the digit changes, whatever the hash begins
    // with.
    wrong_first[10] = wrong_first[10] == '0' ? '1' : '0';
    const struct {
        const char *name;
        // The rows fill this in the order method, token from the query, cookie, token from the
        // header, Origin, Host; nullptr stands for a part the request did not send.
        struct web_request r;
        // A status of 0 means let in, and 403 refused. set_cookie is 1 just for the GET that
        // brought the token in its query: that browser has no need of the token in its later
        // addresses once it holds the cookie.
        int status, set_cookie;
    } cases[] = {
        { "GET with nothing", { "GET", nullptr, nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, a wrong token", { "GET", other.c_str(), nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, the token cut short", { "GET", shorter.c_str(), nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, wrong in its first byte", { "GET", first.c_str(), nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, wrong in a middle byte", { "GET", middle.c_str(), nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, the token and one byte more", { "GET", longer.c_str(), nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "POST, a header wrong in its first byte", { "POST", nullptr, nullptr, first.c_str(), "http://h:1", "h:1" },
          403, 0 },
        { "POST, a header one byte short", { "POST", nullptr, nullptr, shorter.c_str(), "http://h:1", "h:1" }, 403,
          0 },
        { "POST, a header one byte long", { "POST", nullptr, nullptr, longer.c_str(), "http://h:1", "h:1" }, 403, 0 },
        { "GET, the token", { "GET", TOKEN, nullptr, nullptr, nullptr, "h:1" }, 0, 1 },
        { "GET, the cookie", { "GET", nullptr, cookie.c_str(), nullptr, nullptr, "h:1" }, 0, 0 },
        { "GET, the cookie among others",
          { "GET", nullptr, among.c_str(), nullptr, nullptr, "h:1" }, 0, 0 },
        { "GET, a cookie wrong in its first byte", { "GET", nullptr, wrong_first.c_str(), nullptr, nullptr, "h:1" },
          403, 0 },
        { "GET, a cookie one byte long", { "GET", nullptr, one_more.c_str(), nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, another panel's cookie name", { "GET", nullptr, another_port.c_str(), nullptr, nullptr, "h:1" }, 403,
          0 },
        { "GET, the token itself as the cookie", { "GET", nullptr, token_as_cookie.c_str(), nullptr, nullptr, "h:1" },
          403, 0 },
        { "GET, the cookie under the old shared name", { "GET", nullptr, old_name.c_str(), nullptr, nullptr, "h:1" },
          403, 0 },
        { "GET, the token as another cookie", { "GET", nullptr, as_other.c_str(), nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, the token in the header alone", { "GET", nullptr, nullptr, TOKEN, nullptr, "h:1" }, 403, 0 },
        { "POST with the cookie and no header", { "POST", nullptr, cookie.c_str(), nullptr, "http://h:1", "h:1" }, 403,
          0 },
        { "POST with the token in the query", { "POST", TOKEN, nullptr, nullptr, "http://h:1", "h:1" }, 403, 0 },
        { "POST, the header and the origin", { "POST", nullptr, nullptr, TOKEN, "http://h:1", "h:1" }, 0, 0 },
        { "POST, a foreign origin", { "POST", nullptr, nullptr, TOKEN, "http://evil.example", "h:1" }, 403, 0 },
        { "POST, another port", { "POST", nullptr, nullptr, TOKEN, "http://h:2", "h:1" }, 403, 0 },
        { "POST, https for http", { "POST", nullptr, nullptr, TOKEN, "https://h:1", "h:1" }, 403, 0 },
        // An origin that only begins with http:// and the host, or that the
        // host only begins with, is another site; a sandboxed frame's is null.
        { "POST, an origin beginning with the host's name", { "POST", nullptr, nullptr, TOKEN, "http://pi.example", "pi" },
          403, 0 },
        { "POST, the host's origin with a port more", { "POST", nullptr, nullptr, TOKEN, "http://pi:80", "pi:8080" },
          403, 0 },
        { "POST, an origin the host begins with", { "POST", nullptr, nullptr, TOKEN, "http://pi", "pi:8080" }, 403, 0 },
        { "POST, the origin and a path", { "POST", nullptr, nullptr, TOKEN, "http://h:1/", "h:1" }, 403, 0 },
        { "POST, the null origin", { "POST", nullptr, nullptr, TOKEN, "null", "h:1" }, 403, 0 },
        { "POST, the host's own origin by name", { "POST", nullptr, nullptr, TOKEN, "http://pi:8080", "pi:8080" }, 0,
          0 },
        { "POST, no origin", { "POST", nullptr, nullptr, TOKEN, nullptr, "h:1" }, 403, 0 },
        { "POST, no host", { "POST", nullptr, nullptr, TOKEN, "http://h:1", nullptr }, 403, 0 },
        { "POST, a wrong header", { "POST", nullptr, nullptr, other.c_str(), "http://h:1", "h:1" }, 403, 0 },
        { "another method with everything", { "PUT", TOKEN, cookie.c_str(), TOKEN, "http://h:1", "h:1" }, 403, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects -1, so a path through web_admit that returned without writing the flag
        // would fail here. Refusals must set it to 0 too.
        int set_cookie = -1;
        EXPECT_EQ(web_admit(&c.r, TOKEN, &jar, &set_cookie), c.status);
        EXPECT_EQ(set_cookie, c.set_cookie);
    }
}

// A request's head: whole or not yet, what it names, and what is refused
// before its body is looked at. Each head is also given a byte at a time:
// it is not whole before its last.
TEST(WebHead, AHeadReadWholeOrRefused)
{
    // The refused rows give a result and leave the remaining members at their defaults, which the
    // loop does not compare for them.
    const struct {
        const char *name;
        std::string head;
        int result;
        // nullptr means the head did not carry that part. In "/#?token=ab" the question mark comes
        // after the fragment's mark, so the path is "/" and the query stays null.
        const char *method = nullptr, *path = nullptr, *query = nullptr, *host = nullptr, *cookie = nullptr,
                   *token = nullptr;
        // A length too large to hold is capped and not wrapped round: the row with 23 nines must
        // read as 2 to the 40th, so a later check against a limit still sees a huge number. A
        // chunked body leaves the length at 0.
        uint64_t length = 0;
        // keep_alive depends on both version and header. HTTP/1.1 stays open unless Connection
        // lists close, found in any case and among other words, as in "TE, Close"; HTTP/1.0 closes
        // unless it asks for keep-alive.
        int chunked = 0, keep_alive = 0;
    } cases[] = {
        { "a page's GET", "GET /?token=ab HTTP/1.1\r\nHost: h:1\r\n\r\n", WEB_HEAD_OK, "GET", "/", "token=ab", "h:1",
          nullptr, nullptr, 0, 0, 1 },
        { "a POST with its length, names in another case, spaces around values",
          "POST /api/send?pause=5 HTTP/1.1\r\nhOsT:  h:1 \r\nCONTENT-length: 12\r\nx-pulvane-token:\tT\t\r\n"
          "Cookie: a=b; c=d\r\n\r\n",
          WEB_HEAD_OK, "POST", "/api/send", "pause=5", "h:1", "a=b; c=d", "T", 12, 0, 1 },
        { "line feeds alone, blank lines before it", "\r\n\nGET /x HTTP/1.1\nHost: h\n\n", WEB_HEAD_OK, "GET", "/x",
          nullptr, "h", nullptr, nullptr, 0, 0, 1 },
        { "a fragment is not the query", "GET /#?token=ab HTTP/1.1\r\nHost: h\r\n\r\n", WEB_HEAD_OK, "GET", "/",
          nullptr, "h", nullptr, nullptr, 0, 0, 1 },
        { "Connection: close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: TE, Close\r\n\r\n", WEB_HEAD_OK, "GET", "/",
          nullptr, "h", nullptr, nullptr, 0, 0, 0 },
        { "HTTP/1.0 closes unless asked", "GET / HTTP/1.0\r\n\r\n", WEB_HEAD_OK, "GET", "/", nullptr, nullptr, nullptr,
          nullptr, 0, 0, 0 },
        { "HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", WEB_HEAD_OK, "GET", "/", nullptr,
          nullptr, nullptr, nullptr, 0, 0, 1 },
        { "a chunked body", "POST /api/send HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", WEB_HEAD_OK,
          "POST", "/api/send", nullptr, "h", nullptr, nullptr, 0, 1, 1 },
        { "a length past every bound", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n",
          WEB_HEAD_OK, "POST", "/", nullptr, "h", nullptr, nullptr, (uint64_t)1 << 40, 0, 1 },
        { "another method", "DELETE / HTTP/1.1\r\nHost: h\r\n\r\n", WEB_HEAD_OK, "DELETE", "/", nullptr, "h", nullptr,
          nullptr, 0, 0, 1 },
        { "no request at all", "HELLO\r\n\r\n", 400 },
        { "HTTP/1.1 without a Host", "GET / HTTP/1.1\r\n\r\n", 400 },
        { "two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400 },
        { "two lengths, even alike", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
          400 },
        { "a length that is no number", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400 },
        { "two tokens", "POST / HTTP/1.1\r\nHost: h\r\nX-Pulvane-Token: a\r\nX-Pulvane-Token: b\r\n\r\n", 400 },
        { "a header folded onto the next line", "GET / HTTP/1.1\r\nHost: h\r\nCookie: a=b\r\n c=d\r\n\r\n", 400 },
        { "a space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400 },
        { "a control byte in a value", "GET / HTTP/1.1\r\nHost: h\x01\r\n\r\n", 400 },
        { "a NUL in the head", std::string("GET / HTTP/1.1\r\nHost: h") + '\0' + "\r\n\r\n", 400 },
        { "an absolute address", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", 400 },
        { "a space in the target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400 },
        { "HTTP/2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505 },
        { "a head past its most", "GET / HTTP/1.1\r\nHost: h\r\nCookie: " + std::string(WEB_HEAD_MAX, 'a'), 431 },
    };
    // One struct serves every parse, so whatever a parse failed to reset would show up in a later
    // row. The HTTP/1.0 rows, for example, expect no host right after rows that had one.
    static struct web_head hd;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes after the head stand for a body already received with it. The parser has to
        // stop at the blank line, which the check of hd.len against the head's own size proves.
        const std::string bytes = c.head + "BODY";
        ASSERT_EQ(web_head_parse(bytes.data(), bytes.size(), &hd), c.result);
        // The rows answered 431 and 505 stop here, as the cuts below ask for WEB_HEAD_MORE at
        // every shorter length. The 431 row has no closing blank line at all and is refused for
        // having outgrown WEB_HEAD_MAX.
        if (c.result != WEB_HEAD_OK && c.result != 400)
            continue;
        // A malformed head is also refused only once it is whole: "HELLO" with its two line ends
        // is 9 bytes, so cuts 0 to 8 must all ask for more and the full 9 give 400. For the row
        // that begins with blank lines, this shows that those are not taken for the end of the
        // head.
        for (size_t cut = 0; cut < c.head.size() && cut < WEB_HEAD_MAX; cut++)
            ASSERT_EQ(web_head_parse(bytes.data(), cut, &hd), WEB_HEAD_MORE) << "whole at " << cut;
        if (c.result != WEB_HEAD_OK)
            continue;
        // The last cut left hd holding an unfinished parse, so the whole head is read again before
        // its fields are compared.
        ASSERT_EQ(web_head_parse(bytes.data(), bytes.size(), &hd), WEB_HEAD_OK);
        EXPECT_EQ(hd.len, c.head.size());
        auto text = [](const char *s) { return std::string(s ? s : "(none)"); };
        EXPECT_EQ(text(hd.method_name), text(c.method));
        // The parser accepts methods it has no constant for: DELETE parses as WEB_HEAD_OK with
        // WEB_OTHER, and turning such requests away is left to web_admit. strcmp takes no null, so
        // a row with WEB_HEAD_OK must name its method.
        EXPECT_EQ(hd.method, strcmp(c.method, "GET") == 0 ? WEB_GET : strcmp(c.method, "POST") == 0 ? WEB_POST : WEB_OTHER);
        EXPECT_EQ(text(hd.path), text(c.path));
        EXPECT_EQ(text(hd.query), text(c.query));
        EXPECT_EQ(text(hd.host), text(c.host));
        EXPECT_EQ(text(hd.cookie), text(c.cookie));
        EXPECT_EQ(text(hd.token), text(c.token));
        EXPECT_EQ(hd.content_length, c.length);
        EXPECT_EQ(hd.chunked, c.chunked);
        EXPECT_EQ(hd.keep_alive, c.keep_alive);
    }
}

// A query's values as the page's encodeURIComponent and a form make them,
// the first of a name taken, and a query that is no list of name=value.
TEST(WebHead, AQuerysValues)
{
    // Room for 15 characters and the terminator, chosen so that the value of "cut" does not fit.
    char v[16];
    // The order matters: tokenx stands before token to catch a lookup that matches the beginning
    // of a name, and the second token shows which of two is taken.
    const char q[] = "name=Front%20panel%3A+x&pause=5&tokenx=1&token=ab&token=cd&bad=%4&cut=0123456789abcdefXYZ";
    ASSERT_TRUE(web_query_ok(q));
    // Both ways of writing a space are decoded, %20 and the plus sign, and %3A becomes a colon.
    EXPECT_TRUE(web_query_value(q, "name", v, sizeof v));
    EXPECT_STREQ(v, "Front panel: x");
    EXPECT_TRUE(web_query_value(q, "token", v, sizeof v));
    EXPECT_STREQ(v, "ab");
    // An escape with a single hex digit before the next & is kept as it was written and does not
    // make the lookup fail.
    EXPECT_TRUE(web_query_value(q, "bad", v, sizeof v));
    EXPECT_STREQ(v, "%4");
    // The value has 19 characters, of which the first 15 are kept. The lookup still reports
    // success, so its result does not tell a caller that the value was cut.
    EXPECT_TRUE(web_query_value(q, "cut", v, sizeof v));
    EXPECT_STREQ(v, "0123456789abcde") << "cut to its room";
    EXPECT_FALSE(web_query_value(q, "toke", v, sizeof v));
    EXPECT_FALSE(web_query_value(nullptr, "token", v, sizeof v));
    // A request without a query passes, whether the query is null or empty.
    EXPECT_TRUE(web_query_ok(nullptr));
    EXPECT_TRUE(web_query_ok(""));
    // One & at the very end is allowed, though an empty piece between two of them is not. A value
    // may be empty, but the equals sign and a name before it are required.
    EXPECT_TRUE(web_query_ok("a=1&"));
    EXPECT_TRUE(web_query_ok("a="));
    EXPECT_FALSE(web_query_ok("a"));
    EXPECT_FALSE(web_query_ok("a=1&&b=2"));
    EXPECT_FALSE(web_query_ok("=1"));
}

TEST(WebJson, KeyChangesAndWhatIsNotOne)
{
    const struct {
        const char *body;
        int ok;
        // With gone the result is an empty code and down at 0, even when the same body also names
        // a key as pressed. For refused bodies neither value is compared.
        const char *code;
        int down;
    } cases[] = {
        { "{\"code\":\"KeyA\",\"down\":true}", 1, "KeyA", 1 },
        { " { \"down\" : false , \"code\" : \"ShiftLeft\" } \n", 1, "ShiftLeft", 0 },
        { "{\"gone\":true}", 1, "", 0 },
        { "{\"code\":\"KeyA\",\"down\":true,\"gone\":true}", 1, "", 0 },
        { "", 0, "", 0 },
        { "[]", 0, "", 0 },
        { "{\"code\":\"KeyA\"}", 0, "", 0 },
        { "{\"down\":true}", 0, "", 0 },
        { "{\"code\":\"KeyA\",\"down\":1}", 0, "", 0 },
        { "{\"code\":KeyA,\"down\":true}", 0, "", 0 },
        { "{\"code\":\"Key\\u0041\",\"down\":true}", 0, "", 0 },
        { "{\"code\":\"KeyA\",\"down\":true", 0, "", 0 },
        { "{\"code\":\"KeyA\",\"down\":true}x", 0, "", 0 },
        { "{\"code\":\"KeyA\",,\"down\":true}", 0, "", 0 },
        { "{\"code\":\"KeyA\",\"down\":true,\"more\":1}", 0, "", 0 },
        { "{\"code\":\"AVeryLongNameThatNoKeyHasAtAllAnywhere\",\"down\":true}", 0, "", 0 },
        { "{\"code\":\"Key\xc3\xa4\",\"down\":true}", 0, "", 0 },
        // At the buffers' edges (the code's 32 bytes here, a field's name 16):
        // a name as long as the buffer less its terminator is read whole, one
        // byte more is refused, and nothing is written past either (the
        // sanitizer build shows a write past a buffer).
        { "{\"code\":\"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234\",\"down\":true}", 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 1 },
        { "{\"code\":\"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\",\"down\":true}", 0, "", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // The size is part of the test: 26 letters and 5 digits make the 31 characters that just
        // fit with the terminator, and the row with a sixth digit must be refused, not cut short.
        char code[32];
        int down = -1;
        const char *why = nullptr;
        // The reader is given the body's length, so it has to notice for itself where the bytes
        // end, as in the row that lacks its closing brace.
        int ok = json_key_change(c.body, strlen(c.body), code, sizeof code, &down, &why);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_STREQ(code, c.code);
            EXPECT_EQ(down, c.down);
        } else {
            // A refusal must come with a reason that is not empty. The assertion leaves the test
            // on null, before the next line would read through the pointer.
            ASSERT_NE(why, nullptr);
            EXPECT_NE(why[0], '\0');
        }
    }
}

// A field's name as long as its buffer less the terminator is read and then
// refused as no field of a key change; one byte longer is no name at all.
TEST(WebJson, AFieldNameAtTheBuffersEdge)
{
    // The names are 15 and 16 characters long. Both bodies are refused with 0, so only the text of
    // the reason shows whether the name was read and then rejected, or did not fit the 16-byte
    // buffer.
    const struct {
        const char *body, *why;
    } cases[] = {
        { "{\"abcdefghijklmno\":true}", "a field that is none of code, down and gone" },
        { "{\"abcdefghijklmnop\":true}", "a field is not \"name\": value" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        char code[32];
        int down = -1;
        const char *why = nullptr;
        EXPECT_EQ(json_key_change(c.body, strlen(c.body), code, sizeof code, &down, &why), 0);
        EXPECT_STREQ(why, c.why);
    }
}

// Every key the real keyboard's tables give a meaning has the browser's name
// that reaches it, so the page can type whatever a PC keyboard can; the names
// reach one key each.
TEST(BrowserKeys, EveryKeyOfTheTablesHasItsName)
{
    std::set<int> reached;
    for (int k = 0; k < KEY_MAX; k++) {
        // A key counts if it has a role or a game bit; a negative bit number means it has none.
        // Keys with neither may lack a browser name, so they are passed over.
        if (pc_key_role(k) == PC_NONE && pc_game_bit(k) < 0)
            continue;
        SCOPED_TRACE(k);
        const char *name = browser_key_name(k);
        // This has to stop the test on null, because strlen below needs a real string.
        ASSERT_NE(name, nullptr);
        // The way there and back also shows that names are not shared: if two keys had the same
        // name, the lookup could return just one of them and the other would fail here.
        EXPECT_EQ(browser_key(name, strlen(name)), k);
        EXPECT_TRUE(reached.insert(k).second);
    }
    // If the tables came up nearly empty, the loop would skip almost every key and still pass, so
    // a least number of checked keys is required.
    EXPECT_GT(reached.size(), 90u);
    // The round trip above would also hold if two names were swapped in both directions, so some
    // names are pinned to their key codes here. Unknown names, the empty one and a mere beginning
    // such as "Key" must give -1.
    const struct {
        const char *name;
        int key;
    } places[] = {
        { "KeyA", KEY_A },        { "Digit0", KEY_0 },   { "IntlYen", KEY_YEN },    { "IntlRo", KEY_RO },
        { "KanaMode", KEY_KATAKANAHIRAGANA }, { "Numpad7", KEY_KP7 }, { "Pause", KEY_PAUSE }, { "F10", KEY_F10 },
        { "NumpadEnter", KEY_KPENTER }, { "Backquote", KEY_GRAVE }, { "Nonsense", -1 }, { "", -1 }, { "Key", -1 },
    };
    for (const auto &p : places)
        EXPECT_EQ(browser_key(p.name, strlen(p.name)), p.key) << p.name;
}
