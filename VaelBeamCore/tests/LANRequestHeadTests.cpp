/*
 * These tests feed request heads as plain strings to the parser and hand the parsed result to the
 * guards, so no socket or server is involved. The parser turns a request line and header lines
 * into a method, a decoded path, headers looked up by lower-case name, and an optional refusal
 * text. The guards then judge that parsed request by its Host, by the origin headers a browser
 * adds, and by whether a page could have sent it without a preflight. Most tests are tables of
 * input and expected result, so a new rule usually means a new row. The last test renders the
 * portal page and searches its HTML.
 */
#include "VaelBeamCore/LAN/LANRequestGuards.hpp"
#include "VaelBeamCore/LAN/LANRequestHead.hpp"
#include "VaelBeamCore/LAN/LANWebPortalHTML.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

using namespace vael;

TEST(LANRequestHead, ReadsLenientRequestLinesAndDecodesPaths) {
    struct Case {
        std::string head;
        std::string method, path;
    };
    // The query is cut off and percent escapes are decoded: "%69nfo?x=1" becomes "info", and
    // "a%20b%2Fc" becomes "a b/c", so a decoded path can hold a slash the sender had escaped. The
    // HTTP version may be missing, and the method comes back in upper case.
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
    // A head needs both a method and a target. Spaces around a lone "GET" do not count as a
    // target, and the next line's "Host:" is not taken for one.
    EXPECT_FALSE(parseLANRequestHead("GET"));
    EXPECT_FALSE(parseLANRequestHead("   GET   \r\nHost: x"));
    EXPECT_FALSE(parseLANRequestHead(""));
}

TEST(LANRequestHead, HeadersAreCaseInsensitiveAndTheLaterOneWins) {
    const auto request = parseLANRequestHead(
        "GET / HTTP/1.1\r\nX-VaelBeam-PIN: 1111\r\nno colon here\r\nx-vaelbeam-pin:\t 2222 \t\r\nEmpty:\r\n"
        "Odd Name : a: b");
    ASSERT_TRUE(request);
    // The second PIN line replaces 1111, and the spaces and tabs around 2222 are trimmed.
    EXPECT_EQ(*request->header("x-vaelbeam-pin"), "2222");
    EXPECT_EQ(*request->header("empty"), "");
    // The name ends at the first colon and loses its trailing space, so later colons stay in the
    // value.
    EXPECT_EQ(*request->header("odd name"), "a: b");
    // A line without a colon is skipped rather than refused. Null means the header is absent,
    // while "Empty:" above gives a pointer to an empty string; the PIN lookup relies on that
    // difference.
    EXPECT_EQ(request->header("no colon here"), nullptr);
    EXPECT_FALSE(request->refusal);

    // Lengths are never replaced: the server must see that two were sent.
    const auto lengths = parseLANRequestHead("POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 5");
    EXPECT_EQ(*lengths->header("content-length"), "3, 5");
}

// Where two readers of a head could disagree on the host or on a header, the head is refused.
TEST(LANRequestHead, TwoHostsAndFoldedLinesAreRefused) {
    // Each row pairs header lines with the refusal expected, nullopt meaning none. A second Host
    // is refused even when it equals the first apart from case, while X-Host and Hostname show
    // that the whole name must match.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Host: desk\r\nHost: evil.example", "More than one Host header"},
        {"Host: desk\r\nhOST :desk", "More than one Host header"},
        {"X-Note: a\r\n Host: evil.example", "Folded header lines are not supported"},
        {"Host: desk\r\nX-VaelBeam-PIN: 1\r\n\t2", "Folded header lines are not supported"},
        {" Host: desk", "Folded header lines are not supported"},
        {"Host: desk\r\nX-Host: other\r\nHostname: other", std::nullopt},
        {"Host: desk\r\nX-Note: a b\t c ", std::nullopt},
    };
    for (const auto& [headers, refusal] : cases) {
        const auto request = parseLANRequestHead("GET / HTTP/1.1\r\n" + headers);
        // A refused head still parses: the reason travels inside the request, so the server can
        // answer with it instead of dropping the connection.
        ASSERT_TRUE(request) << headers;
        EXPECT_EQ(request->refusal, refusal) << headers;
    }
}

