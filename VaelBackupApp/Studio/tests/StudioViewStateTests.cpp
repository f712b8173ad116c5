/*
 * Checks the state behind the live progress banner, the tray title, the score card, the sidebar
 * and the recovery key dialog, comparing plain values instead of drawn views. The banner tests
 * build a BackupProgressUpdate, apply it to a LiveBackupProgressState and read the texts, flags
 * and colours that studioProgressBannerState derives from it. The state carries samples, pause and
 * stall marks from one call to the next, so the order of begin, apply and finish is part of what
 * is tested. Where elapsed time matters, it comes from a manual clock or an explicit time point.
 */
#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupApp/Studio/LiveProgressHop.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vael;

namespace {

// Sets just the plan name, phase and file count. The other fields keep their defaults, so a test
// that adds no speed, total or current file also checks how their absence is shown.
BackupProgressUpdate record(BackupPhase phase, std::int64_t files) {
    BackupProgressUpdate update;
    update.planName = "Docs";
    update.phase = phase;
    update.filesProcessed = files;
    return update;
}

}  // namespace

TEST(LiveProgressHop, PassesTenRecordsASecondPhaseChangesAndTheLastOne) {
    ManualClock clock;
    std::vector<std::int64_t> passed;
    LiveProgressHop hop(clock, [&](const BackupProgressUpdate& update) { passed.push_back(update.filesProcessed); });

    struct Step {
        std::chrono::milliseconds after;
        BackupPhase phase;
        std::int64_t files;
    };
    // The first field is the gap since the previous step. The phase change at 20 ms passes its
    // record and restarts the interval, so the next record is due at 120 ms: those at 70 and 119
    // ms are withheld, the one at 120 ms passes.
    const Step steps[] = {
        {std::chrono::milliseconds(0), BackupPhase::scanning, 1},             // the first
        {std::chrono::milliseconds(10), BackupPhase::scanning, 2},            // withheld
        {std::chrono::milliseconds(10), BackupPhase::chunkingAndStoring, 3},  // phase change
        {std::chrono::milliseconds(50), BackupPhase::chunkingAndStoring, 4},  // withheld
        {std::chrono::milliseconds(49), BackupPhase::chunkingAndStoring, 5},  // withheld, 99 ms
        {std::chrono::milliseconds(1), BackupPhase::chunkingAndStoring, 6},   // 100 ms
        {std::chrono::milliseconds(20), BackupPhase::chunkingAndStoring, 7},  // withheld until the flush
    };
    for (const Step& step : steps) {
        clock.advance(step.after);
        hop.offer(record(step.phase, step.files));
    }
    // Records 2, 4 and 5 are gone for good: a record that passes replaces the ones withheld before
    // it, so no backlog builds up.
    EXPECT_EQ(passed, (std::vector<std::int64_t>{1, 3, 6}));
    // Record 7 came 20 ms after record 6 and nothing follows it. Without the flush the receiver
    // would stay at the figures of record 6.
    hop.flush();
    EXPECT_EQ(passed, (std::vector<std::int64_t>{1, 3, 6, 7}));
    // Nothing withheld: a second flush passes nothing again.
    hop.flush();
    EXPECT_EQ(passed.size(), 4u);
}

TEST(LiveProgressState, BeginClearsAndTheSamplesKeepTheNewest) {
    LiveBackupProgressState state;
    int notified = 0;
    const StudioObservation watch = state.observe([&] { ++notified; });
    state.begin(Uuid::random(), "Docs", BackupPhase::preparing);
    for (int i = 1; i <= 40; ++i) {
        BackupProgressUpdate update = record(BackupPhase::chunkingAndStoring, i);
        // A speed of i sample units gives a sample of exactly i, so a sample's value tells which
        // record it came from.
        update.bytesPerSecond = i * LiveBackupProgressState::bytesPerSampleUnit;
        update.fractionCompleted = i / 40.0;
        state.apply(update);
    }
    // Forty samples went in and the oldest dropped out first. The line now runs from 9 to 40,
    // which is 32 samples; another maximum would need other front values here.
    ASSERT_EQ(state.throughputSamplesMBps().size(), LiveBackupProgressState::maximumThroughputSamples);
    EXPECT_EQ(state.throughputSamplesMBps().front(), 9.0);
    EXPECT_EQ(state.throughputSamplesMBps().back(), 40.0);
    state.apply(record(BackupPhase::chunkingAndStoring, 41));  // no speed: the line falls to 0
    EXPECT_EQ(state.throughputSamplesMBps().front(), 10.0);
    EXPECT_EQ(state.throughputSamplesMBps().back(), 0.0);
    // One call from begin, forty from the loop and one from the record without a speed make 42:
    // observers are told once per call, not once per changed field.
    EXPECT_EQ(notified, 42);

    state.setPaused(true);
    // Finishing clears the pause together with the activity, while the plan name stays readable
    // after the end.
    state.finish();
    EXPECT_FALSE(state.isActive());
    EXPECT_FALSE(state.isPaused());
    EXPECT_EQ(state.activePlanName(), "Docs");

    // The second begin has to drop the first run's samples and its count of 41 files, or the new
    // run would open with old figures.
    state.begin(Uuid::random(), "Photos", BackupPhase::preparing);
    EXPECT_TRUE(state.throughputSamplesMBps().empty());
    EXPECT_EQ(state.filesProcessed(), 0);
    EXPECT_EQ(state.fractionCompleted(), 0);
}

