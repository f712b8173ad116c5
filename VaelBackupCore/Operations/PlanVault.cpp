#include "VaelBackupCLI/CLIVaultPreparation.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"

namespace vael::cli {

PreparedVault prepareVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener) {
    PreparedVault vault;
    if (plan.encryptionEnabled) vault.passphrase = store.loadVaultPassphrase(plan.id);
    if (isRemote(plan.destination.kind)) vault.remoteSecret = store.loadRemoteSecret(plan.id);
    vault.backend = opener.open(plan, vault.remoteSecret);
    return vault;
}

}  // namespace vael::cli
