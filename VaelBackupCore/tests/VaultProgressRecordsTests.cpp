/*
 * Checks the records that carry backup progress, restore choices and verification results, and the
 * window that turns byte counts into a rate. Producers clamp a fraction into 0 to 1, and a stage
 * handler then maps it into that stage's share before passing the update on. The rate window keeps
 * state between calls, so its samples are fed in time order; the other checks work on plain
 * values. Raw names of the enums are pinned as well.
 */
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/ThroughputWindow.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelBackupCore/Restore/RestoreConflictPolicy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vael {
namespace {

TEST(VaultProgressRecords, ProducersClampTheFractionWithinZeroAndOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a plain min and max could let it through; it must
    // come out as 0. The infinities land on the nearer end.
    const std::pair<double, double> cases[] = {{-0.5, 0}, {1.7, 1}, {nan, 0}, {0.42, 0.42}, {inf, 1}, {-inf, 0}, {1, 1}};
    for (const auto& [given, stored] : cases) {
        EXPECT_EQ(BackupProgressUpdate::clampedFraction(given), stored) << given;
    }
}

// The rate is that of the last few seconds: a burst long ago does not hold it up, and a slow
// stretch shows as slow once it has lasted the span.
TEST(VaultProgressRecords, TheRateIsThatOfTheLastSeconds) {
    using std::chrono::milliseconds;
    constexpr std::int64_t MB = 1'000'000;
    struct Sample {
        int atMs;
        std::int64_t bytes;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        double expected;  // bytes per second at the last sample
    };
    // A fast file (500 MB in 100 ms), then 5 MB every half second for five seconds.
    std::vector<Sample> fastThenSlow{{100, 500 * MB}};
    // The last sample falls at 5100 ms with 550 MB. Measured from the sample at 100 ms that is 50
    // MB in 5 s, or 10 MB/s; over the whole run it would be about 108 MB/s.
    for (int i = 1; i <= 10; ++i) fastThenSlow.push_back({100 + 500 * i, 500 * MB + 5 * i * MB});
    // 1 MB after 10 ms is divided by 50 ms, giving 20 MB/s. The stall spreads 10 MB over the 10 s
    // since the previous sample. The count that falls to 4 MB still reads as 10 MB over 2 s.
    const Case cases[] = {
        {"a fast file then slow bytes", fastThenSlow, 10.0 * MB},
        {"younger than the span: since the start", {{500, 5 * MB}, {1000, 10 * MB}}, 10.0 * MB},
        {"the first few milliseconds count as 50", {{10, 1 * MB}}, 20.0 * MB},
        {"a stall counts until the next bytes", {{1000, 10 * MB}, {11000, 20 * MB}}, 1.0 * MB},
        {"a count that goes back is no progress", {{1000, 10 * MB}, {2000, 4 * MB}}, 5.0 * MB},
        {"nothing yet", {{2000, 0}}, 0},
    };
    const Clock::SteadyTime start{std::chrono::seconds(1000)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThroughputWindow window(start);
        double rate = -1;
        for (const Sample& sample : c.samples) rate = window.bytesPerSecond(start + milliseconds(sample.atMs), sample.bytes);
        // The absolute part keeps the tolerance above zero for the case that expects 0.
        EXPECT_NEAR(rate, c.expected, c.expected * 1e-9 + 1e-9);
    }
}

// A stage's records keep all but their fraction, which becomes the stage's share of the whole.
TEST(VaultProgressRecords, AStageMapsItsFractionIntoItsShare) {
    std::vector<BackupProgressUpdate> seen;
    // The stage runs from 0.5 to 1, so 0.5 becomes 0.5 + 0.5 * 0.5 = 0.75. A fraction of 7 stops
    // at the stage's end.
    const BackupProgressHandler second = progressStage([&](const BackupProgressUpdate& u) { seen.push_back(u); }, 0.5, 1);
    for (const double fraction : {0.0, 0.5, 1.0, 7.0})
        second({.planName = "Docs", .currentFile = "a", .filesProcessed = 3, .fractionCompleted = fraction});
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].fractionCompleted, 0.5);
    EXPECT_EQ(seen[1].fractionCompleted, 0.75);
    EXPECT_EQ(seen[2].fractionCompleted, 1.0);
    EXPECT_EQ(seen[3].fractionCompleted, 1.0);
    EXPECT_EQ(seen[1], (BackupProgressUpdate{.planName = "Docs", .currentFile = "a", .filesProcessed = 3,
                                              .fractionCompleted = 0.75}));
    // An empty handler yields an empty stage handler, so a caller can still test whether there is
    // one to call.
    EXPECT_FALSE(progressStage({}, 0, 0.5));
}

TEST(VaultProgressRecords, FieldsNotNamedStartEmpty) {
    const BackupProgressUpdate update{.planName = "Docs", .phase = BackupPhase::chunkingAndStoring, .totalFiles = 4};
    EXPECT_EQ(update.planID, Uuid());
    EXPECT_EQ(update.currentFile, "");
    EXPECT_EQ(update.filesProcessed, 0);
    EXPECT_EQ(update.totalFiles, 4);
    EXPECT_EQ(update.bytesPerSecond, 0);
    EXPECT_EQ(update.fractionCompleted, 0);
    EXPECT_EQ(update, (BackupProgressUpdate{.planName = "Docs", .phase = BackupPhase::chunkingAndStoring, .totalFiles = 4}));
    EXPECT_NE(update, BackupProgressUpdate{.planName = "Docs"});
}

TEST(VaultProgressRecords, PhaseAndPolicyRawValues) {
    EXPECT_EQ(backupPhaseFromRawValue("chunkingAndStoring"), BackupPhase::chunkingAndStoring);
    // The position is pinned along with the name: a phase inserted ahead of this one would shift
    // it.
    EXPECT_EQ(std::size_t(*backupPhaseFromRawValue("chunkingAndStoring")), 2u);
    EXPECT_FALSE(backupPhaseFromRawValue("ChunkingAndStoring"));
    for (auto phase : allBackupPhases) EXPECT_EQ(backupPhaseFromRawValue(rawValue(phase)), phase);

    ASSERT_EQ(allRestoreConflictPolicies.size(), 3u);
    EXPECT_EQ(id(allRestoreConflictPolicies[0]), "keepBoth");
    EXPECT_EQ(id(allRestoreConflictPolicies[1]), "overwrite");
    EXPECT_EQ(id(allRestoreConflictPolicies[2]), "skipExisting");
    EXPECT_EQ(restoreConflictPolicyFromRawValue("skipExisting"), RestoreConflictPolicy::skipExisting);
    EXPECT_FALSE(restoreConflictPolicyFromRawValue("skip"));
}

TEST(VaultProgressRecords, IntegrityReportHealthDependsOnlyOnFindings) {
    IntegrityVerifyReport empty;
    EXPECT_TRUE(empty.isHealthy());
    // One entry in one list is enough to make the report unhealthy, whichever list it is; the
    // number of snapshots checked has no say.
    for (int list = 0; list < 3; ++list) {
        IntegrityVerifyReport report;
        report.snapshotsChecked = 10;
        (list == 0 ? report.missingChunkIDs : list == 1 ? report.corruptedChunkIDs : report.unreadableSnapshotIDs)
            .push_back("x");
        EXPECT_FALSE(report.isHealthy()) << list;
    }
}

}  // namespace
}  // namespace vael
