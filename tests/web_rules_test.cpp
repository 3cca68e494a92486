// SPDX-License-Identifier: GPL-2.0-or-later
// The front panel's pure rules: who is let in, the key changes the page
// sends, and the browser's names of the keys.
#include "keys/browser.h"
#include "keys/pckeys.h"
#include "web/admit.h"
#include "web/json.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <set>
#include <string>

static const char TOKEN[] = "0123456789abcdef0123456789abcdef";

TEST(WebAdmit, TheTokenTheCookieAndTheOrigin)
{
    const std::string other = "0123456789abcdef0123456789abcdee", shorter = "0123456789abcdef0123456789abcde";
    const std::string cookie = std::string("pulvane=") + TOKEN, among = "a=b; " + cookie + "; c=d",
                      as_other = std::string("x=") + TOKEN;
    const struct {
        const char *name;
        struct web_request r;
        int status, set_cookie;
    } cases[] = {
        { "GET with nothing", { "GET", nullptr, nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, a wrong token", { "GET", other.c_str(), nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, the token cut short", { "GET", shorter.c_str(), nullptr, nullptr, nullptr, "h:1" }, 403, 0 },
        { "GET, the token", { "GET", TOKEN, nullptr, nullptr, nullptr, "h:1" }, 0, 1 },
        { "GET, the cookie", { "GET", nullptr, cookie.c_str(), nullptr, nullptr, "h:1" }, 0, 0 },
        { "GET, the cookie among others",
          { "GET", nullptr, among.c_str(), nullptr, nullptr, "h:1" }, 0, 0 },
        { "GET, a wrong cookie", { "GET", nullptr, "pulvane=0123456789abcdef0123456789abcdee", nullptr, nullptr, "h:1" },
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
        { "POST, no origin", { "POST", nullptr, nullptr, TOKEN, nullptr, "h:1" }, 403, 0 },
        { "POST, no host", { "POST", nullptr, nullptr, TOKEN, "http://h:1", nullptr }, 403, 0 },
        { "POST, a wrong header", { "POST", nullptr, nullptr, other.c_str(), "http://h:1", "h:1" }, 403, 0 },
        { "another method with everything", { "PUT", TOKEN, cookie.c_str(), TOKEN, "http://h:1", "h:1" }, 403, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int set_cookie = -1;
        EXPECT_EQ(web_admit(&c.r, TOKEN, &set_cookie), c.status);
        EXPECT_EQ(set_cookie, c.set_cookie);
    }
}

TEST(WebJson, KeyChangesAndWhatIsNotOne)
{
    const struct {
        const char *body;
        int ok;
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        char code[32];
        int down = -1;
        const char *why = nullptr;
        int ok = json_key_change(c.body, strlen(c.body), code, sizeof code, &down, &why);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_STREQ(code, c.code);
            EXPECT_EQ(down, c.down);
        } else {
            ASSERT_NE(why, nullptr);
            EXPECT_NE(why[0], '\0');
        }
    }
}

// Every key the real keyboard's tables give a meaning has the browser's name
// that reaches it, so the page can type whatever a PC keyboard can; the names
// reach one key each.
TEST(BrowserKeys, EveryKeyOfTheTablesHasItsName)
{
    std::set<int> reached;
    for (int k = 0; k < KEY_MAX; k++) {
        if (pc_key_role(k) == PC_NONE && pc_game_bit(k) < 0)
            continue;
        SCOPED_TRACE(k);
        const char *name = browser_key_name(k);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(browser_key(name, strlen(name)), k);
        EXPECT_TRUE(reached.insert(k).second);
    }
    EXPECT_GT(reached.size(), 90u);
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
