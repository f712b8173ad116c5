/*
 * Checks the ASCII, percent-decoding and URL-splitting helpers against tables of inputs and
 * expected results. Splitting leaves escapes as they are, so decoding is a separate step. The
 * lenient decoder keeps a malformed escape as text, while the strict one refuses the whole input.
 */
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Core/UrlComponents.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <string>

using namespace vael;

TEST(KitAsciiText, LowersOnlyAsciiLettersAndReadsHexDigits) {
    EXPECT_EQ(text::asciiLowercased("GET /Key?X=ABC-09_z"), "get /key?x=abc-09_z");
    // Multi-byte UTF-8 stays byte for byte: "İ" and "Ä" must not be mangled into other letters.
    EXPECT_EQ(text::asciiLowercased("\xC4\xB0stanbul \xC3\x84RGER"), "\xC4\xB0stanbul \xC3\x84rger");
    EXPECT_EQ(text::asciiLowercased(""), "");

    const std::string digits = "0123456789abcdefABCDEF";
    // Up to index 15 the index is the value itself; 'A' to 'F' follow at 16 to 21, so 'F' gives 21
    // - 6 = 15.
    for (std::size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(text::hexDigitValue(digits[i]), i < 16 ? int(i) : int(i) - 6) << digits[i];
    // '/' and ':' border the digits, '@' and 'G' the upper-case range, '`' and 'g' the lower-case
    // one, which catches a bound that is off by one.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3'}) EXPECT_EQ(text::hexDigitValue(c), -1) << int(c);
}

TEST(KitPercentDecoding, MalformedEscapesAreKeptOrRefused) {
    // In "%%41" the first % has no two hex digits after it and is kept; reading goes on at the
    // next byte, where %41 gives A. A plus sign stays a plus.
    const struct {
        const char* input;
        const char* lenient;
        std::optional<std::string> strict;
    } cases[] = {
        {"a%20b", "a b", "a b"},
        {"%41%6a+", "Aj+", "Aj+"},
        {"%2F%2f", "//", "//"},
        {"%C3%A9", "\xC3\xA9", "\xC3\xA9"},
        {"100%", "100%", std::nullopt},
        {"%4", "%4", std::nullopt},
        {"%G1x", "%G1x", std::nullopt},
        {"%%41", "%A", std::nullopt},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::percentDecoded(c.input), c.lenient) << c.input;
        EXPECT_EQ(text::strictPercentDecoded(c.input), c.strict) << c.input;
    }
}

TEST(KitUrlComponents, SplitsTheGenericSyntaxWithoutDecoding) {
    using Parts = std::tuple<std::string_view, std::optional<std::string_view>, std::optional<std::string_view>,
                             std::string_view, std::optional<std::string_view>>;
    // The optionals tell absent from empty: "/a/b?" has an empty query, "x:" has none. A ? behind
    // # belongs to the fragment and starts no query. The host begins after the last @ and ends at
    // the first colon, unless it opens with a bracket.
    const struct {
        const char* url;
        Parts parts;
    } cases[] = {
        {"vaelbackup://run?plan=A%20B#frag", {"vaelbackup", "run", "run", "", "plan=A%20B"}},
        {"s3+x.y-z://u:p@h:9/a/b?", {"s3+x.y-z", "u:p@h:9", "h", "/a/b", ""}},
        {"mailto:x@y?subject=%41#a?b", {"mailto", std::nullopt, std::nullopt, "x@y", "subject=%41"}},
        {"file:///tmp/a#b?c", {"file", "", "", "/tmp/a", std::nullopt}},
        {"x:", {"x", std::nullopt, std::nullopt, "", std::nullopt}},
        {"v://a@b@%72un:80", {"v", "a@b@%72un:80", "%72un", "", std::nullopt}},
        {"v://[::1]:8080/p", {"v", "[::1]:8080", "[::1]", "/p", std::nullopt}},
        {"v://u@[fe80::1", {"v", "u@[fe80::1", "[fe80::1", "", std::nullopt}},
        {"v://a:b:c", {"v", "a:b:c", "a", "", std::nullopt}},
        {"v://:9", {"v", ":9", "", "", std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto parts = UrlComponents::split(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(Parts(parts->scheme, parts->authority, parts->host, parts->path, parts->query), c.parts) << c.url;
    }
    // A scheme must start with an ASCII letter and go on with letters, digits, +, - or . up to a
    // colon.
    for (const char* url : {"", ":x", "1ab:x", "a b:x", "-a:x", "\xC3\xA9:x", "no scheme", "a_b:x"})
        EXPECT_FALSE(UrlComponents::split(url)) << url;
}