TEST(LANRequestGuards, TheHostMustNameThisMachine) {
    // Names match without regard to case or a final dot, on either side: "desk-2.local." here
    // accepts "desk-2.local". The empty entry checks that an empty Host does not match an empty
    // own name.
    const std::vector<std::string> own = {"localhost", "desk", "desk.local", "desk-2.local.", ""};
    // An address literal passes though it is not in the list, since a rebinding page sends its own
    // name, not an address. A name that merely begins with an address fails. The port must be a
    // number up to 65535, and IPv6 needs its brackets, without which the port cannot be told
    // apart.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},  // no Host header at all: no browser
        {"Host: 192.168.1.20", true},
        {"Host: 192.168.1.20:8080", true},
        {"Host: [fe80::1]:8080", true},
        {"Host: [::1]", true},
        {"Host: DESK.Local.:8080", true},
        {"Host: desk-2.local", true},
        {"Host: desk.example", false},
        {"Host: 192.168.1.20.nip.io", false},
        {"Host: ", false},
        {"Host: :8080", false},
        {"Host: desk:http", false},
        {"Host: desk:70000", false},
        {"Host: [::1", false},
        {"Host: [::1]x", false},
        {"Host: [desk]", false},
        {"Host: fe80::1", false},
    };
    for (const auto& [header, accepted] : cases)
        EXPECT_EQ(LANRequestGuards::isOwnHost(*parseLANRequestHead("GET / HTTP/1.1\r\n" + header), own), accepted)
            << header;
}

TEST(LANRequestGuards, OnlyThePortalOrNoPageAtAllMayAct) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Host: 10.0.0.2:8080", true},
        {"Host: 10.0.0.2:8080\r\nOrigin: http://10.0.0.2:8080\r\nSec-Fetch-Site: same-origin", true},
        {"Host: Desk.local\r\nOrigin: http://desk.local:80", true},
        {"Host: 10.0.0.2:8080\r\nSec-Fetch-Site: none", true},
        {"Host: 10.0.0.2:8080\r\nOrigin: https://10.0.0.2:8080", false},
        {"Host: 10.0.0.2:8080\r\nOrigin: http://10.0.0.2:8081", false},
        {"Host: 10.0.0.2:8080\r\nOrigin: null", false},
        {"Origin: http://10.0.0.2:8080", false},
        {"Host: 10.0.0.2:8080\r\nSec-Fetch-Site: same-site", false},
        {"Host: 10.0.0.2:8080\r\nOrigin: http://10.0.0.2:8080\r\nSec-Fetch-Site: cross-site", false},
    };
    for (const auto& [headers, accepted] : cases)
        EXPECT_EQ(LANRequestGuards::isSameOrigin(*parseLANRequestHead("POST /api/v1/upload HTTP/1.1\r\n" + headers)),
                  accepted)
            << headers;
}

TEST(LANRequestGuards, BodiesNeedWhatOnlyAPreflightLetsAPageSend) {
    // Browsers send the three form and text types across sites without asking, so those do not
    // count. A known header counts by its presence, even with an empty value. The media type is
    // compared whole after its parameters are cut, which keeps "application/jsonp" out.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"X-VaelBeam-Filename: a.txt", true},
        {"x-vaelbeam-pin:", true},
        {"Content-Type: Application/JSON ; charset=utf-8", true},
        {"Content-Type: text/plain", false},
        {"Content-Type: application/x-www-form-urlencoded", false},
        {"Content-Type: multipart/form-data; boundary=x", false},
        {"Content-Type: application/jsonp", false},
        {"X-Other: 1", false},
    };
    for (const auto& [header, needed] : cases)
        EXPECT_EQ(LANRequestGuards::needsPreflight(*parseLANRequestHead("POST / HTTP/1.1\r\n" + header)), needed)
            << header;
}

TEST(LANRequestHead, PINComesFromTheHeaderFirstThenTheQuery) {
    // An empty PIN header still beats the query. Within the query the first "pin" wins, its name
    // is case-sensitive, and its value is decoded: "12%334" is "12", then %33 for "3", then "4".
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
    // The apostrophe is left as it is, so the page must keep the name in text or in double-quoted
    // attributes.
    const std::string name = "A&B <i>\"Q\"</i> O'Neil";
    const std::string escaped = "A&amp;B &lt;i&gt;&quot;Q&quot;&lt;/i&gt; O'Neil";
    const auto page = LANWebPortalHTML::render(name, true);
    std::size_t count = 0;
    for (auto at = page.find(escaped); at != std::string::npos; at = page.find(escaped, at + 1)) ++count;
    // The count pins every place the name appears: one left unescaped lowers it, and adding a
    // place to the page means changing it here.
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_NE(page.find("<title>VaelBeam LAN — " + escaped + "</title>"), std::string::npos);
    EXPECT_NE(page.find("placeholder=\"Paste text to beam straight to " + escaped + "'s clipboard...\""), std::string::npos);
    EXPECT_NE(page.find("id=\"pin\""), std::string::npos);
    EXPECT_NE(page.find("placeholder=\"Enter 4-digit LAN PIN shown on " + escaped + "\""), std::string::npos);
    // This computer is named by its own name, never as another platform's machine.
    EXPECT_FALSE(std::regex_search(page, std::regex("\\bMac\\b")));

    // Without a PIN the field disappears, but the page's other controls must all remain.
    const auto open = LANWebPortalHTML::render("Desk", false);
    EXPECT_EQ(open.find("id=\"pin\""), std::string::npos);
    for (const char* id : {"drop", "picker", "uploadLog", "clipText", "clipStatus", "shares"})
        EXPECT_NE(open.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;
}
