#pragma once
// Opening a plan's vault for reading: its configuration, its session key, and every snapshot
// manifest, newest first. The engine's own snapshot loader takes this place once it exists.

#include "VaelBackupCLI/CLIContext.hpp"
#include "VaelBackupCLI/CLIVaultPreparation.hpp"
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

struct LoadedSnapshots : UnlockedVault {
    std::vector<BackupSnapshotManifest> snapshots;  // newest first
};

// Reads the configuration and, for an encrypted vault, unlocks it with `passphrase` (absent
// counts as empty: passphraseRequired). Throws what the read or the unlock throws.
UnlockedVault unlockVault(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase);

// The vault unlocked as above and every manifest it lists, read, opened and decoded; one that
// fails fails the whole load. Equal creation times keep the listing's order.
LoadedSnapshots loadSnapshots(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase);

// The snapshot with exactly this id, or snapshotNotFound(id).
const BackupSnapshotManifest& snapshotWithID(const std::vector<BackupSnapshotManifest>& snapshots,
                                             const std::string& id);

// A plan resolved from `planName`, its vault prepared the standard way and its snapshots loaded.
struct OpenedPlanVault {
    BackupPlan plan;
    PreparedVault prepared;
    LoadedSnapshots loaded;
};
OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName);

}  // namespace vael::cli
