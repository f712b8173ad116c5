/*
 * Pins down how a URL's text becomes a BackupURLCommand and when it gives none. The grammar table
 * parses each URL and compares the whole command, so both the chosen alternative and its payload
 * must match. A second test feeds in texts whose scheme does not fit and expects an empty result.
 * The last one checks the equality that the table relies on.
 */
#include "VaelBackupCore/Plans/BackupURLCommand.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

using C = BackupURLCommand;

TEST(UrlCommandGrammar, Table) {
    struct Row {
        const char* url;
        C expected;
    };
    // A later plan value replaces an earlier one, but a bare "plan" without "=" leaves it alone,
    // so "plan=A&plan" still gives A. An empty plan is kept as an empty string, distinct from no
    // plan at all. Percent escapes are decoded while "+" stays a plus. For deep, YES and True
    // count as true in either case, whereas "on", "0" and a bare key give false. With the right
    // scheme but no host, the result is the dashboard tab rather than nothing.
    const Row rows[] = {
        {"vaelbackup://run", C::RunAll{}},
        {"vaelbackup://run?plan=", C::RunPlan{""}},
        {"vaelbackup://run?plan=Docs", C::RunPlan{"Docs"}},
        {"vaelbackup://RUN?PLAN=Docs", C::RunPlan{"Docs"}},
        {"vaelbackup://run?plan=A&plan=B", C::RunPlan{"B"}},
        {"vaelbackup://run?plan=A&plan", C::RunPlan{"A"}},
        {"vaelbackup://run?plan=My%20Docs%2FWork&x=1", C::RunPlan{"My Docs/Work"}},
        {"vaelbackup://run?plan=%20Docs+", C::RunPlan{" Docs+"}},
        {"vaelbackup://run?plan=a=b", C::RunPlan{"a=b"}},
        {"vaelbackup://run-all", C::RunAll{}},
        {"VAELBACKUP://run-all", C::RunAll{}},
        {"vaelbackup://runall?plan=Docs", C::RunAll{}},
        {"vaelbackup://verify?deep=YES", C::Verify{std::nullopt, true}},
        {"vaelbackup://verify?plan=&deep=0", C::Verify{std::string(), false}},
        {"vaelbackup://verify?plan=Docs&deep=on", C::Verify{std::string("Docs"), false}},
        {"vaelbackup://verify?plan=Docs&DEEP=True", C::Verify{std::string("Docs"), true}},
        {"vaelbackup://verify?deep", C::Verify{std::nullopt, false}},
        {"vaelbackup://restore?plan=Docs", C::OpenTimeTravel{std::string("Docs")}},
        {"vaelbackup://timetravel?plan=Docs", C::OpenTimeTravel{std::string("Docs")}},
        {"vaelbackup://timetravel", C::OpenTimeTravel{std::nullopt}},
        {"vaelbackup://bind", C::OpenTab{"drives"}},
        {"vaelbackup://bind?path=", C::OpenTab{"drives"}},
        {"vaelbackup://bind?path=/Volumes/X", C::BindVolume{"/Volumes/X"}},
        {"vaelbackup://tab/Plans/", C::OpenTab{"plans"}},
        {"vaelbackup://tab", C::OpenTab{"dashboard"}},
        {"vaelbackup://tab///", C::OpenTab{"dashboard"}},
        {"vaelbackup://Settings", C::OpenTab{"settings"}},
        {"vaelbackup://drives?plan=x#frag", C::OpenTab{"drives"}},
        {"vaelbackup:run", C::OpenTab{"dashboard"}},
        {"vaelbackup://", C::OpenTab{"dashboard"}},
        {"vaelbackup:///run", C::OpenTab{"dashboard"}},
        // The host without user information and port, escapes decoded leniently.
        {"vaelbackup://me@run:8080?plan=Docs", C::RunPlan{"Docs"}},
        {"vaelbackup://%72un?plan=Docs", C::RunPlan{"Docs"}},
        {"vaelbackup://Ta%4", C::OpenTab{"ta%4"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        const auto parsed = BackupURLCommand::parse(r.url);
        // Stops before the dereference below, since an empty optional has no value to compare.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, r.expected);
    }
}

// The scheme must match as a whole: one more letter, a hyphen or a leading digit is enough to give
// nothing.
TEST(UrlCommandGrammar, OtherSchemesGiveNothing) {
    for (const char* url : {"https://example.invalid/run", "file:///home/a/Documents", "vaelbackupx://run",
                            "vael-backup://run", "run", "", "://run", "1vaelbackup://run"})
        EXPECT_FALSE(BackupURLCommand::parse(url)) << url;
}

TEST(UrlCommandGrammar, CommandsCompareByCaseAndPayload) {
    EXPECT_EQ(C(C::RunPlan{"a"}), C(C::RunPlan{"a"}));
    EXPECT_NE(C(C::RunPlan{"a"}), C(C::RunPlan{"A"}));
    // An absent plan and an empty plan must stay unequal, or the verify rows of the table could
    // not tell them apart.
    EXPECT_NE(C(C::Verify{std::nullopt, false}), C(C::Verify{std::string(), false}));
    // Both hold the same string, so only the alternative can make them differ.
    EXPECT_NE(C(C::OpenTab{"drives"}), C(C::BindVolume{"drives"}));
    ASSERT_TRUE(BackupURLCommand::parse("vaelbackup://run?plan=Docs")->as<C::RunPlan>());
    EXPECT_EQ(BackupURLCommand::parse("vaelbackup://run?plan=Docs")->as<C::RunPlan>()->nameOrID, "Docs");
}

}  // namespace
}  // namespace vael
