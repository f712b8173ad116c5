#include "VaelBeamCore/LAN/LANRequestHead.hpp"
#include "VaelBeamCore/LAN/LANWebPortalHTML.hpp"

#include <gtest/gtest.h>

using namespace vael;

TEST(LANRequestHead, ReadsLenientRequestLinesAndDecodesPaths) {
    struct Case {
        std::string head;
        std::string method, path;
    };
    const std::vector<Case> cases = {
        {"get /api/v1/info", "GET", "/api/v1/info"},
        {"Post   /api/v1/upload   HTTP/1.1\r\nHost: x", "POST", "/api/v1/upload"},
        {"GET /api/v1/%69nfo?x=1 HTTP/1.1", "GET", "/api/v1/info"},
        {"GET /api/v1/download/a%20b%2Fc", "GET", "/api/v1/download/a b/c"},
        {"GET /api/v1/download/%zz", "GET", "/api/v1/download/%zz"},  // not a URL: the target as sent
        {"GET /a<b>", "GET", "/a<b>"},
    };
    for (const auto& c : cases) {
        const auto request = parseLANRequestHead(c.head);
        ASSERT_TRUE(request) << c.head;
        EXPECT_EQ(request->method, c.method) << c.head;
        EXPECT_EQ(request->path, c.path) << c.head;
    }
    EXPECT_FALSE(parseLANRequestHead("GET"));
    EXPECT_FALSE(parseLANRequestHead("   GET   \r\nHost: x"));
    EXPECT_FALSE(parseLANRequestHead(""));
}

TEST(LANRequestHead, HeadersAreCaseInsensitiveAndTheLaterOneWins) {
    const auto request = parseLANRequestHead(
        "GET / HTTP/1.1\r\nX-VaelBeam-PIN: 1111\r\n  no colon here\r\nx-vaelbeam-pin:\t 2222 \t\r\nEmpty:\r\n"
        "Odd Name : a: b");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request->header("x-vaelbeam-pin"), "2222");
    EXPECT_EQ(*request->header("empty"), "");
    EXPECT_EQ(*request->header("odd name"), "a: b");
    EXPECT_EQ(request->header("no colon here"), nullptr);
}

TEST(LANRequestHead, PINComesFromTheHeaderFirstThenTheQuery) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET /x?pin=1234", "1234"},
        {"GET /x?a=1&pin=12%334&pin=9999", "1234"},
        {"GET /x?pin", ""},
        {"GET /x?PIN=1234", ""},
        {"GET /x?pin=1234\r\nX-VaelBeam-PIN: 0000", "0000"},
        {"GET /x?pin=1234\r\nX-VaelBeam-PIN:", ""},
        {"GET /x", ""},
    };
    for (const auto& [head, pin] : cases) EXPECT_EQ(parseLANRequestHead(head)->presentedPIN(), pin) << head;
}

TEST(LANWebPortalHTML, EscapesTheNameEverywhereAndShowsThePINFieldOnlyWhenAsked) {
    const std::string name = "A&B <i>\"Q\"</i> O'Neil";
    const std::string escaped = "A&amp;B &lt;i&gt;&quot;Q&quot;&lt;/i&gt; O'Neil";
    const auto page = LANWebPortalHTML::render(name, true);
    std::size_t count = 0;
    for (auto at = page.find(escaped); at != std::string::npos; at = page.find(escaped, at + 1)) ++count;
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_NE(page.find("<title>VaelBeam LAN — " + escaped + "</title>"), std::string::npos);
    EXPECT_NE(page.find("placeholder=\"Paste text to beam straight to " + escaped + "'s clipboard...\""), std::string::npos);
    EXPECT_NE(page.find("id=\"pin\""), std::string::npos);
    EXPECT_NE(page.find("placeholder=\"Enter 4-digit LAN PIN shown on Mac\""), std::string::npos);

    const auto open = LANWebPortalHTML::render("Desk", false);
    EXPECT_EQ(open.find("id=\"pin\""), std::string::npos);
    for (const char* id : {"drop", "picker", "uploadLog", "clipText", "clipStatus", "shares"})
        EXPECT_NE(open.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;
}
