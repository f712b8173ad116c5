// Retention selection on fixed calendars and time zones, and the prune plan over a vault.

#include "MaintenanceTestVault.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

using test::manifestAt;
using test::utc;
using Ids = std::vector<std::string>;

// Shortens the table below. The counts go by position: policy(1, 0, 0, 2, 0) keeps the newest
// snapshot and the newest of each of the two latest weeks that have one.
BackupRetentionPolicy policy(std::int64_t last, std::int64_t hourly, std::int64_t daily, std::int64_t weekly,
                             std::int64_t monthly) {
    return BackupRetentionPolicy::make(last, hourly, daily, weekly, monthly);
}

// One row of the selection table. Both keep and remove are compared in order, newest first, so a
// row fixes the sorting as well as the choice. The name becomes part of the test's name and must
// be unique, with only letters, digits and underscores.
struct SelectionCase {
    std::string name;
    std::vector<BackupSnapshotManifest> snapshots;  // in listing order
    BackupRetentionPolicy policy;
    std::string calendar;  // "utc", "iso", "us", "berlin"
    Ids keep;
    Ids remove;
};

// The numbers 2 and 4 mean weeks that start on Monday and a first week with at least four days in
// the year. "utc" has no branch of its own and gets the last line, the same rules as "iso"; rows
// that use it do not depend on weeks.
RetentionCalendar calendarNamed(const std::string& name) {
    if (name == "iso") return RetentionCalendar::withWeekRules("UTC", 2, 4);
    if (name == "us") return RetentionCalendar::forLocale("en_US", "UTC");
    if (name == "berlin") return RetentionCalendar::forLocale("de_DE", "Europe/Berlin");
    return RetentionCalendar::withWeekRules("UTC", 2, 4);
}

// Makes one snapshot a day going backwards, so prefix0 is the newest: daysBack(10, 19, "prev")
// runs from prev0 on 19 March to prev9 on 10 March. The count must not exceed firstDay, or the
// days would run below 1.
std::vector<BackupSnapshotManifest> daysBack(int count, int firstDay, const std::string& prefix) {
    std::vector<BackupSnapshotManifest> out;
    for (int i = 0; i < count; ++i) out.push_back(manifestAt(prefix + std::to_string(i), utc(2026, 3, firstDay - i)));
    return out;
}

