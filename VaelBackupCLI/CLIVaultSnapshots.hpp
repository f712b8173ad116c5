#pragma once
// Reading a plan's vault: its configuration and session key, the list of its snapshots, and the
// manifests themselves. Every manifest is read and opened with the session key, but only the
// figures of the snapshot list are kept; a command that needs whole manifests opens the ones it
// needs, or walks them through a feed, so a vault of many large snapshots is never held in memory
// at once.

#include "VaelBackupCLI/CLIContext.hpp"
#include "VaelBackupCLI/CLIVaultPreparation.hpp"
#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael::cli {

struct UnlockedVault {
    RepositoryConfig config;
    // Null for a vault that is not encrypted.
    std::shared_ptr<BackupVaultSessionKey> sessionKey;

    const BackupVaultSessionKey* key() const { return config.encryptionEnabled ? sessionKey.get() : nullptr; }
};

// Reads the configuration and, for an encrypted vault, unlocks it with `passphrase` (absent
// counts as empty: passphraseRequired). Throws what the read or the unlock throws.
UnlockedVault unlockVault(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase);

// The list figures of one snapshot, taken from its manifest.
struct SnapshotSummary {
    std::string id;
    Date createdAt{};
    bool isPinned = false;
    std::string note;
    std::int64_t totalFileCount = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t newlyStoredBytes = 0;
    double dedupSavingsPercent = 0;
};

// Every snapshot the vault lists, newest first (equal times keep the listing's order). Each
// manifest is read, opened and decoded, all but the fields of its file records other than their
// chunk references, which the list does not show; one that fails fails the whole load.
std::vector<SnapshotSummary> loadSnapshotSummaries(BackupRepositoryBackend& backend, const UnlockedVault& vault);

// The manifests of `snapshots`, in that order, for the history operations. The backend must
// outlive the feed.
SnapshotManifestFeed manifestFeed(BackupRepositoryBackend& backend, const UnlockedVault& vault,
                                  const std::vector<SnapshotSummary>& snapshots);

// One manifest, read, opened and decoded.
BackupSnapshotManifest openSnapshot(BackupRepositoryBackend& backend, const UnlockedVault& vault, const std::string& id);

// The snapshot with exactly this id, or snapshotNotFound(id).
const SnapshotSummary& snapshotWithID(const std::vector<SnapshotSummary>& snapshots, const std::string& id);

// A plan resolved from `planName`, its vault prepared the standard way and unlocked, and its
// snapshot list loaded.
struct OpenedPlanVault {
    BackupPlan plan;
    PreparedVault prepared;
    UnlockedVault vault;
    std::vector<SnapshotSummary> snapshots;

    BackupRepositoryBackend& backend() const { return *prepared.backend; }
};
OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName);

}  // namespace vael::cli
