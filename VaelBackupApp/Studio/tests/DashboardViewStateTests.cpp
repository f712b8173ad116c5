// What the dashboard shows, computed without a display.

#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include "testsupport/FaultInjectingFileSystem.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cerrno>
#include <cmath>
#include <limits>

using namespace vael;
using namespace std::chrono_literals;

namespace {

// Builds a summary with just the score and the two tip lists filled in; the remaining fields keep
// their defaults. A test that needs plan counts or byte totals sets them on the result, as the
// tile test does.
BackupHealthSummary summaryWith(int score, std::vector<std::string> tipsEN = {}, std::vector<std::string> tipsTR = {}) {
    BackupHealthSummary s;
    s.score = score;
    s.advisorTipsEN = std::move(tipsEN);
    s.advisorTipsTR = std::move(tipsTR);
    return s;
}

// The parse result is dereferenced without a check, so the text has to be a timestamp the parser
// accepts, in the form "2026-12-14T12:00:00Z".
Date at(const char* iso) { return *IsoDate::parseSeconds(iso); }

// Each record gets a fresh random plan ID, so it belongs to no plan until a test overwrites
// planID. The summary is derived from the plan name ("summary of plan-0"), which lets the history
// test tell rows apart.
BackupRunHistoryRecord record(const std::string& plan, BackupRunStatus status, Date started, Date finished) {
    BackupRunHistoryRecord r;
    r.id = Uuid::random();
    r.planID = Uuid::random();
    r.planName = plan;
    r.status = status;
    r.startedAt = started;
    r.finishedAt = finished;
    r.summaryMessage = "summary of " + plan;
    return r;
}

}  // namespace

// Checks the ring colour and the tip symbol as two separate scales over the same score, then the
// choice of tips by language and the snapshot badge.
TEST(DashboardHero, ScoreColourTipsAndBadgeFollowTheSummary) {
    struct Case {
        int score;
        VaelColor ring;
        std::string tipSymbol;
        VaelColor tipColor;
    };
    // The scores sit on both sides of each threshold: 49/50 and 79/80 for the ring, 84/85 for the
    // tip. From 80 to 84 the ring is already green while the tip still shows the warning
    // lightbulb, so the two limits must not be merged.
    for (const Case& c : {Case{0, VaelGlassTokens::danger, "lightbulb.fill", VaelGlassTokens::warning},
                          Case{49, VaelGlassTokens::danger, "lightbulb.fill", VaelGlassTokens::warning},
                          Case{50, VaelGlassTokens::warning, "lightbulb.fill", VaelGlassTokens::warning},
                          Case{79, VaelGlassTokens::warning, "lightbulb.fill", VaelGlassTokens::warning},
                          Case{80, VaelGlassTokens::success, "lightbulb.fill", VaelGlassTokens::warning},
                          Case{84, VaelGlassTokens::success, "lightbulb.fill", VaelGlassTokens::warning},
                          Case{85, VaelGlassTokens::success, "checkmark.shield.fill", VaelGlassTokens::success},
                          Case{100, VaelGlassTokens::success, "checkmark.shield.fill", VaelGlassTokens::success}}) {
        SCOPED_TRACE(c.score);
        const DashboardHeroState hero = dashboardHeroState(summaryWith(c.score), 0, VaelLanguage::en);
        EXPECT_EQ(hero.scoreText, std::to_string(c.score));
        EXPECT_EQ(hero.scoreColor, c.ring);
        // The arc is the score as a share of 100, so 85 fills 0.85 of the ring, and 0 and 100 give
        // an empty and a full one.
        EXPECT_DOUBLE_EQ(hero.arcFraction, c.score / 100.0);
        EXPECT_EQ(hero.tipSymbolName, c.tipSymbol);
        EXPECT_EQ(hero.tipColor, c.tipColor);
    }

    // Five tips in each list against three shown: the first three survive in their given order, so
    // whoever fills the summary must put the most important advice first.
    const BackupHealthSummary five = summaryWith(40, {"e1", "e2", "e3", "e4", "e5"}, {"t1", "t2", "t3", "t4", "t5"});
    EXPECT_EQ(dashboardHeroState(five, 0, VaelLanguage::en).tips, (std::vector<std::string>{"e1", "e2", "e3"}));
    EXPECT_EQ(dashboardHeroState(five, 0, VaelLanguage::tr).tips, (std::vector<std::string>{"t1", "t2", "t3"}));
    // Any language but Turkish reads the English advice, while the titles follow the language.
    const DashboardHeroState german = dashboardHeroState(five, 0, VaelLanguage::de);
    EXPECT_EQ(german.tips, (std::vector<std::string>{"e1", "e2", "e3"}));
    // Fewer than three tips are passed on as they are, without padding, and a summary with none
    // gives an empty list.
    EXPECT_TRUE(dashboardHeroState(summaryWith(40, {"only"}), 0, VaelLanguage::en).tips ==
                std::vector<std::string>{"only"});
    EXPECT_TRUE(dashboardHeroState(summaryWith(40), 0, VaelLanguage::en).tips.empty());

    // With a snapshot count of zero the badge is absent altogether instead of reading "btrfs · 0";
    // a count of 3 puts the number in its text.
    EXPECT_FALSE(dashboardHeroState(five, 0, VaelLanguage::en).snapshotBadge);
    EXPECT_EQ(dashboardHeroState(five, 3, VaelLanguage::en).snapshotBadge, "btrfs · 3");
    const DashboardHeroState turkish = dashboardHeroState(five, 0, VaelLanguage::tr);
    EXPECT_EQ(turkish.title, "Linux Yedekleme Koruma Skoru");
    EXPECT_EQ(turkish.addPlan.title, "Plan Ekle");
    EXPECT_EQ(turkish.scoreSuffix, "/100");
}

