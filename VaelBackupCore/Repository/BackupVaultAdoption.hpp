#pragma once
// Adopting a vault that exists at a destination but has no plan here (a new computer, a
// reinstalled system): the vault is unlocked with its passphrase or its recovery key, every
// snapshot manifest is read, and a plan is built from the newest one so that the vault can be
// browsed, restored and continued. Nothing is saved and nothing reaches the secret store: the
// caller keeps the plan and the passphrase handed back.

#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class RepositoryOpener;
class BackupRepositoryBackend;

struct AdoptedVault {
    BackupPlan plan;
    // Every snapshot of the vault, newest first.
    std::vector<BackupSnapshotManifest> snapshots;
    // The passphrase the caller should keep for the plan: one proven to unlock the vault, or for
    // an unencrypted vault the trimmed passphrase as given.
    std::optional<std::string> resolvedPassphrase;

    bool operator==(const AdoptedVault&) const = default;
};

namespace BackupVaultAdoption {

// Owner of the vault lock while a recovery key installs a new passphrase.
inline constexpr std::string_view lockOwner = "VaelBackup-Recover";
inline constexpr std::string_view defaultPlanName = "Adopted Vault";

// `passphrase`, `recoveryKey` and `newPassphraseIfRecovering` count as not given when they are
// blank after trimming. On an encrypted vault the first that applies decides:
// - recovery key and new passphrase: the recovery key installs the new passphrase (trimmed)
//   under the vault lock, and that passphrase is handed back;
// - recovery key: it unlocks the vault; the passphrase is handed back only when it unlocks too;
// - passphrase: it unlocks the vault, tried as typed and then trimmed; the form that unlocked is
//   handed back;
// - otherwise passphraseRequired.
// A failing recovery key is not followed by an attempt with the passphrase. No configuration at
// the destination: repositoryNotInitialized with the destination's summary. Every other failure
// (opening, lock, unlock, rewrite, a manifest that cannot be listed, read, opened or decoded)
// reaches the caller unchanged and no plan is returned; a passphrase installed before such a
// failure stays installed, and the recovery key still opens the vault.
AdoptedVault adoptExistingRepository(const RepositoryOpener& opener, const std::string& planName,
                                     const BackupDestinationConfig& destination,
                                     const std::optional<std::string>& passphrase,
                                     const std::optional<std::string>& recoveryKey,
                                     const std::optional<std::string>& newPassphraseIfRecovering,
                                     const std::optional<std::string>& remoteSecret,
                                     const Clock& clock = Clock::system());
// The same on a vault already opened.
AdoptedVault adoptExistingRepository(BackupRepositoryBackend& backend, const std::string& planName,
                                     const BackupDestinationConfig& destination,
                                     const std::optional<std::string>& passphrase,
                                     const std::optional<std::string>& recoveryKey,
                                     const std::optional<std::string>& newPassphraseIfRecovering,
                                     const Clock& clock = Clock::system());

}  // namespace BackupVaultAdoption
}  // namespace vael