// Each row isolates one rule: ties, pins, slots shared between rules, week numbering, year ends
// and time zones. The expected lists are written out by hand, not computed, so they do not repeat
// the logic under test.
std::vector<SelectionCase> selectionCases() {
    std::vector<SelectionCase> cases;
    // With no snapshots there is no newest one to protect, and both lists stay empty whatever the
    // counts.
    cases.push_back({"Empty", {}, policy(5, 24, 7, 4, 12), "utc", {}, {}});

    // Listed oldest first: the selection sorts by date, newest first.
    cases.push_back({"AllZerosKeepNewestAndPinned",
                     {manifestAt("a", utc(2026, 1, 1), true), manifestAt("b", utc(2026, 1, 2)),
                      manifestAt("c", utc(2026, 1, 3))},
                     policy(0, 0, 0, 0, 0), "utc", {"c", "a"}, {"b"}});
    // Negative counts act like zero. The newest snapshot is still kept, so no policy can empty a
    // vault that has snapshots.
    cases.push_back({"NegativeCountsKeepNewest",
                     {manifestAt("a", utc(2026, 1, 1)), manifestAt("b", utc(2026, 1, 2))},
                     policy(-3, -1, -1, -1, -1), "utc", {"b"}, {"a"}});

    // The last-1 rule keeps t3, and t3 also fills the daily bucket of 10 March. The second daily
    // slot goes to y on 9 March, while t2 and t1 fall into a bucket that is already filled.
    cases.push_back({"DailySpendsSlotOnToday",
                     {manifestAt("t3", utc(2026, 3, 10, 18)), manifestAt("t2", utc(2026, 3, 10, 12)),
                      manifestAt("t1", utc(2026, 3, 10, 8)), manifestAt("y", utc(2026, 3, 9, 20))},
                     policy(1, 0, 2, 0, 0), "utc", {"t3", "y"}, {"t2", "t1"}});

    {
        // Keep-last takes the five snapshots of 20 March. Today0 also fills the first of the seven
        // daily buckets, which leaves six for 19 to 14 March, prev0 to prev5. That makes 11 kept,
        // and prev6 to prev9 go.
        SelectionCase c{"KeepLastAndDaily", {}, policy(5, 0, 7, 0, 0), "utc", {}, {}};
        for (int h = 0; h < 5; ++h) c.snapshots.push_back(manifestAt("today" + std::to_string(h), utc(2026, 3, 20, 20 - h)));
        for (auto& m : daysBack(10, 19, "prev")) c.snapshots.push_back(m);
        c.keep = {"today0", "today1", "today2", "today3", "today4", "prev0", "prev1", "prev2", "prev3", "prev4", "prev5"};
        c.remove = {"prev6", "prev7", "prev8", "prev9"};
        cases.push_back(c);
    }

    // Neither snapshot has a parent to settle the tie, so the one listed first counts as the
    // newer.
    cases.push_back({"SameDateKeepsListingOrder",
                     {manifestAt("first", utc(2026, 2, 1)), manifestAt("second", utc(2026, 2, 1))},
                     policy(1, 0, 0, 0, 0), "utc", {"first"}, {"second"}});

    {
        // Three runs in one second, listed against their order: the parent chain decides which
        // is newest, whatever the listing (the ids' random part) says.
        const auto child = [](std::string id, std::optional<std::string> parent) {
            // The children all get the same second, so their dates cannot order them and only the
            // parent links can.
            auto m = manifestAt(std::move(id), utc(2026, 2, 1, 10, 30));
            m.parentSnapshotID = std::move(parent);
            return m;
        };
        // Third follows second and second follows first, which makes third the newest.
        const auto first = child("first", std::nullopt), second = child("second", "first"),
                   third = child("third", "second");
        cases.push_back({"SameSecondNewestByParentChain", {first, second, third}, policy(1, 0, 0, 0, 0), "utc",
                         {"third"}, {"second", "first"}});
        // The same chain from another listing order, now with two kept: the result must again run
        // third, second, first.
        cases.push_back({"SameSecondChainInAnyListingOrder", {second, third, first}, policy(2, 0, 0, 0, 0), "utc",
                         {"third", "second"}, {"first"}});
        // A chain that loops (a damaged vault) stops; such snapshots keep the listing's order.
        const auto loopA = child("loopA", "loopB"), loopB = child("loopB", "loopA");
        // Each names the other as its parent, so neither is the newer by descent. Following the
        // links must still end, and loopA wins by being listed first.
        cases.push_back({"SameSecondLoopingChainKeepsListingOrder", {loopA, loopB}, policy(1, 0, 0, 0, 0), "utc",
                         {"loopA"}, {"loopB"}});
    }

    // A pinned snapshot fills its bucket too, but never takes it from the newest of the bucket.
    cases.push_back({"PinnedOlderDoesNotTakeBucket",
                     {manifestAt("new", utc(2026, 5, 2, 18)), manifestAt("old", utc(2026, 5, 2, 9), true),
                      manifestAt("prev", utc(2026, 5, 1))},
                     policy(1, 0, 1, 0, 0), "utc", {"new", "old"}, {"prev"}});

    // Sat 3 Jan and Sun 4 Jan 2026 share ISO week 1 (Monday first, four days), together with
    // Tue 30 Dec 2025; under US rules (Sunday first, one day) Sunday 4 Jan starts week 2.
    const std::vector<BackupSnapshotManifest> newYear{manifestAt("jan4", utc(2026, 1, 4)), manifestAt("jan3", utc(2026, 1, 3)),
                                                      manifestAt("dec30", utc(2025, 12, 30)),
                                                      manifestAt("dec22", utc(2025, 12, 22))};
    // Jan4 fills week 1 of 2026, where jan3 and dec30 also fall although dec30 lies in the old
    // year. The second weekly slot therefore goes to dec22, in the week before. Grouping by
    // calendar year and week number would split week 1 in two.
    cases.push_back({"IsoWeekAcrossYearBoundary", newYear, policy(1, 0, 0, 2, 0), "iso", {"jan4", "dec22"}, {"jan3", "dec30"}});
    // Jan4 alone fills week 2, and jan3 fills week 1, which it shares with dec30. Both slots are
    // then spent, so dec22 goes as well.
    cases.push_back({"UsWeekAcrossYearBoundary", newYear, policy(1, 0, 0, 2, 0), "us", {"jan4", "jan3"}, {"dec30", "dec22"}});

    {
        // Fourteen month ends: twelve monthly buckets reach back from December 2026 to January 2026.
        SelectionCase c{"MonthlyAcrossYear", {}, policy(1, 0, 0, 0, 12), "utc", {}, {}};
        // Counts back from December 2026. At i = 11 the month is 1, January 2026; at i = 12 it is
        // 0, which becomes December 2025, and at i = 13 it is -1, November 2025. Those last two
        // are expected to go. December 2025 must not fall into the bucket of December 2026, so the
        // bucket has to include the year.
        for (int i = 0; i < 14; ++i) {
            const int month = 12 - i;
            const int year = month >= 1 ? 2026 : 2025;
            const int m = month >= 1 ? month : month + 12;
            c.snapshots.push_back(manifestAt("m" + std::to_string(i), utc(year, m, 15)));
            (i < 12 ? c.keep : c.remove).push_back("m" + std::to_string(i));
        }
        cases.push_back(c);
    }

    // On 25 Oct 2026 Berlin turns its clocks back at 03:00: 00:15Z and 01:15Z are both 02:15 local
    // and share an hourly bucket there, while in UTC they do not.
    const std::vector<BackupSnapshotManifest> fallBack{manifestAt("late", utc(2026, 10, 25, 1, 15)),
                                                       manifestAt("early", utc(2026, 10, 25, 0, 15)),
                                                       manifestAt("before", utc(2026, 10, 24, 23, 15))};
    // Late and early share the local hour 02 and late is the newer. The second slot goes to
    // before, at 01:15 local time.
    cases.push_back({"HourlyAcrossDstInBerlin", fallBack, policy(1, 2, 0, 0, 0), "berlin", {"late", "before"}, {"early"}});
    // In UTC the three fall into the hours 01, 00 and 23, three separate buckets, so the two slots
    // go to late and early.
    cases.push_back({"HourlyAcrossDstInUtc", fallBack, policy(1, 2, 0, 0, 0), "utc", {"late", "early"}, {"before"}});
    // 23:15Z on the 24th is already the 25th in Berlin.
    cases.push_back({"DailyInUserTimeZone", fallBack, policy(1, 0, 2, 0, 0), "berlin", {"late"}, {"early", "before"}});
    return cases;
}