TEST(DashboardHero, TheAccessBannerIsThereOnlyWithoutAccess) {
    // The first argument says whether access exists. With it the result is an empty optional, so a
    // caller has to test it before reading the title, as the ASSERT below does before its
    // dereference.
    EXPECT_FALSE(dashboardAccessBanner(true, VaelLanguage::en));
    const auto banner = dashboardAccessBanner(false, VaelLanguage::en);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "VaelBackup Cannot Read Your Home Folder");
    EXPECT_EQ(banner->symbolName, "lock.shield.fill");
}

// The numbers come from three sources: enabled and total plans are counted from the plan list,
// encrypted plans and byte totals are read from the summary, and the fourth tile takes the last
// two counts.
TEST(DashboardTiles, ValuesAndSubtitlesInBothLanguages) {
    BackupPlan on, off;
    // The other plan is left as constructed and counts as enabled. Passed as on, off, on, the list
    // therefore gives "2 / 3" in the first tile.
    off.isEnabled = false;
    BackupHealthSummary s = summaryWith(70);
    // This count is shown as given and is not recounted from the plans: the tile says 1 encrypted
    // both for three plans and, in the Turkish call, for one.
    s.encryptedPlansCount = 1;
    s.totalLogicalBytes = 1000;
    // 250 bytes stored of 1000 logical leaves 750 saved, hence the 75% in the third tile.
    s.totalStoredBytes = 250;
    const std::vector<DashboardTileState> tiles = dashboardTiles(s, {on, off, on}, 2, 1, VaelLanguage::en);
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0].title, "Active Plans");
    EXPECT_EQ(tiles[0].value, "2 / 3");
    EXPECT_EQ(tiles[0].subtitle, "1 AES-256 encrypted");
    EXPECT_EQ(tiles[0].accent, accentColor(VaelProductPalette::deepEmerald));
    EXPECT_EQ(tiles[1].value, VaelByteFormatter::format(1000));
    EXPECT_EQ(tiles[1].subtitle, "Logical file size");
    EXPECT_EQ(tiles[2].value, VaelByteFormatter::format(250));
    EXPECT_EQ(tiles[2].subtitle, "75% saved in the latest snapshots");
    EXPECT_EQ(tiles[2].accent, VaelGlassTokens::success);
    EXPECT_EQ(tiles[3].value, "2");
    EXPECT_EQ(tiles[3].subtitle, "1 NVMe SMART sensor");
    EXPECT_EQ(tiles[3].accent, VaelGlassTokens::warning);

    const std::vector<DashboardTileState> tr = dashboardTiles(s, {on}, 0, 0, VaelLanguage::tr);
    EXPECT_EQ(tr[0].subtitle, "1 AES-256 şifreli");
    EXPECT_EQ(tr[2].subtitle, "Son görüntülerde %75 tasarruf");
    EXPECT_EQ(tr[3].subtitle, "0 NVMe SMART sensörü");

    // No plans at all; nothing logical; more stored than logical.
    const std::vector<DashboardTileState> none = dashboardTiles(summaryWith(0), {}, 0, 0, VaelLanguage::en);
    EXPECT_EQ(none[0].value, "0 / 0");
    EXPECT_EQ(none[0].subtitle, "0 AES-256 encrypted");
    // With zero logical bytes there is no ratio to take, so the subtitle has to fall back to 0%
    // instead of dividing by zero.
    EXPECT_EQ(none[2].subtitle, "0% saved in the latest snapshots");
    // 4000 stored against 1000 logical would work out at minus 300%. Storage can outgrow the data,
    // and the subtitle then stops at 0%.
    s.totalStoredBytes = 4000;
    EXPECT_EQ(dashboardTiles(s, {}, 0, 0, VaelLanguage::en)[2].subtitle, "0% saved in the latest snapshots");
    // Rounded to whole percents, with no grouping and no locale.
    // 100 only when nothing had to be stored.
    EXPECT_EQ(dashboardSavingsSubtitle(99.6, VaelLanguage::en), "99% saved in the latest snapshots");
    // Exactly 100 passes through, while the 99.6 above, which plain rounding would turn into 100,
    // is held at 99.
    EXPECT_EQ(dashboardSavingsSubtitle(100, VaelLanguage::en), "100% saved in the latest snapshots");
    EXPECT_EQ(dashboardSavingsSubtitle(33.3, VaelLanguage::tr), "Son görüntülerde %33 tasarruf");
    // Something saved, yet under half a percent: never "0%" beside the saved bytes.
    EXPECT_EQ(dashboardSavingsSubtitle(0.2, VaelLanguage::en), "<1% saved in the latest snapshots");
    EXPECT_EQ(dashboardSavingsSubtitle(0.2, VaelLanguage::tr), "Son görüntülerde %1'den az tasarruf");
    // The "<1%" wording is kept for a saving above zero; an exact zero still reads as plain 0%.
    EXPECT_EQ(dashboardSavingsSubtitle(0, VaelLanguage::en), "0% saved in the latest snapshots");
}

