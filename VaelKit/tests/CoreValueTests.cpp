/*
 * Pins down the text forms of dates, UUIDs and JSON, both as written and as accepted. Each part
 * writes a known value and compares the exact text, then feeds the reader near misses that must be
 * refused. Date and UUID readers report a refusal through an empty result, while the JSON helpers
 * throw JsonDecodeError.
 */
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <gtest/gtest.h>

using namespace vael;

TEST(CoreIsoDate, FormatsWholeSecondsAndMilliseconds) {
    // Fractions are cut and not rounded: .6789 s becomes 678 ms, and whole seconds stay at 05.
    const Date d = IsoDate::fromUnixSeconds(1767323045.6789);  // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(IsoDate::formatSeconds(d), "2026-01-02T03:04:05Z");
    EXPECT_EQ(IsoDate::formatMilliseconds(d), "2026-01-02T03:04:05.678Z");
    // Times before 1970 count backwards, so -1 is the last second of 1969.
    EXPECT_EQ(IsoDate::formatSeconds(IsoDate::fromUnixSeconds(-1)), "1969-12-31T23:59:59Z");
}

TEST(CoreIsoDate, ReadsOnlyTheNamedForms) {
    EXPECT_EQ(IsoDate::parseSeconds("2026-01-02T03:04:05Z"), IsoDate::fromUnixSeconds(1767323045));
    EXPECT_EQ(IsoDate::parseFractional("2026-01-02T03:04:05.5Z"), IsoDate::fromUnixSeconds(1767323045.5));
    // One rule is broken at a time: a fraction, a numeric offset, a blank for the "T", a day that
    // does not exist, hour 24, lower-case letters, no text, and a bare year.
    for (const char* bad : {"2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05+00:00", "2026-01-02 03:04:05Z",
                            "2026-02-30T00:00:00Z", "2026-01-02T24:00:00Z", "2026-01-02t03:04:05z", "", "2026"})
        EXPECT_FALSE(IsoDate::parseSeconds(bad)) << bad;
    EXPECT_FALSE(IsoDate::parseFractional("2026-01-02T03:04:05Z"));
    // Years the nanosecond clock cannot hold are refused rather than wrapped.
    EXPECT_FALSE(IsoDate::parseSeconds("7526-03-01T10:00:00Z"));
    // Signed 64-bit nanoseconds around 1970 reach from about 1677 to 2262, so 1600 falls outside
    // and 2200 still fits.
    EXPECT_FALSE(IsoDate::parseSeconds("1600-01-01T00:00:00Z"));
    EXPECT_TRUE(IsoDate::parseSeconds("2200-01-01T00:00:00Z"));
    EXPECT_FALSE(IsoDate::parseFractional("2026-01-02T03:04:05.Z"));
}

TEST(CoreUuid, WritesUpperCaseAndReadsAnyCase) {
    auto u = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::parse(u->string()), u);
    for (const char* bad : {"E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    const auto r = Uuid::random();
    // Index 14 is the first digit of the third group (8 digits, a dash, 4 digits, a dash), where a
    // random UUID carries its version, 4.
    EXPECT_EQ(r.string()[14], '4');
    EXPECT_NE(r, Uuid::random());
}

TEST(CoreJson, StrictReadingTakesDefaultsOnlyForMissingOrNull) {
    const Json obj = json::parse(R"({"n": 5, "s": "x", "z": null, "f": 2.0, "neg": -1, "b": true})");
    EXPECT_EQ(json::value<std::int64_t>(obj, "n", 0), 5);
    EXPECT_EQ(json::value<std::int64_t>(obj, "z", 7), 7);
    EXPECT_EQ(json::value<std::int64_t>(obj, "absent", 7), 7);
    // A floating-point number is taken as an integer when it has no fraction; 2.5 is refused
    // below.
    EXPECT_EQ(json::value<std::int64_t>(obj, "f", 0), 2);
    EXPECT_FALSE(json::optional<std::string>(obj, "z"));
    EXPECT_THROW(json::value<std::int64_t>(obj, "s", 0), JsonDecodeError);
    EXPECT_THROW(json::value<bool>(obj, "n", false), JsonDecodeError);
    EXPECT_THROW(json::value<std::uint64_t>(obj, "neg", 0), JsonDecodeError);
    // A required key treats null as missing and throws, where the optional read above returns
    // nothing.
    EXPECT_THROW(json::required<std::string>(obj, "z"), JsonDecodeError);
    EXPECT_THROW(json::parse("{not json"), JsonDecodeError);
    // Far beyond 64 bits, so it has to be refused before any conversion to an integer.
    EXPECT_THROW(json::as<std::int64_t>(Json(8.9e115), "n"), JsonDecodeError);
    EXPECT_THROW(json::as<std::uint64_t>(Json(-1.0), "n"), JsonDecodeError);
    EXPECT_THROW(json::as<std::int64_t>(Json(2.5), "n"), JsonDecodeError);
    // The largest unsigned 64-bit value must come through exactly; a detour through double would
    // round it up to 2^64.
    EXPECT_EQ(json::as<std::uint64_t>(Json(18446744073709551615ULL), "inode"), 18446744073709551615ULL);
}

TEST(CoreJson, WritesThePlatformTextForms) {
    // The keys are given out of order so that the sorting of the output shows.
    Json v = {{"b", "a/b"}, {"a", Json::array({1, 2})}, {"e", Json::object()}, {"c", Json::array()}};
    EXPECT_EQ(json::encodePretty(v),
              "{\n  \"a\" : [\n    1,\n    2\n  ],\n  \"b\" : \"a\\/b\",\n  \"c\" : [],\n  \"e\" : {}\n}");
    EXPECT_EQ(json::encodeCompact(v), R"({"a":[1,2],"b":"a\/b","c":[],"e":{}})");
    EXPECT_EQ(json::encodeCompact(Json("tab\there\x01")), R"("tab\there\u0001")");
}