class RetentionSelectionTable : public ::testing::TestWithParam<SelectionCase> {};

// Runs one row. The listing is passed as the row gives it, since ordering it is part of what
// selectSnapshotsToKeep has to do.
TEST_P(RetentionSelectionTable, KeepsAndRemovesAsThePolicySays) {
    const SelectionCase& c = GetParam();
    const auto selection = RetentionPruner::selectSnapshotsToKeep(c.snapshots, c.policy, calendarNamed(c.calendar));
    EXPECT_EQ(selection.keep, c.keep);
    EXPECT_EQ(selection.remove, c.remove);
}

INSTANTIATE_TEST_SUITE_P(Retention, RetentionSelectionTable, ::testing::ValuesIn(selectionCases()),
                         [](const auto& info) { return info.param.name; });

// The same Sunday has a different week number in each locale, so a policy with weekly slots may
// keep different snapshots depending on the user's locale.
TEST(RetentionCalendar, WeekRulesComeFromTheLocale) {
    const Date sunday = utc(2026, 1, 4);
    const auto iso = RetentionCalendar::forLocale("de_DE", "UTC").components(sunday);
    const auto us = RetentionCalendar::forLocale("en_US", "UTC").components(sunday);
    EXPECT_EQ(iso.weekOfYear, 1);
    EXPECT_EQ(us.weekOfYear, 2);
    EXPECT_EQ(iso.yearForWeekOfYear, 2026);
    // 29 Dec 2025 belongs to ISO week 1 of 2026.
    EXPECT_EQ(RetentionCalendar::forLocale("de_DE", "UTC").components(utc(2025, 12, 29)).yearForWeekOfYear, 2026);
    // At 23:30 UTC it is already 00:30 on 1 January 2027 in Berlin. That day is a Friday and still
    // belongs to ISO week 53 of 2026, so the calendar year and the week's year differ in one
    // result.
    const auto berlin = RetentionCalendar::forLocale("de_DE", "Europe/Berlin").components(utc(2026, 12, 31, 23, 30));
    EXPECT_EQ((RetentionCalendarComponents{2027, 1, 1, 0, 2026, 53}), berlin);
}

// Checks both ways to set the time locale: LC_TIME with LC_ALL unset, then LC_ALL alone. The inner
// block ends the first settings before the second ones are made.
TEST(RetentionCalendar, TheUsersCalendarFollowsTZAndTheTimeLocale) {
    const Date sunday = utc(2026, 1, 4, 20);
    {
        test::ScopedEnv zone("TZ", "Asia/Tokyo");
        // LC_ALL takes precedence over LC_TIME, so a value from the surrounding environment would
        // hide the one set on the next line.
        test::ScopedEnv all("LC_ALL", std::nullopt);
        test::ScopedEnv time("LC_TIME", "en_US.UTF-8");
        EXPECT_EQ(RetentionCalendar::current().components(sunday),
                  RetentionCalendar::forLocale("en_US", "Asia/Tokyo").components(sunday));
        // 20:00 UTC on the 4th is 05:00 on the 5th in Tokyo, which shows that the zone was really
        // taken from TZ.
        EXPECT_EQ(RetentionCalendar::current().components(sunday).day, 5);
    }
    test::ScopedEnv zone("TZ", "UTC");
    test::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    // Week 1 comes from the German rules; under US rules this Sunday would be in week 2.
    EXPECT_EQ(RetentionCalendar::current().components(sunday).weekOfYear, 1);
}