// Checks the mapping from samples to points. The x positions divide the width evenly, width / (n -
// 1) apart. The y position is bottom - 4 - (value / maximum) * (height - 8), with the ratio
// limited to 0 through 1, so a line drawn at either extreme stays four points inside the
// rectangle.
TEST(DashboardSparkline, TheLineKeepsFourPointsFromTopAndBottom) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> values;
        double maxValue;
        SparklineRect rect;
        std::vector<SparklinePoint> points;
    };
    // First row: height 54 leaves 46 usable, and 3 of 5 is 0.6, so y = 50 - 27.6 = 22.4, while 5
    // of 5 reaches 4. In the third row 9 of 3 is held at the top, and both -3 and the NaN sample
    // land on the bottom line at 50. In the offset row the bottom edge is 10 + 28 = 38, so zero
    // sits at 34.
    const std::vector<Case> cases{
        {"two samples", {3, 5}, 5, {0, 0, 200, 54}, {{0, 22.4}, {200, 4}}},
        {"below the floor of 1.0", {0.2, 0.5, 0.4}, 1, {0, 0, 100, 54}, {{0, 40.8}, {50, 27}, {100, 31.6}}},
        {"clamped above and below", {9, -3, nan}, 3, {0, 0, 10, 54}, {{0, 4}, {5, 50}, {10, 50}}},
        // x counts from the shape's own origin; y from the rectangle's bottom edge.
        {"offset rectangle", {0, 1}, 1, {30, 10, 60, 28}, {{0, 34}, {60, 14}}},
        {"one sample", {4}, 4, {0, 0, 100, 54}, {}},
        {"no sample", {}, 4, {0, 0, 100, 54}, {}},
        {"zero maximum", {1, 2}, 0, {0, 0, 100, 54}, {}},
        {"maximum not a number", {1, 2}, nan, {0, 0, 100, 54}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SparklinePoint> points = SparklineVectorShape{c.values, c.maxValue}.path(c.rect);
        // Has to be an ASSERT, because the loop below indexes both lists with one counter. The
        // last four cases expect no points: a line needs at least two samples and a maximum above
        // zero.
        ASSERT_EQ(points.size(), c.points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The ratios are floating point (3/5 has no exact binary form), so the points are
            // compared within a tolerance and not for equality.
            EXPECT_NEAR(points[i].x, c.points[i].x, 1e-9) << i;
            EXPECT_NEAR(points[i].y, c.points[i].y, 1e-9) << i;
        }
    }
}

