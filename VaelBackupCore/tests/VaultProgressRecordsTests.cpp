#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelBackupCore/Restore/RestoreConflictPolicy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vael {
namespace {

TEST(VaultProgressRecords, ProducersClampTheFractionWithinZeroAndOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {{-0.5, 0}, {1.7, 1}, {nan, 0}, {0.42, 0.42}, {inf, 1}, {-inf, 0}, {1, 1}};
    for (const auto& [given, stored] : cases) {
        EXPECT_EQ(BackupProgressUpdate::clampedFraction(given), stored) << given;
    }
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
