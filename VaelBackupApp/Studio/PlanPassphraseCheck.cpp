/*
 * Tests a typed passphrase against the vault a plan already has, before it may replace the stored
 * one. Blank text and plans without vault encryption are settled first, so the destination is
 * opened and the costly unlock tried just when the answer depends on them. An error message is set
 * in one case: the unlock fails with invalidPassphraseOrCorruptKey.
 */
#include "VaelBackupApp/Studio/PlanPassphraseCheck.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelText.hpp"

namespace vael {

namespace {

// No value stands alike for a vault not created yet, a destination that cannot be opened and a
// config that cannot be read.
std::optional<RepositoryConfig> existingConfig(const BackupPlan& plan, const std::optional<std::string>& remoteSecret,
                                               const RepositoryOpener& opener) {
    try {
        const auto backend = opener.open(plan, remoteSecret);
        if (!backend->isInitialized()) return std::nullopt;
        return backend->readConfig();
    } catch (const std::exception&) {
        return std::nullopt;  // unreachable now: nothing to check against
    }
}

}  // namespace

TypedPassphraseCheck checkTypedPassphrase(const BackupPlan& plan, const std::string& passphrase,
                                          const std::optional<std::string>& remoteSecret,
                                          const RepositoryOpener& opener, VaelLanguage language) {
    const std::string stored = text::trimmed(passphrase);
    // Trimming comes first, so three spaces count as blank: store stays false and no error is set.
    if (stored.empty()) return {};
    if (plan.backupMode != BackupPlanMode::encryptedVault || !plan.encryptionEnabled) return {true, std::nullopt};

    const std::optional<RepositoryConfig> config = existingConfig(plan, remoteSecret, opener);
    if (!config || !config->encryptionEnabled) return {true, std::nullopt};
    try {
        // The result is dropped, since what counts is whether the call throws.
        VaultAccess::unlockVault(*config, stored);
        return {true, std::nullopt};
    } catch (const BackupError& error) {
        // Other vault errors do not prove the passphrase wrong, so it is accepted. Exceptions that
        // are not a BackupError pass on to the caller.
        if (error.errorCase() != BackupError::Case::invalidPassphraseOrCorruptKey) return {true, std::nullopt};
    }
    return {false, vaelText("The passphrase does not unlock this plan's existing vault, so it was not stored. To "
                            "change the vault's passphrase, use \"Rotate / Recover Passphrase\".",
                            "Parola bu planın mevcut kasasını açmıyor, bu yüzden kaydedilmedi. Kasa parolasını "
                            "değiştirmek için \"Parola Değiştir / Kurtar\" seçeneğini kullanın.",
                            std::nullopt, language)};
}

}  // namespace vael