TEST(DashboardSparkline, RatesAndScaleComeFromTheSamples) {
    const ThroughputSparklineState none = throughputSparklineState({}, VaelLanguage::en);
    EXPECT_EQ(none.emptyText, "Start a backup or restore to stream live MB/s throughput here.");
    // A single sample still shows the placeholder text, in step with the shape, which draws
    // nothing from fewer than two.
    EXPECT_TRUE(throughputSparklineState({7}, VaelLanguage::en).emptyText);

    const ThroughputSparklineState two = throughputSparklineState({3, 5}, VaelLanguage::en);
    EXPECT_FALSE(two.emptyText);
    // The current rate is the last sample, not an average or the highest. Here it happens to equal
    // the peak; the slow case below, which ends at 0.4 after 0.5, tells them apart.
    EXPECT_EQ(two.currentRate, "5.0 MB/s");
    EXPECT_EQ(two.peak, "Peak: 5.0 MB/s");
    EXPECT_DOUBLE_EQ(two.shape.maxValue, 5);

    // Below 1 MB/s the scale stays at 1.0, and the peak label shows the scale (Turkish writes a
    // decimal comma).
    const ThroughputSparklineState slow = throughputSparklineState({0.2, 0.5, 0.4}, VaelLanguage::tr);
    EXPECT_EQ(slow.currentRate, "0,4 MB/s");
    EXPECT_EQ(slow.peak, "Zirve: 1,0 MB/s");
    EXPECT_DOUBLE_EQ(slow.shape.maxValue, 1);

    // A peak found after a falling start; a first sample that is not a number leaves the scale at 1.0.
    EXPECT_DOUBLE_EQ(throughputSparklineState({12.25, 2, 30.5, 30.5, 4}, VaelLanguage::en).shape.maxValue, 30.5);
    EXPECT_EQ(throughputSparklineState({12.25, 2, 30.5, 4}, VaelLanguage::en).peak, "Peak: 30.5 MB/s");
    EXPECT_DOUBLE_EQ(throughputSparklineState({std::nan(""), 8}, VaelLanguage::en).shape.maxValue, 1);

    // A run that stores has a second line, of the rate stored, on the same scale: a capped write
    // rate stays visibly below a faster read; the last samples at 0 after the run ended.
    const ThroughputSparklineState stored =
        throughputSparklineState({40, 90, 0}, VaelLanguage::en, std::vector<double>{28, 30, 0});
    // Once a stored line is present the rate carries the word "read" to set it apart from
    // "stored"; in the case with one line above, the same field is just "5.0 MB/s".
    EXPECT_EQ(stored.currentRate, "0.0 MB/s read");
    EXPECT_EQ(stored.storedRate, "0.0 MB/s stored");
    EXPECT_EQ(stored.peak, "Peak: 90.0 MB/s");
    ASSERT_TRUE(stored.storedShape);
    // The stored samples reach 30 at most, yet their shape gets the read line's maximum of 90, so
    // their highest point lies a third of the way up. Scaling each line by its own peak would draw
    // them equally high.
    EXPECT_DOUBLE_EQ(stored.storedShape->maxValue, 90);
    EXPECT_EQ(stored.storedShape->values, (std::vector<double>{28, 30, 0}));
    // Nothing stored, or samples that do not pair up: one line.
    EXPECT_FALSE(throughputSparklineState({3, 5}, VaelLanguage::en, std::vector<double>{0, 0}).storedShape);
    // One stored sample against two read samples cannot be matched by position, so the second line
    // is dropped and the read line stands alone.
    EXPECT_FALSE(throughputSparklineState({3, 5}, VaelLanguage::en, std::vector<double>{2}).storedShape);
}

// The badge needs both conditions at once: vault mode and encryption switched on. The third case
// matters most, since a mirror plan can still carry the encryption flag and must not claim a
// protection its plain copies lack.
TEST(DashboardPlans, OnlyAnEncryptedVaultWearsTheEncryptionBadge) {
    struct Case {
        BackupPlanMode mode;
        bool encrypted;
        bool badge;
    };
    for (const Case c : {Case{BackupPlanMode::encryptedVault, true, true}, Case{BackupPlanMode::encryptedVault, false, false},
                         Case{BackupPlanMode::mirrorCloneSafetyNet, true, false}}) {
        BackupPlan plan;
        plan.backupMode = c.mode;
        plan.encryptionEnabled = c.encrypted;
        const DashboardPlansState s = dashboardPlansState({plan}, at("2026-12-14T12:00:00Z"), VaelLanguage::en);
        // The mode is cast to int because a scoped enum cannot be streamed into the failure
        // message as it is.
        EXPECT_EQ(s.rows.front().encryptionBadge.has_value(), c.badge) << int(c.mode) << c.encrypted;
    }
}

// Compares a plan that has run with one that has not. The fields for the last run and the stored
// size are optional and stay empty for the second plan, so a row shows no placeholder for them.
TEST(DashboardPlans, RowsCarryDestinationScheduleBadgeAndLastRun) {
    const Date now = at("2026-12-14T12:00:00Z");
    BackupPlan vault;
    vault.name = "Photos";
    vault.sourcePaths = {"/home/u/Pictures"};
    vault.destination.kind = BackupDestinationKind::sftp;
    vault.destination.remoteHost = "nas.local";
    vault.schedule = BackupScheduleKind::hourly;
    vault.lastRunAt = now - 5min;
    vault.lastStoredBytes = 2048;
    BackupPlan plain;
    plain.name = "Mirror";
    // This flag is what removes the badge from the second row. The plan is merely named "Mirror";
    // its mode is left at the default, the same as the first plan's.
    plain.encryptionEnabled = false;
    plain.sourcePaths = {"/a", "/b"};
    plain.destination.kind = BackupDestinationKind::localFolder;
    plain.destination.localPath = "/srv/backups";

    const DashboardPlansState s = dashboardPlansState({vault, plain}, now, VaelLanguage::en, "en_US");
    EXPECT_EQ(s.heading, "Backup Plans");
    ASSERT_EQ(s.rows.size(), 2u);
    const DashboardPlanRow& a = s.rows[0];
    EXPECT_EQ(a.planID, vault.id);
    EXPECT_EQ(a.destinationSymbol, "terminal.fill");
    EXPECT_EQ(a.encryptionBadge, "AES-256");
    EXPECT_EQ(a.scheduleLabel, label(BackupScheduleKind::hourly, VaelLanguage::en));
    // One source still reads "sources".
    EXPECT_EQ(a.detailLine, "1 source • " + vault.destination.summaryText());
    // The age is counted from lastRunAt to the now passed in, not to the system clock, which keeps
    // the text fixed. No run status is set on this plan, and the row then gives the bare age.
    EXPECT_EQ(a.lastRunText, "5 minutes ago");
    EXPECT_EQ(a.storedBytesText, VaelByteFormatter::format(2048));
    EXPECT_EQ(a.run.title, "Run");
    EXPECT_EQ(a.restore.title, "Restore");
    const DashboardPlanRow& b = s.rows[1];
    EXPECT_FALSE(b.encryptionBadge);
    EXPECT_EQ(b.detailLine, "2 sources • /srv/backups");
    // An empty optional, not an empty string: the plan has neither a last run nor a snapshot to
    // name.
    EXPECT_FALSE(b.lastRunText);
    EXPECT_FALSE(b.storedBytesText);

    const DashboardPlansState tr = dashboardPlansState({plain}, now, VaelLanguage::tr, "tr_TR");
    EXPECT_EQ(tr.rows[0].detailLine, "2 kaynak • /srv/backups");
    EXPECT_EQ(tr.rows[0].run.title, "Çalıştır");
    EXPECT_EQ(tr.rows[0].restore.title, "Geri Yükle");
    EXPECT_TRUE(dashboardPlansState({}, now, VaelLanguage::en).rows.empty());
}

