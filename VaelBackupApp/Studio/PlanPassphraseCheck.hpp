#pragma once
// Whether a passphrase typed in the plan editor may replace the stored one. For a plan whose
// vault exists and is encrypted it must unlock that vault: otherwise every later run would fail
// while the save reported success. A vault that does not exist yet, cannot be reached or is not
// encrypted takes the passphrase as typed.

#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <optional>
#include <string>

namespace vael {

class RepositoryOpener;

struct TypedPassphraseCheck {
    bool store = false;                      // false for a blank field too: the stored one stays
    std::optional<std::string> errorMessage; // set when the passphrase does not unlock the vault
    bool operator==(const TypedPassphraseCheck&) const = default;
};

// `passphrase` as typed; it is checked in the form the store keeps (trimmed). Runs the vault's
// key derivation, so callers keep it off the GUI thread.
TypedPassphraseCheck checkTypedPassphrase(const BackupPlan& plan, const std::string& passphrase,
                                          const std::optional<std::string>& remoteSecret,
                                          const RepositoryOpener& opener, VaelLanguage language);

}  // namespace vael
