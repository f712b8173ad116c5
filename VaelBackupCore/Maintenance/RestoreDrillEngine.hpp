#pragma once
// A restore fire drill: a small representative sample of one snapshot's files is restored into a
// private scratch folder through the restore engine, and each restored file is checked against
// the manifest (whole-file SHA-256, extended attributes) and, for SQLite databases, by SQLite's
// own integrity check. The scratch folder is removed on every exit. Nothing is written to the
// vault or near the user's files.

#include "VaelBackupCore/Maintenance/RestoreDrillReport.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael::RestoreDrillEngine {

inline constexpr std::string_view scratchFolderPrefix = "vaelbackup-fire-drill-";
inline constexpr std::int64_t minimumBudgetBytes = 65'536;
inline constexpr std::int64_t studioSampleFiles = 12;
inline constexpr std::int64_t studioBudgetBytes = 33'554'432;

struct DrillOptions {
    // Where the scratch folder is made; empty: the user's temporary folder ($TMPDIR, else /tmp).
    std::filesystem::path temporaryFolder{};
    RestoreEnvironment restoreEnvironment{};
};

// The restore's progress records fill the first half of the fraction; the checks of the restored
// files (phase verifying, files and bytes checked of the sample) the second. Throws what the
// restore throws, the file system's error when no scratch folder can be made, and
// OperationCancelled.
RestoreDrillReport runFireDrill(const BackupSnapshotManifest& snapshot, BackupRepositoryBackend& backend,
                                const BackupVaultSessionKey* sessionKey, std::int64_t maxSampleFiles,
                                std::int64_t maxBudgetBytes, const BackupProgressHandler& onProgress = {},
                                std::stop_token stop = {}, const DrillOptions& options = {});

// The sample, in choice order: up to two databases by extension, the newest file, the first
// file with extended attributes, the largest file, one file per new extension, then an even
// spread. A file enters only while the sizes fit the budget and itself takes at most half of it;
// when no file is that small, the sample is the smallest file alone.
std::vector<BackupFileRecord> selectRepresentativeSample(const std::vector<BackupFileRecord>& files,
                                                         std::int64_t maxFiles, std::int64_t maxBudgetBytes);

// PRAGMA integrity_check on a read-only connection; the first row's text is the message.
std::pair<bool, std::string> runSQLiteIntegrityCheck(const std::filesystem::path& database);

}  // namespace vael::RestoreDrillEngine