// A run that stored nothing is no recent backup: the row says how it ended, in red for a failure,
// instead of only "5 minutes ago".
TEST(DashboardPlans, ALastRunThatStoredNothingSaysHowItEnded) {
    const Date now = at("2026-12-14T12:00:00Z");
    struct Case {
        std::optional<BackupRunStatus> status;
        VaelLanguage language;
        const char* locale;
        std::string text;
        VaelColor color;
    };
    // Success and success with warnings both left a backup behind, so they show the bare age in
    // the normal colour. A failed or cancelled run puts its outcome in front, and the colours
    // differ: red for the failure, the warning colour for the cancellation.
    const Case cases[] = {
        {BackupRunStatus::succeeded, VaelLanguage::en, "en_US", "5 minutes ago", VaelGlassTokens::textPrimary},
        {BackupRunStatus::partialWarnings, VaelLanguage::en, "en_US", "5 minutes ago", VaelGlassTokens::textPrimary},
        {BackupRunStatus::failed, VaelLanguage::en, "en_US", "Failed · 5 minutes ago", VaelGlassTokens::danger},
        {BackupRunStatus::cancelled, VaelLanguage::en, "en_US", "Cancelled · 5 minutes ago", VaelGlassTokens::warning},
        {BackupRunStatus::failed, VaelLanguage::tr, "tr_TR", "Başarısız · 5 dakika önce", VaelGlassTokens::danger},
    };
    for (const Case& c : cases) {
        BackupPlan plan;
        plan.lastRunAt = now - 5min;
        plan.lastRunStatus = c.status;
        const DashboardPlanRow row = dashboardPlansState({plan}, now, c.language, c.locale).rows.front();
        EXPECT_EQ(row.lastRunText, c.text);
        EXPECT_EQ(row.lastRunColor, c.color) << c.text;
    }
}

// A run that warned more than its history record names: the plan page names what the record
// keeps and counts the rest, in the user's language; a run that named none adds nothing.
TEST(DashboardPlans, TheLastRunsWarningsAreNamedAndTheRestCounted) {
    BackupPlan plan;
    plan.lastRunAt = at("2026-12-14T12:00:00Z");
    plan.lastRunStatus = BackupRunStatus::partialWarnings;
    BackupRunHistoryRecord record;
    record.planID = plan.id;
    record.status = BackupRunStatus::partialWarnings;
    // The total is kept apart from the names: 150 counted and two named leaves 150 - 2 = 148 for
    // the closing line. Were the total taken from the list, the reader would be told of two
    // warnings.
    record.warningCount = 150;
    record.warnings = {"a: vanished before it was read", "b: vanished before it was read"};
    const auto shown = planLastRunWarnings(plan, {record}, VaelLanguage::tr);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text,
              "150 uyarı:\n• a: vanished before it was read\n• b: vanished before it was read\n"
              "… ve 148 tane daha");
    // The list holds the same warnings without the heading and the bullets, but keeps the closing
    // count, so it does not pass for complete on its own.
    EXPECT_EQ(shown->list, "a: vanished before it was read\nb: vanished before it was read\n… ve 148 tane daha");
    // One warning in total and one named leaves nothing over, so no closing line follows, and the
    // heading uses the singular.
    EXPECT_EQ(runWarningsExcerpt({"one"}, 1, 3, VaelLanguage::en), "1 warning:\n• one");

    record.warnings.clear();  // written before runs named their warnings
    // warningCount is still 150 here. A bare number with nothing named is not shown, so the
    // missing names decide and not the count.
    EXPECT_FALSE(planLastRunWarnings(plan, {record}, VaelLanguage::en));
    record.warnings = {"a"};
    record.status = BackupRunStatus::succeeded;  // not the plan's last run
    // The names are back, but the record says succeeded while the plan's last run ended with
    // warnings. The mismatch alone must keep these warnings from being shown as that run's.
    EXPECT_FALSE(planLastRunWarnings(plan, {record}, VaelLanguage::en));
}