TEST(StudioViewState, TheTrayTitleShowsTheRoundedPercentOnlyWhileActive) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        bool active;
        double fraction;
        std::string title;
    };
    // The fraction is scaled to percent and rounded, so 0.425 becomes 42.5 and then 43. The
    // leading space belongs to the title.
    const Case cases[] = {
        {true, 0.42, " 42%"}, {true, 0.425, " 43%"}, {true, 0.0, " 0%"},  {true, 1.0, " 100%"},
        {true, nan, ""},      {true, inf, ""},       {false, 0.42, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(statusItemTitle(c.active, c.fraction), c.title) << c.fraction;
    // Halves round away from zero, so -0.5 becomes -1. NaN gives 0 here but an empty title above,
    // which means the title has to test for a finite fraction before it rounds.
    EXPECT_EQ(roundedPercent(-0.005), -1);
    EXPECT_EQ(roundedPercent(nan), 0);
}

TEST(StudioViewState, TheScoreColoursFollowTheThresholds) {
    struct Case {
        int score;
        VaelColor scoreColor;
        VaelColor barColor;
    };
    // The scores sit on both sides of the thresholds 50 and 80. The text has three colours and the
    // bar two: at 49 the text is danger while the bar is warning, and from 80 both are success.
    const Case cases[] = {
        {0, VaelGlassTokens::danger, VaelGlassTokens::warning},   {49, VaelGlassTokens::danger, VaelGlassTokens::warning},
        {50, VaelGlassTokens::warning, VaelGlassTokens::warning}, {79, VaelGlassTokens::warning, VaelGlassTokens::warning},
        {80, VaelGlassTokens::success, VaelGlassTokens::success}, {100, VaelGlassTokens::success, VaelGlassTokens::success},
    };
    for (const Case& c : cases) {
        BackupHealthSummary summary;
        summary.score = c.score;
        const StudioScoreCardState state = studioScoreCardState(summary, VaelLanguage::en);
        EXPECT_EQ(state.scoreColor, c.scoreColor) << c.score;
        EXPECT_EQ(state.barColor, c.barColor) << c.score;
        EXPECT_EQ(state.scoreText, std::to_string(c.score) + "/100");
        EXPECT_DOUBLE_EQ(state.barFraction, c.score / 100.0);
        EXPECT_FALSE(state.savingsLine);
    }
    // Storing fewer bytes than the logical total makes the savings line appear. Its two ends are
    // compared, and the amount between them is left open.
    BackupHealthSummary saved;
    saved.totalLogicalBytes = 3'000'000;
    saved.totalStoredBytes = 1'000'000;
    const auto line = studioScoreCardState(saved, VaelLanguage::en).savingsLine;
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("Saved ")) << *line;
    EXPECT_TRUE(line->ends_with(" via FastCDC")) << *line;
}

