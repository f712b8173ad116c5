#pragma once
// Changing a vault's passphrase: rotated by proving the current passphrase, or reset by proving
// the recovery key. Only the passphrase wrap of the master key and its salt change; the master
// key, the recovery wrap, every chunk and every manifest stay as they are, so the change takes the
// same short time whatever the size of the vault. Nothing here touches the secret store: the
// caller keeps the new passphrase once the call returns.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vael {

struct BackupPlan;
class RepositoryOpener;

namespace BackupKeyRotation {

inline constexpr std::string_view lockOwner = "VaelBackup-Rekey";

// Opens the plan's vault and changes its passphrase under the vault lock. A recovery key that is
// not blank after trimming resets the passphrase and wins over the current passphrase, which is
// otherwise taken as typed (absent counts as empty). The new passphrase is installed as typed but
// refused with passphraseRequired when it is blank after trimming. An unencrypted vault fails with
// ioFailed before anything is checked. Every other failure (opening, lock, configuration read,
// unlock, rewrite) reaches the caller unchanged, and the vault then keeps its previous passphrase
// as far as the store allows it to be put back.
void rotateOrResetPassphrase(const RepositoryOpener& opener, const BackupPlan& plan,
                             const std::optional<std::string>& currentPassphrase,
                             const std::optional<std::string>& recoveryKey, const std::string& newPassphrase,
                             const std::optional<std::string>& remoteSecret);
// The same on a vault already opened.
void rotateOrResetPassphrase(BackupRepositoryBackend& backend, const std::optional<std::string>& currentPassphrase,
                             const std::optional<std::string>& recoveryKey, const std::string& newPassphrase);

// Replaces the configuration `current`, read under the vault lock the caller holds, with
// `updated`, whose passphrase wrap opens with `newPassphrase`. "config.json" is the only file
// holding both key wraps, so `current` is first kept as "config.json.bak"; the copy is removed
// once the new configuration reads back unchanged and unlocks. When the rewrite or that check
// fails, `current` is written back (when the store allows) and the copy stays; the failure is
// thrown. A copy that cannot be removed after a good rewrite is left for the next key change to
// replace and does not fail the call.
void replaceKeyEnvelope(BackupRepositoryBackend& backend, const RepositoryConfig& current,
                        const RepositoryConfig& updated, std::string_view newPassphrase);

}  // namespace BackupKeyRotation
}  // namespace vael