// A plan made for a vault that already held snapshots has not run: its row and card name the
// vault's newest snapshot as such, never as the plan's last run, and show the size it holds.
TEST(DashboardPlans, AnAdoptedPlanThatNeverRanNamesTheNewestSnapshot) {
    const Date now = at("2026-12-14T12:00:00Z");
    BackupPlan adopted;
    // The snapshot's time goes into lastStoredAt while lastRunAt stays empty. That gap is how the
    // row and the card tell an adopted vault from a plan that has run.
    adopted.lastStoredAt = now - 10min;
    adopted.lastSnapshotID = "20261214-115000-a1b2c3";
    adopted.lastStoredBytes = 4096;
    const DashboardPlanRow row = dashboardPlansState({adopted}, now, VaelLanguage::en, "en_US").rows.front();
    EXPECT_EQ(row.lastRunText, "Not run yet · newest snapshot 10 minutes ago");
    EXPECT_EQ(row.storedBytesText, VaelByteFormatter::format(4096));
    const PlanLastRunLine card = planCardLastRun(adopted, now, VaelLanguage::en, std::string("en_US"), std::nullopt);
    EXPECT_EQ(card.text, "Not run yet · newest snapshot 10 minutes ago");
    // Once it runs, the run is its last run.
    adopted.lastRunAt = now - 1min;
    adopted.lastRunStatus = BackupRunStatus::succeeded;
    // lastStoredAt still says ten minutes ago, but a run now exists and takes precedence, so the
    // text gives one minute. The card adds "Last run:" where the dashboard row gives just the age.
    EXPECT_EQ(planCardLastRun(adopted, now, VaelLanguage::en, std::string("en_US"), std::nullopt).text,
              "Last run: 1 minute ago");
}

TEST(DashboardDates, RelativeDatesFollowTheLocale) {
    const Date now = at("2026-12-14T12:00:00Z");
    struct Case {
        std::chrono::seconds ago;
        const char* locale;
        std::string text;
    };
    // Ages are cut down to whole units of the largest one that fits, never rounded up: 59 seconds
    // is still "now", 3 hours and 59 seconds is "3 hours", 15 days is 2 weeks, and 400 days is 1
    // year.
    for (const Case& c : {Case{0s, "en_US", "now"}, Case{59s, "en_US", "now"}, Case{60s, "en_US", "1 minute ago"},
                          Case{3 * 3600s + 59s, "en_US", "3 hours ago"}, Case{2 * 86400s, "en_US", "2 days ago"},
                          Case{15 * 86400s, "en_US", "2 weeks ago"}, Case{400 * 86400s, "en_US", "1 year ago"},
                          Case{5 * 60s, "tr_TR", "5 dakika önce"}, Case{5 * 60s, "de_DE", "vor 5 Minuten"},
                          // A clock set back: the run lies ahead.
                          Case{-7200s, "en_US", "in 2 hours"}}) {
        SCOPED_TRACE(c.text);
        // Subtracting a negative age moves the date forward, so the -7200 case lies two hours
        // after now and must read as the future instead of being held at "now".
        EXPECT_EQ(dashboardRelativeDate(now - c.ago, now, std::string(c.locale)), c.text);
    }
    // The locale sets the form of the time and the zone sets the hour: 15:04 UTC is shown
    // unchanged for UTC and as 18:04 for Istanbul, three hours ahead.
    EXPECT_EQ(dashboardClockTime(at("2026-12-14T15:04:00Z"), std::string("de_DE"), std::string("UTC")), "15:04");
    EXPECT_EQ(dashboardClockTime(at("2026-12-14T15:04:00Z"), std::string("tr_TR"), std::string("Europe/Istanbul")),
              "18:04");
}