TEST(StudioViewState, TheBannerShowsTheRunningOrPausedOperation) {
    LiveBackupProgressState progress;
    // Before any begin or record there is no banner at all, so a caller must test the optional
    // before reading it.
    EXPECT_FALSE(studioProgressBannerState(progress, VaelLanguage::en));
    progress.begin(Uuid::random(), "Docs", BackupPhase::preparing);
    BackupProgressUpdate update = record(BackupPhase::chunkingAndStoring, 3);
    update.totalFiles = 10;
    update.fractionCompleted = 0.3;
    update.bytesPerSecond = 2 * 1024 * 1024;
    update.currentFile = "docs/a.txt";
    progress.apply(update);

    auto running = studioProgressBannerState(progress, VaelLanguage::en);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->title, "Docs · Deduplicating & encrypting…");
    EXPECT_EQ(running->percent, "30%");
    EXPECT_EQ(running->fileCount, std::optional<std::string>("3/10 files"));
    EXPECT_EQ(running->currentFile, "docs/a.txt");
    EXPECT_TRUE(running->speed);
    EXPECT_EQ(running->pauseButtonTitle, "Pause");
    EXPECT_TRUE(running->statusSymbolName.empty());

    // Pausing changes the banner without a new record: the pause text replaces the phase, the
    // button offers to resume, and the speed goes although the last record carried one.
    progress.setPaused(true);
    auto paused = studioProgressBannerState(progress, VaelLanguage::tr);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->title, "Docs · Duraklatıldı");
    EXPECT_EQ(paused->pauseButtonTitle, "Devam Et");
    EXPECT_EQ(paused->statusSymbolName, "pause.circle.fill");
    EXPECT_FALSE(paused->speed);
}

// Each operation is named for what it does, its count says what it counts, and where the percent is
// the share of bytes, those bytes stand beside it.
TEST(StudioViewState, TheBannerSaysWhatEachOperationDoesAndCounts) {
    struct Case {
        BackupPhase phase;
        BackupProgressUnit unit;
        std::string title;
        std::string count;
    };
    using U = BackupProgressUnit;
    // With phaseDefault the phase picks the wording: files for storing, chunks for replicating,
    // items for pruning. An explicit unit overrides that, which is how the one verifying phase
    // comes to four different counts.
    const std::vector<Case> cases{
        {BackupPhase::chunkingAndStoring, U::phaseDefault, "Docs · Deduplicating & encrypting…",
         "4/10 files · 400 B of 1.0 KB"},
        {BackupPhase::restoring, U::phaseDefault, "Docs · SHA-256 verified restore…", "4/10 files · 400 B of 1.0 KB"},
        {BackupPhase::replicating, U::phaseDefault, "Docs · Copying sealed chunks to the 3-2-1 copy…",
         "4/10 chunks · 400 B of 1.0 KB"},
        {BackupPhase::mirroring, U::phaseDefault, "Docs · Mirroring files…", "4/10 files"},
        {BackupPhase::verifying, U::phaseDefault, "Docs · Cryptographic verification…", "4/10 checked"},
        {BackupPhase::pruning, U::phaseDefault, "Docs · Pruning orphan chunks…", "4/10 items"},
        // An audit reads its snapshots first, then checks chunks; a fire drill checks files.
        {BackupPhase::verifying, U::snapshots, "Docs · Cryptographic verification…", "4/10 snapshots read"},
        {BackupPhase::verifying, U::chunks, "Docs · Cryptographic verification…",
         "4/10 chunks checked · 400 B of 1.0 KB"},
        {BackupPhase::verifying, U::files, "Docs · Cryptographic verification…", "4/10 files · 400 B of 1.0 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.phase)) + " " + c.count);
        LiveBackupProgressState progress;
        BackupProgressUpdate update = record(c.phase, 4);
        update.countedUnit = c.unit;
        update.totalFiles = 10;
        update.bytesProcessed = 400;
        // The numbers are the same in every case, so the texts differ by phase and unit alone.
        // Units are decimal: 1000 bytes print as 1.0 KB. Mirroring, for one, leaves the bytes out
        // although the record has them.
        update.totalBytes = 1000;
        update.fractionCompleted = 0.4;
        // No begin comes first: one applied record is enough for a banner, and the plan name in
        // the title comes from that record.
        progress.apply(update);
        const auto banner = studioProgressBannerState(progress, VaelLanguage::en);
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->title, c.title);
        EXPECT_EQ(banner->percent, "40%");
        EXPECT_EQ(banner->fileCount, c.count);
    }
    LiveBackupProgressState progress;
    BackupProgressUpdate update = record(BackupPhase::replicating, 4);
    update.totalFiles = 10;
    progress.apply(update);
    EXPECT_EQ(studioProgressBannerState(progress, VaelLanguage::tr)->fileCount, "4/10 blok");
    EXPECT_EQ(phaseLabel(BackupPhase::mirroring, VaelLanguage::tr), "Dosyalar aynalanıyor…");
}

