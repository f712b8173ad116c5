#include "VaelBackupCore/Repository/BackupVaultAdoption.hpp"

#include "VaelBackupCore/Repository/BackupKeyRotation.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/SnapshotOrder.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <memory>

namespace vael::BackupVaultAdoption {

namespace {

// A secret as the user supplied it, and trimmed; blank after trimming counts as not given.
struct GivenSecret {
    std::string typed;
    std::string trimmed;
};

std::optional<GivenSecret> given(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = text::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return GivenSecret{*value, std::move(trimmed)};
}

struct Unlocked {
    std::shared_ptr<BackupVaultSessionKey> key;
    std::string passphrase;
};

// The passphrase as typed first: a rotation installs passphrases as typed, so leading or trailing
// white space may be part of one. Then trimmed, for the line break a paste brings along. Throws
// the unlock's error when neither form unlocks.
Unlocked unlockWithPassphrase(const RepositoryConfig& config, const GivenSecret& passphrase) {
    try {
        return {VaultAccess::unlockVault(config, passphrase.typed).session, passphrase.typed};
    } catch (const BackupError& e) {
        if (e.errorCase() != BackupError::Case::invalidPassphraseOrCorruptKey || passphrase.typed == passphrase.trimmed)
            throw;
    }
    return {VaultAccess::unlockVault(config, passphrase.trimmed).session, passphrase.trimmed};
}

BackupPlan planFor(const std::string& planName, const BackupDestinationConfig& destination,
                   const RepositoryConfig& config, const BackupSnapshotManifest* newest, const Clock& clock) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.createdAt = clock.nowSeconds();
    plan.name = !planName.empty() ? planName : newest ? newest->planName : std::string(defaultPlanName);
    plan.destination = destination;
    plan.encryptionEnabled = config.encryptionEnabled;
    plan.schedule = BackupScheduleKind::manual;
    plan.exclusionPresets = {SmartExclusionPreset::developerBuildArtifacts, SmartExclusionPreset::macOSSystemNoise,
                             SmartExclusionPreset::browserAndAppCaches};
    plan.retention = BackupRetentionPolicy::standard;
    if (newest) {
        plan.sourcePaths = newest->sourcePaths;
        plan.compression = newest->compression;
        // The plan has not run: the newest snapshot is the vault's, made before the plan existed.
        // What it stored is the plan's data all the same, as fresh as that snapshot.
        plan.lastStoredAt = newest->createdAt;
        plan.lastSnapshotID = newest->id;
        plan.lastBackupBytes = newest->totalLogicalBytes;
        plan.lastStoredBytes = newest->totalStoredUniqueBytes();
    } else {
        plan.compression = BackupCompressionKind::lzfse;
    }
    return plan;
}

}  // namespace

AdoptedVault adoptExistingRepository(const RepositoryOpener& opener, const std::string& planName,
                                     const BackupDestinationConfig& destination,
                                     const std::optional<std::string>& passphrase,
                                     const std::optional<std::string>& recoveryKey,
                                     const std::optional<std::string>& newPassphraseIfRecovering,
                                     const std::optional<std::string>& remoteSecret, const Clock& clock) {
    // The vault has no plan here yet; a provisional one only tells the opener where to look.
    BackupPlan provisional;
    provisional.id = Uuid::random();
    provisional.name = planName;
    provisional.destination = destination;
    const auto backend = opener.open(provisional, remoteSecret);
    return adoptExistingRepository(*backend, planName, destination, passphrase, recoveryKey, newPassphraseIfRecovering,
                                   clock);
}

AdoptedVault adoptExistingRepository(BackupRepositoryBackend& backend, const std::string& planName,
                                     const BackupDestinationConfig& destination,
                                     const std::optional<std::string>& passphrase,
                                     const std::optional<std::string>& recoveryKey,
                                     const std::optional<std::string>& newPassphraseIfRecovering, const Clock& clock) {
    if (!backend.isInitialized()) throw BackupError::repositoryNotInitialized(destination.summaryText());
    RepositoryConfig config = backend.readConfig();

    const auto givenPassphrase = given(passphrase);
    const auto givenRecoveryKey = given(recoveryKey);
    const auto givenNewPassphrase = given(newPassphraseIfRecovering);

    std::shared_ptr<BackupVaultSessionKey> key;
    std::optional<std::string> resolvedPassphrase;
    if (!config.encryptionEnabled) {
        if (passphrase) resolvedPassphrase = text::trimmed(*passphrase);
    } else if (givenRecoveryKey && givenNewPassphrase) {
        backend.withLock(std::string(lockOwner), [&] {
            // Re-read under the lock, so a key change that another owner finished meanwhile is
            // the one re-wrapped rather than overwritten.
            const RepositoryConfig current = backend.readConfig();
            const auto rewrapped = BackupVaultCrypto::resetPassphraseWithRecoveryKey(current, givenRecoveryKey->trimmed,
                                                                                     givenNewPassphrase->trimmed);
            BackupKeyRotation::replaceKeyEnvelope(backend, current, rewrapped.updatedConfig,
                                                  givenNewPassphrase->trimmed);
            config = rewrapped.updatedConfig;
            key = rewrapped.sessionKey;
        });
        resolvedPassphrase = givenNewPassphrase->trimmed;
    } else if (givenRecoveryKey) {
        key = BackupVaultCrypto::unlockWithRecoveryKey(config, givenRecoveryKey->trimmed);
        // A passphrase given beside the recovery key is often the forgotten one; handing it back
        // unproven would store a passphrase that fails the next run.
        if (givenPassphrase) {
            try {
                resolvedPassphrase = unlockWithPassphrase(config, *givenPassphrase).passphrase;
            } catch (const BackupError&) {
            }
        }
    } else if (givenPassphrase) {
        Unlocked unlocked = unlockWithPassphrase(config, *givenPassphrase);
        key = std::move(unlocked.key);
        resolvedPassphrase = std::move(unlocked.passphrase);
    } else {
        throw BackupError::passphraseRequired();
    }

    std::vector<BackupSnapshotManifest> snapshots;
    for (const std::string& id : backend.listSnapshotIDs()) snapshots.push_back(VaultAccess::openManifest(backend, id, key.get()));
    sortManifestsNewestFirst(snapshots);

    AdoptedVault adopted;
    adopted.plan = planFor(planName, destination, config, snapshots.empty() ? nullptr : &snapshots.front(), clock);
    adopted.snapshots = std::move(snapshots);
    adopted.resolvedPassphrase = std::move(resolvedPassphrase);
    return adopted;
}

}  // namespace vael::BackupVaultAdoption