// Without a locale given, the screens' dates and times are those of the language they show: a
// Turkish studio on an English system says "5 dakika önce" and "15:04". The process's locale
// counts only where it is of the same language, for its region.
TEST(DashboardDates, WithoutALocaleTheyFollowTheLanguageShown) {
    const Date now = at("2026-12-14T15:09:00Z");
    struct Case {
        const char* processLocale;
        VaelLanguage language;
        const char* lastRun;
        const char* finished;
    };
    const Case cases[] = {
        {"en_US", VaelLanguage::en, "5 minutes ago", "3:04\u202FPM"},
        {"en_US", VaelLanguage::tr, "5 dakika önce", "15:04"},
        {"en_US", VaelLanguage::de, "vor 5 Minuten", "15:04"},
        {"en_GB", VaelLanguage::en, "5 minutes ago", "15:04"},
        {"tr_TR", VaelLanguage::en, "5 minutes ago", "3:04\u202FPM"},
    };
    // ICU's default locale is shared by the whole process, so it is saved here and put back after
    // the loop; otherwise later tests would run under the last case's locale.
    const icu::Locale before = icu::Locale::getDefault();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.processLocale) + " " + std::string(code(c.language)));
        // ICU calls do nothing when handed a status that already holds an error, so it is set to
        // success afresh for every case.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.processLocale), status);
        BackupPlan plan;
        plan.lastRunAt = now - 5min;
        plan.lastRunStatus = BackupRunStatus::succeeded;
        EXPECT_EQ(dashboardPlansState({plan}, now, c.language).rows.front().lastRunText, c.lastRun);
        // The locale is left out on purpose for this test, but the zone is fixed to UTC; otherwise
        // the expected 15:04 would depend on the machine's own time zone.
        const auto history = dashboardHistoryState({record("p", BackupRunStatus::succeeded, now - 6min, now - 5min)},
                                                   c.language, std::nullopt, std::string("UTC"));
        EXPECT_EQ(history.rows.front().finishedTime, c.finished);
    }
    UErrorCode status = U_ZERO_ERROR;
    // The loop uses EXPECT, which lets a failed case run on to this restore. An ASSERT in the loop
    // would return from the test early and leave the changed default in place.
    icu::Locale::setDefault(before, status);
}

TEST(DashboardHistory, TheNewestEightRowsWithStatusAndDuration) {
    const Date t = at("2026-12-14T10:00:00Z");
    std::vector<BackupRunHistoryRecord> history;
    // Twelve records against eight rows. The rows are the first eight in the order given, so the
    // history has to arrive with the newest first; record 4, which finishes later than the others,
    // keeps its place.
    for (int i = 0; i < 12; ++i)
        history.push_back(record("plan-" + std::to_string(i), BackupRunStatus::succeeded, t, t + 2s));
    history[1].status = BackupRunStatus::failed;
    history[2].status = BackupRunStatus::partialWarnings;
    history[3].status = BackupRunStatus::cancelled;
    // 83270 ms is 83.27 seconds and shows as "83.3s", with one decimal, while a whole two seconds
    // is "2s" without one.
    history[4].finishedAt = t + 83270ms;
    history[5].finishedAt = t;
    // A finish before the start, as after a clock change, would give minus ten seconds; the row
    // shows "0s" instead, the same as for a run with no length.
    history[6].finishedAt = t - 10s;

    const DashboardHistoryState s = dashboardHistoryState(history, VaelLanguage::en, "de_DE", "UTC");
    EXPECT_EQ(s.heading, "Recent Activity");
    EXPECT_TRUE(s.showsActions);
    EXPECT_FALSE(s.emptyText);
    EXPECT_EQ(s.csvTitle, "CSV");
    EXPECT_EQ(s.jsonTitle, "JSON");
    EXPECT_EQ(s.clearTitle, "Clear");
    // Has to stop the test on a mismatch, since the checks below index rows up to 7.
    ASSERT_EQ(s.rows.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(s.rows[i].id, history[i].id);
    struct Status {
        std::size_t row;
        std::string symbol;
        VaelColor color;
    };
    // Warnings and cancellation share one symbol and colour, so in this card they are told apart
    // by other text and not by the icon.
    for (const Status& c : {Status{0, "checkmark.circle.fill", VaelGlassTokens::success},
                            Status{1, "xmark.octagon.fill", VaelGlassTokens::danger},
                            Status{2, "exclamationmark.triangle.fill", VaelGlassTokens::warning},
                            Status{3, "exclamationmark.triangle.fill", VaelGlassTokens::warning}}) {
        EXPECT_EQ(s.rows[c.row].statusSymbol, c.symbol) << c.row;
        EXPECT_EQ(s.rows[c.row].statusColor, c.color) << c.row;
    }
    EXPECT_EQ(s.rows[0].duration, "2s");
    EXPECT_EQ(s.rows[4].duration, "83.3s");
    EXPECT_EQ(s.rows[5].duration, "0s");
    EXPECT_EQ(s.rows[6].duration, "0s");
    EXPECT_EQ(s.rows[0].finishedTime, "10:00");
    EXPECT_EQ(s.rows[0].planName, "plan-0");
    EXPECT_EQ(s.rows[0].summary, "summary of plan-0");

    const DashboardHistoryState empty = dashboardHistoryState({}, VaelLanguage::tr);
    // With no records there is nothing to export or clear, so the actions are hidden and a
    // sentence takes the place of the rows.
    EXPECT_FALSE(empty.showsActions);
    EXPECT_EQ(empty.emptyText, "Henüz kayıtlı bir yedekleme çalışması yok.");
    EXPECT_EQ(empty.heading, "Son Yedekleme Geçmişi");
    EXPECT_EQ(empty.clearTitle, "Temizle");
    EXPECT_TRUE(empty.rows.empty());
}

// "Clear" asks first, with Cancel on Enter: one unconfirmed click kept nothing of the run history.
// Confirmed, it empties the file and the list at once and says so in the log; a history file that
// cannot be written keeps both and says so, instead of a card that looks empty over a file that
// still holds every run.
TEST(DashboardHistory, ClearingAsksThenEmptiesTheFileOrReportsWhyNot) {
    test::StudioFixture f;
    const Date t = f.clock.now();
    // The store is created and filled before start(), so that the view model finds both records
    // when it loads; the check right after start() relies on that order.
    f.store = f.makeStore(f.secrets);
    f.store->appendHistory(record("Docs", BackupRunStatus::succeeded, t, t + 1s), 200);
    f.store->appendHistory(record("Docs", BackupRunStatus::failed, t, t + 1s), 200);
    f.start();
    ASSERT_EQ(f.vm->history().size(), 2u);
    // Cancel, or the question closed without an answer.
    for (const std::optional<std::size_t> answer : {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
        // Replaced on each pass so that a single answer is queued for a single question. Index 1
        // is Cancel and an empty answer is a closed dialog; both must leave the list and the
        // stored history untouched.
        f.dialogs->alertAnswers = {answer};
        f.vm->clearRunHistory();
        EXPECT_EQ(f.vm->history().size(), 2u);
        EXPECT_EQ(f.store->loadHistory().size(), 2u);
    }
    ASSERT_EQ(f.dialogs->alerts.size(), 2u);
    const StudioAlert& question = f.dialogs->alerts.front();
    EXPECT_EQ(question.message, "Clear the Run History?");
    EXPECT_NE(question.informativeText.find("All 2 recorded runs"), std::string::npos);
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Clear History", "Cancel"}));
    // Index 1 of the buttons is Cancel, so pressing Enter keeps the history, and clearing takes a
    // deliberate choice of index 0.
    EXPECT_EQ(question.defaultButton, 1u);

    f.dialogs->alertAnswers = {0};
    f.vm->clearRunHistory();
    EXPECT_TRUE(f.vm->history().empty());
    EXPECT_TRUE(f.store->loadHistory().empty());
    // Success is reported in the log alone; a toast is raised in the failing case further down.
    EXPECT_TRUE(f.toasts.empty());
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "history", "Run history cleared (2 records)"));

    test::StudioFixture g;
    test::FaultInjectingFileSystem faulty;
    g.store = std::make_shared<BackupConfigStore>(
        g.configFolder(), BackupConfigStoreDependencies{.fileSystem = &faulty, .secrets = g.secrets});
    g.store->appendHistory(record("Docs", BackupRunStatus::succeeded, t, t + 1s), 200);
    g.start();
    // Armed only after the record is stored and the view model has started, so that those steps
    // can write normally. From here the first write fails with ENOSPC, the error for a full disk,
    // and that write belongs to the clearing.
    faulty.failNth(test::FaultInjectingFileSystem::Call::write, 1, ENOSPC, true);
    g.dialogs->alertAnswers = {0};
    g.vm->clearRunHistory();
    // The list in memory must survive along with the file. Emptying it before the write is known
    // to have succeeded would show no runs until the next load brought them back.
    EXPECT_EQ(g.vm->history().size(), 1u);
    EXPECT_EQ(g.store->loadHistory().size(), 1u);
    ASSERT_EQ(g.toasts.size(), 1u);
    EXPECT_TRUE(g.toasts.front().second);
}