// A step that says nothing while it runs (a pre-run command) counts its time, until the next record.
TEST(StudioViewState, TheBannerCountsTheTimeOfAStepThatReportsNothing) {
    using namespace std::chrono_literals;
    // A fixed point on the steady clock. The current time is passed in as this point plus some
    // seconds, so the elapsed text does not depend on the real clock.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    LiveBackupProgressState progress;
    progress.begin(Uuid::random(), "Docs", BackupPhase::preparing);
    BackupProgressUpdate status = record(BackupPhase::preparing, 0);
    status.currentFile = "Running pre-backup command (stopped after 2 min)…";
    progress.apply(status);
    EXPECT_EQ(studioProgressBannerState(progress, VaelLanguage::en, start + 65s)->currentFile,
              "Running pre-backup command (stopped after 2 min)…");
    // Passing a current time did not start a count above; setting the start point does. The 65
    // seconds since then read 01:05, in minutes and seconds.
    progress.setStatusSince(start);
    const auto counting = studioProgressBannerState(progress, VaelLanguage::en, start + 65s);
    EXPECT_EQ(counting->currentFile, "Running pre-backup command (stopped after 2 min)… · 01:05");
    EXPECT_TRUE(counting->countsTime);
    // The same status again keeps counting; the run's first record ends it.
    progress.apply(status);
    EXPECT_TRUE(studioProgressBannerState(progress, VaelLanguage::en, start + 66s)->countsTime);
    // A record that differs from the status drops the start point. This one names no file, so a
    // lone ellipsis takes the place of the file name.
    progress.apply(record(BackupPhase::scanning, 0));
    const auto scanning = studioProgressBannerState(progress, VaelLanguage::en, start + 67s);
    EXPECT_FALSE(scanning->countsTime);
    EXPECT_EQ(scanning->currentFile, "…");
}

TEST(StudioViewState, TheRecoveryKeyDialogNamesTheSuitesPasswordManager) {
    const StudioRecoveryKeyState fresh = studioRecoveryKeyState("KEY-1234", false, VaelLanguage::en);
    EXPECT_EQ(fresh.recoveryKey, "KEY-1234");
    EXPECT_NE(fresh.explanation.find("VaelKeys"), std::string::npos);
    EXPECT_EQ(fresh.copy.title, "Copy Key");
    EXPECT_EQ(studioRecoveryKeyState("KEY-1234", true, VaelLanguage::en).copy.title, "Copied (Concealed)");
}

TEST(StudioViewState, TheSidebarListsEveryTabWithThePlanCount) {
    const auto rows = studioSidebarRows(BackupStudioTab::plans, 3, VaelLanguage::en);
    ASSERT_EQ(rows.size(), allBackupStudioTabs.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].tab, allBackupStudioTabs[i]);
        EXPECT_EQ(rows[i].isSelected, rows[i].tab == BackupStudioTab::plans);
        EXPECT_EQ(rows[i].badge.has_value(), rows[i].tab == BackupStudioTab::plans);
        // Reading a raw value back must give the same tab, or a tab kept as text could not be
        // found again.
        EXPECT_EQ(backupStudioTabFromRawValue(rawValue(rows[i].tab)), rows[i].tab);
    }
    EXPECT_EQ(rows[1].badge, std::optional<std::string>("3"));
    // Index 1 is the plans row. A count of 0 gives no badge, not a badge that says "0".
    EXPECT_FALSE(studioSidebarRows(BackupStudioTab::dashboard, 0, VaelLanguage::en)[1].badge);
    EXPECT_FALSE(backupStudioTabFromRawValue("Dashboard"));
}

