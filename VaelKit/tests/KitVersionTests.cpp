/*
 * Pins down how a version is read from bundle info, parsed, ordered, bumped, checked against the
 * release policy and printed. Bundle text becomes a VaelAppVersion, whose semVer() gives the
 * three-number value that the later tests build directly. Parsing reports bad text either as an
 * empty optional or as a VaelSemVerError, and the transition table compares that error's case and
 * its two version texts. The tests share no state, so they can run in any order.
 */
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"
#include "VaelKit/Versioning/VaelVersionBadge.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {
// Takes InfoValue rather than strings so that a test can also store a number under a key.
VaelBundle bundleWith(VaelBundle::InfoValue shortVersion, VaelBundle::InfoValue build) {
    VaelBundle b;
    b.info["CFBundleShortVersionString"] = std::move(shortVersion);
    b.info["CFBundleVersion"] = std::move(build);
    return b;
}
}  // namespace

TEST(KitVersion, AppVersionReadsTrimmedInfoOrFallbacks) {
    EXPECT_EQ(VaelAppVersion::current(bundleWith(std::string(" 2.1.0 \n"), std::string("210")), "1.0.0", "100"),
              (VaelAppVersion{"2.1.0", "210"}));
    // Blank text and a value that is not a string both count as absent: "   " gives 1.0.0, and the
    // integer 7 gives the fallback "100", not "7".
    EXPECT_EQ(VaelAppVersion::current(bundleWith(std::string("   "), std::int64_t(7)), "1.0.0", "100"),
              (VaelAppVersion{"1.0.0", "100"}));
    // Only bundle values are trimmed; a fallback comes back as given, spaces included.
    EXPECT_EQ(VaelAppVersion::current(VaelBundle{}, " 9 ", "x"), (VaelAppVersion{" 9 ", "x"}));

    const VaelAppVersion v{"1.4.2", "142"};
    EXPECT_EQ(v.tag(), "v1.4.2");
    EXPECT_EQ(v.detailedDisplay(), "v1.4.2 (142)");
    EXPECT_EQ(v.semVer(), VaelSemVer(1, 4, 2));
    EXPECT_EQ((VaelAppVersion{"beta", "1"}).semVer(), std::nullopt);
}

TEST(KitVersion, ParsesOnlyThreeNonNegativeIntegers) {
    // One leading v or V, outer whitespace and a sign are accepted as long as no component ends up
    // below zero, so "-0" reads as 0.
    const std::pair<const char*, VaelSemVer> good[] = {
        {"v1.2.3", {1, 2, 3}}, {"V1.2.3", {1, 2, 3}}, {" 1.2.3\n", {1, 2, 3}},
        {"+1.2.3", {1, 2, 3}}, {"-0.1.2", {0, 1, 2}}, {"9223372036854775807.0.0", {INT64_MAX, 0, 0}},
    };
    for (const auto& [text, expected] : good) EXPECT_EQ(VaelSemVer::parsing(text), expected) << text;

    // The value one above INT64_MAX is refused rather than wrapped, and whitespace inside the text
    // is not trimmed.
    for (const char* bad : {"vv1.2.3", "1.2", "1.2.3.4", "1..3", "1.2.3-beta", "1.2.3+5", "1.2.-3", "", "a.b.c",
                            "1.2.+", "9223372036854775808.0.0", "1.2. 3"})
        EXPECT_EQ(VaelSemVer::parsing(bad), std::nullopt) << bad;

    // parse throws where parsing returns nullopt, and its message quotes the input untrimmed.
    try {
        VaelSemVer::parse(" 1.2 ");
        FAIL();
    } catch (const VaelSemVerError& e) {
        EXPECT_EQ(e.errorCase(), VaelSemVerError::Case::invalidFormat);
        EXPECT_STREQ(e.what(), "Invalid SemVer 2.0.0 string: ' 1.2 ' (expected MAJOR.MINOR.PATCH).");
    }
}

TEST(KitVersion, ConstructsOrdersAndBumps) {
    // The constructor raises a negative component to 0, so -4 becomes 0.
    EXPECT_EQ(VaelSemVer(-4, 1, 0).description(), "0.1.0");
    EXPECT_LT(VaelSemVer(1, 9, 9), VaelSemVer(2, 0, 0));
    EXPECT_LT(VaelSemVer(1, 2, 3), VaelSemVer(1, 2, 4));
    const VaelSemVer v(1, 2, 3);
    EXPECT_EQ(v.bumped(VaelVersionBumpKind::build), v);
    EXPECT_EQ(v.bumped(VaelVersionBumpKind::patch), VaelSemVer(1, 2, 4));
    // A bump zeroes the components below it: 1.2.3 becomes 1.3.0, not 1.3.3.
    EXPECT_EQ(v.bumped(VaelVersionBumpKind::minor), VaelSemVer(1, 3, 0));
    EXPECT_EQ(v.bumped(VaelVersionBumpKind::major), VaelSemVer(2, 0, 0));
    // Bumping the largest component saturates instead of wrapping to a negative value.
    EXPECT_EQ(VaelSemVer(INT64_MAX, 0, 0).bumped(VaelVersionBumpKind::major), VaelSemVer(INT64_MAX, 0, 0));

    EXPECT_EQ(versionBumpKindFromString("minor"), VaelVersionBumpKind::minor);
    EXPECT_EQ(versionBumpKindFromString("Minor"), std::nullopt);
}

