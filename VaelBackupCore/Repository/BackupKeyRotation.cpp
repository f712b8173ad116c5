#include "VaelBackupCore/Repository/BackupKeyRotation.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/TextICU.hpp"

namespace vael::BackupKeyRotation {

void rotateOrResetPassphrase(const RepositoryOpener& opener, const BackupPlan& plan,
                             const std::optional<std::string>& currentPassphrase,
                             const std::optional<std::string>& recoveryKey, const std::string& newPassphrase,
                             const std::optional<std::string>& remoteSecret) {
    const auto backend = opener.open(plan, remoteSecret);
    rotateOrResetPassphrase(*backend, currentPassphrase, recoveryKey, newPassphrase);
}

void rotateOrResetPassphrase(BackupRepositoryBackend& backend, const std::optional<std::string>& currentPassphrase,
                             const std::optional<std::string>& recoveryKey, const std::string& newPassphrase) {
    backend.withLock(std::string(lockOwner), [&] {
        // Read under the lock, so a configuration another owner wrote just before is the one
        // re-wrapped.
        const RepositoryConfig config = backend.readConfig();
        // A passphrase of white space alone would look set in every form and be lost at the
        // first place that trims it.
        if (config.encryptionEnabled && text::trimmed(newPassphrase).empty()) throw BackupError::passphraseRequired();
        const std::string key = recoveryKey ? text::trimmed(*recoveryKey) : std::string();
        const BackupVaultCrypto::RewrappedVault rewrapped =
            key.empty() ? BackupVaultCrypto::rotatePassphrase(config, currentPassphrase.value_or(""), newPassphrase)
                        : BackupVaultCrypto::resetPassphraseWithRecoveryKey(config, key, newPassphrase);
        replaceKeyEnvelope(backend, config, rewrapped.updatedConfig, newPassphrase);
    });
}

void replaceKeyEnvelope(BackupRepositoryBackend& backend, const RepositoryConfig& current,
                        const RepositoryConfig& updated, std::string_view newPassphrase) {
    backend.writeConfigBackup(current);
    try {
        backend.replaceConfig(updated);
        const RepositoryConfig stored = backend.readConfig();
        if (stored != updated) throw BackupError::ioFailed("The new repository config did not read back as written.");
        (void)BackupVaultCrypto::unlock(stored, newPassphrase);
    } catch (...) {
        // The caller keeps the previous passphrase after a failure, so the vault should too. The
        // copy stays whatever happens here: it is the one sure record of the previous envelope.
        try {
            backend.replaceConfig(current);
        } catch (...) {
        }
        throw;
    }
    try {
        backend.removeConfigBackup();
    } catch (...) {
        // The new configuration is in place and proven. The stale copy wraps the same master key
        // under the previous passphrase, which a rotation never takes from anyone who already
        // unlocked the vault; the next key change replaces it.
    }
}

}  // namespace vael::BackupKeyRotation