// The plan gets a fixed calendar through context_, so the result does not depend on the machine's
// zone or locale. The context holds a pointer to calendar_, and both live as long as the fixture.
class PrunePlanOnMemoryVault : public ::testing::Test {
protected:
    std::shared_ptr<MemoryVault> storage_ = std::make_shared<MemoryVault>();
    MemoryRepositoryBackend backend_{storage_};
    RetentionCalendar calendar_ = RetentionCalendar::withWeekRules("UTC", 2, 4);
    RetentionPruner::PruneContext context_{nullptr, &calendar_};
};

// Keeping only the newest snapshot frees "only old". "Shared" stays because the kept snapshot
// still names it, and the stray chunk goes because no manifest names it at all.
TEST_F(PrunePlanOnMemoryVault, OrphansAreWhatNoKeptSnapshotNeeds) {
    test::MaintenanceTestVault vault(backend_, true);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"shared", "only old"});
    vault.putSnapshot("20260302-120000-bbbbbb", utc(2026, 3, 2), {"shared", "only new"});
    const std::string stray = vault.putChunk("left by a run that never finished");

    const auto plan = RetentionPruner::planPrune(backend_, vault.key(), policy(1, 0, 0, 0, 0), context_);
    EXPECT_EQ(plan.keepSnapshotIDs, Ids{"20260302-120000-bbbbbb"});
    EXPECT_EQ(plan.removeSnapshotIDs, Ids{"20260301-120000-aaaaaa"});
    // The order of the orphans is not part of the contract, so both lists are sorted before they
    // are compared.
    Ids orphans = plan.orphanChunkIDs;
    std::sort(orphans.begin(), orphans.end());
    Ids expected{test::chunkIDOf("only old"), stray};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(orphans, expected);
    std::int64_t bytes = 0;
    for (const auto& c : backend_.listAllChunkIDs()) {
        // Adds up the sizes as stored, not the lengths of the plain texts, since the stored bytes
        // are what a prune gives back.
        if (std::find(expected.begin(), expected.end(), c.sha256) != expected.end()) bytes += c.storedBytes;
    }
    EXPECT_EQ(plan.reclaimableBytes, bytes);
}

// The vault is empty of snapshots, not of chunks. With no manifest to name them, both chunks are
// orphans, and the policy has nothing to act on.
TEST_F(PrunePlanOnMemoryVault, AnEmptyVaultHasEveryChunkAsOrphan) {
    test::MaintenanceTestVault vault(backend_, false);
    vault.putChunk("one");
    vault.putChunk("two");
    const auto plan = RetentionPruner::planPrune(backend_, vault.key(), BackupRetentionPolicy::standard, context_);
    EXPECT_TRUE(plan.keepSnapshotIDs.empty());
    EXPECT_TRUE(plan.removeSnapshotIDs.empty());
    EXPECT_EQ(plan.orphanChunkIDs.size(), 2u);
    EXPECT_GT(plan.reclaimableBytes, 0);
}

// A manifest that cannot be read might name any chunk, so nothing may be called an orphan while it
// is there, not even the stray that no readable manifest names. The damage is reported in the plan
// and does not stop it, and the readable snapshot is still sorted by the policy.
TEST_F(PrunePlanOnMemoryVault, AnUnreadableManifestIsNamedAndHoldsEveryChunk) {
    test::MaintenanceTestVault vault(backend_, true);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"a"});
    vault.putChunk("stray");
    // Written straight through the backend, since the vault helper would store a proper manifest.
    backend_.writeSnapshot("20260302-120000-bbbbbb", toBytes("not a sealed object"));
    const auto plan = RetentionPruner::planPrune(backend_, vault.key(), BackupRetentionPolicy::standard, context_);
    EXPECT_EQ(plan.unreadableSnapshotIDs, std::vector<std::string>{"20260302-120000-bbbbbb"});
    EXPECT_EQ(plan.keepSnapshotIDs, std::vector<std::string>{"20260301-120000-aaaaaa"});
    EXPECT_TRUE(plan.orphanChunkIDs.empty());
    // Without the key no encrypted manifest can be opened: that stops the plan.
    EXPECT_THROW(RetentionPruner::planPrune(backend_, nullptr, BackupRetentionPolicy::standard, context_), BackupError);
}

}  // namespace
}  // namespace vael