TEST(KitVersion, TransitionPolicyAcceptsOnlyOneStepOfTheRequestedKind) {
    using K = VaelVersionBumpKind;
    using C = VaelSemVerError::Case;
    struct Case {
        VaelSemVer from, to;
        K kind;
        std::optional<C> expected;
    };
    const VaelSemVer base(1, 2, 3);
    // Some rows fit two errors and fix which one wins: 1.2.3 to 1.2.2 is a downgrade whatever the
    // kind, and 1.2.3 to 1.2.5 is a multi-step jump even for a build bump. A step of one that
    // leaves a lower component above zero, such as 1.3.5, is an unexpected kind.
    const Case cases[] = {
        {base, {1, 2, 4}, K::patch, std::nullopt}, {base, {1, 3, 0}, K::minor, std::nullopt},
        {base, {2, 0, 0}, K::major, std::nullopt}, {base, base, K::build, std::nullopt},
        {base, {1, 2, 2}, K::patch, C::downgradeNotAllowed}, {base, {1, 2, 2}, K::major, C::downgradeNotAllowed},
        {{2, 0, 0}, {1, 9, 9}, K::major, C::downgradeNotAllowed},
        {base, {1, 2, 5}, K::patch, C::multiStepJumpBlocked}, {base, {1, 4, 0}, K::minor, C::multiStepJumpBlocked},
        {base, {3, 0, 0}, K::major, C::multiStepJumpBlocked}, {base, {1, 2, 5}, K::build, C::multiStepJumpBlocked},
        {base, base, K::patch, C::unexpectedBumpKind}, {base, {1, 3, 0}, K::patch, C::unexpectedBumpKind},
        {base, {1, 3, 5}, K::minor, C::unexpectedBumpKind}, {base, {2, 1, 0}, K::major, C::unexpectedBumpKind},
        {base, {1, 2, 4}, K::build, C::unexpectedBumpKind},
        {{0, 0, 0}, {INT64_MAX, 0, 0}, K::major, C::multiStepJumpBlocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.description() + " -> " + c.to.description() + " " + std::string(toString(c.kind)));
        try {
            VaelSemVer::validateTransition(c.from, c.to, c.kind);
            EXPECT_FALSE(c.expected);
        } catch (const VaelSemVerError& e) {
            // Must stop here when no error was expected, as the next line dereferences the
            // optional.
            ASSERT_TRUE(c.expected);
            EXPECT_EQ(e.errorCase(), *c.expected);
            EXPECT_EQ(e.from(), c.from.description());
            EXPECT_EQ(e.to(), c.to.description());
        }
    }
}

TEST(KitVersion, ErrorTextsAndSerialisedForm) {
    EXPECT_STREQ(VaelSemVerError::downgradeNotAllowed("1.2.3", "1.2.2").what(),
                 "Version downgrade blocked: 1.2.3 -> 1.2.2.");
    EXPECT_STREQ(VaelSemVerError::multiStepJumpBlocked("1.2.3", "1.2.5").what(),
                 "Multi-step version jump blocked by Zantheron policy: 1.2.3 -> 1.2.5. Only +1 increments are permitted.");
    EXPECT_STREQ(VaelSemVerError::unexpectedBumpKind(VaelVersionBumpKind::patch, "1.2.3", "1.3.0").what(),
                 "Transition 1.2.3 -> 1.3.0 does not match requested 'patch' bump.");

    // Compared as exact text, so key order and the lack of spaces are part of the format.
    EXPECT_EQ(VaelSemVer(1, 4, 2).encode(), R"({"major":1,"minor":4,"patch":2})");
    const VaelSemVer raw = VaelSemVer::decode(R"({"major":-1,"minor":2,"patch":3})");
    EXPECT_EQ(raw.major, -1);  // read as it stands
    // A missing key is not read as 0, nor is the string "1" converted to a number.
    EXPECT_THROW(VaelSemVer::decode(R"({"major":1,"minor":2})"), JsonDecodeError);
    EXPECT_THROW(VaelSemVer::decode(R"({"major":"1","minor":2,"patch":3})"), JsonDecodeError);
}

TEST(KitVersion, BadgeText) {
    EXPECT_EQ((VaelVersionBadge{{"1.4.2", "142"}, true}).text(), "v1.4.2 (142)");
    EXPECT_EQ((VaelVersionBadge{{"1.4.2", "142"}, false}).text(), "v1.4.2");
    EXPECT_EQ(VaelVersionBadge::fillColor, (VaelColor{1, 1, 1, 0.10}));
}