// The plan page tells of the plan's last run, not of a restore recorded after it, and a
// circumstance stands in its place in its own colour.
TEST(PlanLastRunLine, TellsOfTheRunNotOfALaterRestore) {
    const Date now = at("2026-12-14T15:09:00Z");
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.lastRunAt = now - 5min;
    plan.lastRunStatus = BackupRunStatus::succeeded;
    BackupRunHistoryRecord run = record("p", BackupRunStatus::succeeded, now - 6min, now - 5min);
    // The helper gave the record a random plan ID, so it has to be tied to this plan; its finish
    // time is the same moment as the plan's lastRunAt.
    run.planID = plan.id;
    run.summaryMessage = "3 files · +1 KB new";
    BackupRunHistoryRecord restore = record("p", BackupRunStatus::succeeded, now - 2min, now - 1min);
    restore.planID = plan.id;
    // The restore belongs to the same plan, succeeded, is newer and stands first in the history
    // passed below. This flag is what marks it as no backup run.
    restore.isRestore = true;
    restore.summaryMessage = "Restored 3 files (1 KB) to /tmp/out";
    EXPECT_EQ(planLastRunDetail(plan, {restore, run}, now, VaelLanguage::en, std::string("en_US")).text,
              "Last run: 5 minutes ago · 3 files · +1 KB new");
    const PlanLastRunLine damaged{"Vault damaged (1 file)", VaelGlassTokens::danger};
    // The history still holds a matching run, yet the given line is returned whole, text and
    // colour, with neither the age nor the run's summary added.
    EXPECT_EQ(planLastRunDetail(plan, {restore, run}, now, VaelLanguage::en, std::string("en_US"), damaged), damaged);
}