// The rate read and the rate stored are two lines that share their points; the line falls to 0
// when the operation ends or stalls, so neither the graph nor the banner goes on showing a rate
// nothing moves at. A record after a stall takes the rates up again.
TEST(LiveProgressState, TheRatesFallToZeroWhenTheOperationEndsOrStalls) {
    using namespace std::chrono_literals;
    const double mb = LiveBackupProgressState::bytesPerSampleUnit;
    const auto rates = [&](double read, double stored) {
        BackupProgressUpdate update = record(BackupPhase::chunkingAndStoring, 1);
        update.bytesPerSecond = read * mb;
        update.storedBytesPerSecond = stored * mb;
        return update;
    };
    LiveBackupProgressState state;
    state.begin(Uuid::random(), "Docs", BackupPhase::preparing);
    state.apply(rates(0, 0));  // nothing moved yet: no sample
    EXPECT_TRUE(state.throughputSamplesMBps().empty());
    state.apply(rates(40, 12));
    state.apply(rates(0, 8));  // only the writes moved: a sample of each all the same
    state.apply(rates(0, 0));  // nothing moves now: the line falls, once
    state.apply(rates(0, 0));
    // Five records gave three samples: the first had no line to lower and the last found it
    // already at 0. When either speed moves, both lines get a sample, so they stay equally long
    // and one index means the same moment in both.
    EXPECT_EQ(state.throughputSamplesMBps(), (std::vector<double>{40, 0, 0}));
    EXPECT_EQ(state.storedThroughputSamplesMBps(), (std::vector<double>{12, 8, 0}));

    state.apply(rates(30, 10));
    const auto since = std::chrono::steady_clock::time_point{} + 1h;
    // The note takes the place of the current file and the time since the start of the wait is
    // added to it, so 12 seconds later the text ends in 00:12.
    state.markStalled("Waiting for nas to answer (up to 60 s)", since);
    EXPECT_TRUE(state.isStalled());
    EXPECT_EQ(state.bytesPerSecond(), 0);
    EXPECT_EQ(state.storedBytesPerSecond(), 0);
    EXPECT_EQ(state.throughputSamplesMBps().back(), 0);
    EXPECT_EQ(state.storedThroughputSamplesMBps().back(), 0);
    const auto waiting = studioProgressBannerState(state, VaelLanguage::en, since + 12s);
    EXPECT_EQ(waiting->currentFile, "Waiting for nas to answer (up to 60 s) · 00:12");
    EXPECT_FALSE(waiting->speed);
    // Marked again, the line does not sink further.
    const std::size_t samples = state.throughputSamplesMBps().size();
    state.markStalled("Waiting for nas to answer (up to 60 s)", since);
    EXPECT_EQ(state.throughputSamplesMBps().size(), samples);

    // The record alone ends the stall. If the note or the start time stayed, the banner would go
    // on counting a wait while data moves again.
    state.apply(rates(20, 5));
    EXPECT_FALSE(state.isStalled());
    EXPECT_FALSE(state.stallNote());
    EXPECT_FALSE(state.statusSince());
    const auto rate = [&](double mbps) { return VaelByteFormatter::format(std::int64_t(mbps * mb)) + "/s"; };
    EXPECT_EQ(studioProgressBannerState(state, VaelLanguage::en)->speed, rate(20) + " read · " + rate(5) + " stored");

    // No further record comes to lower the rates, so finishing has to do it: the last record said
    // 20 and 5.
    state.finish();
    EXPECT_EQ(state.bytesPerSecond(), 0);
    EXPECT_EQ(state.throughputSamplesMBps().back(), 0);
    EXPECT_EQ(state.storedThroughputSamplesMBps().back(), 0);
}

// A finished operation is not running: the banner says so with a tick, without a spinner and
// without Pause or Stop, which could do nothing; a run that reads without storing shows one rate.
TEST(StudioViewState, ACompletedBannerLosesItsSpinnerAndControls) {
    struct Case {
        BackupPhase phase;
        double read;
        double stored;
        bool completed;
        std::optional<std::string> speed;
    };
    // When one rate moves, one is shown. A read rate stands bare, while a stored rate is labelled
    // so that it is not taken for reading. With neither, the speed is absent and not a zero.
    const Case cases[] = {
        {BackupPhase::chunkingAndStoring, 2'000'000, 0, false, VaelByteFormatter::format(2'000'000) + "/s"},
        {BackupPhase::chunkingAndStoring, 0, 1'000'000, false, VaelByteFormatter::format(1'000'000) + "/s stored"},
        {BackupPhase::completed, 0, 0, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.phase)));
        LiveBackupProgressState progress;
        BackupProgressUpdate update = record(c.phase, 1);
        update.bytesPerSecond = c.read;
        update.storedBytesPerSecond = c.stored;
        update.fractionCompleted = c.completed ? 1.0 : 0.5;
        progress.apply(update);
        const auto banner = studioProgressBannerState(progress, VaelLanguage::en);
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->showsControls, !c.completed);
        EXPECT_EQ(banner->statusSymbolName, c.completed ? "checkmark.circle.fill" : "");
        // The colour is set with or without a symbol: a running banner has an empty symbol name
        // and still carries warning.
        EXPECT_EQ(banner->statusColor, c.completed ? VaelGlassTokens::success : VaelGlassTokens::warning);
        EXPECT_EQ(banner->speed, c.speed);
    }
}
