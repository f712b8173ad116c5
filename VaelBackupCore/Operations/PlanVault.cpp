#include "VaelBackupCore/Operations/PlanVault.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"

namespace vael {
namespace {

std::optional<std::string> remoteSecretOf(const BackupPlan& plan, const BackupConfigStore& store) {
    return isRemote(plan.destination.kind) ? store.loadRemoteSecret(plan.id) : std::nullopt;
}

}  // namespace

PreparedVault prepareVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener) {
    PreparedVault vault;
    if (plan.encryptionEnabled) vault.passphrase = store.loadVaultPassphrase(plan.id);
    vault.remoteSecret = remoteSecretOf(plan, store);
    vault.backend = opener.open(plan, vault.remoteSecret);
    return vault;
}

std::unique_ptr<BackupRepositoryBackend> openPlanStore(const BackupPlan& plan, const BackupConfigStore& store,
                                                       const RepositoryOpener& opener) {
    return opener.open(plan, remoteSecretOf(plan, store));
}

std::unique_ptr<BackupRepositoryBackend> openSecondaryVault(const BackupPlan& plan, const std::string& name,
                                                            const BackupConfigStore& store,
                                                            const RepositoryOpener& opener) {
    BackupPlan secondary = plan;
    secondary.name = name;
    secondary.destination = *plan.secondaryDestination;
    std::optional<std::string> secret;
    if (isRemote(secondary.destination.kind)) secret = store.loadSecondaryRemoteSecret(plan.id);
    return opener.open(secondary, secret);
}

BackupSnapshotManifest OpenedPlanVault::openSnapshot(const std::string& id) const {
    return VaultAccess::openManifest(backend(), id, key());
}

SnapshotManifestFeed OpenedPlanVault::manifestFeed() const { return vael::manifestFeed(backend(), vault, snapshots); }

OpenedPlanVault openPlanVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener) {
    OpenedPlanVault opened{plan, prepareVault(plan, store, opener), {}, {}};
    opened.vault = VaultAccess::openVault(opened.backend(), opened.prepared.passphrase);
    opened.snapshots = loadSnapshotSummaries(opened.backend(), opened.vault);
    return opened;
}

}  // namespace vael
