#include "VaelBackupCLI/CLIVaultSnapshots.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Core/Json.hpp"

#include <algorithm>

namespace vael::cli {

UnlockedVault unlockVault(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase) {
    UnlockedVault vault;
    vault.config = backend.readConfig();
    if (vault.config.encryptionEnabled) vault.sessionKey = BackupVaultCrypto::unlock(vault.config, passphrase.value_or(""));
    return vault;
}

LoadedSnapshots loadSnapshots(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase) {
    LoadedSnapshots loaded;
    static_cast<UnlockedVault&>(loaded) = unlockVault(backend, passphrase);
    for (const std::string& id : backend.listSnapshotIDs()) {
        const Bytes plain =
            BackupVaultCrypto::openObject(backend.readSnapshot(id), RepositoryLayout::snapshotObjectID(id), loaded.key());
        loaded.snapshots.push_back(BackupSnapshotManifest::fromJson(json::parse(toString(plain))));
    }
    std::stable_sort(loaded.snapshots.begin(), loaded.snapshots.end(),
                     [](const BackupSnapshotManifest& a, const BackupSnapshotManifest& b) {
                         return a.createdAt > b.createdAt;
                     });
    return loaded;
}

const BackupSnapshotManifest& snapshotWithID(const std::vector<BackupSnapshotManifest>& snapshots,
                                             const std::string& id) {
    const auto found =
        std::find_if(snapshots.begin(), snapshots.end(), [&](const BackupSnapshotManifest& s) { return s.id == id; });
    if (found == snapshots.end()) throw BackupError::snapshotNotFound(id);
    return *found;
}

OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName) {
    OpenedPlanVault opened{resolvePlan(planName, context.store), {}, {}};
    opened.prepared = prepareVault(opened.plan, context.store, *context.services.repositoryOpener);
    opened.loaded = loadSnapshots(*opened.prepared.backend, opened.prepared.passphrase);
    return opened;
}

}  // namespace vael::cli
