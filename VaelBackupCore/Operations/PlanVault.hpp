#pragma once
// The standard preparation of a plan's vault before a command opens it: the plan's own secrets
// from the secret store (never from the command line) and its vault store.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vael {
struct BackupPlan;
class BackupConfigStore;
class RepositoryOpener;
}  // namespace vael

namespace vael::cli {

struct PreparedVault {
    // Only for a plan with encryption on; absent when the store holds none.
    std::optional<std::string> passphrase;
    // Only for a remote destination; absent when the store holds none.
    std::optional<std::string> remoteSecret;
    std::unique_ptr<BackupRepositoryBackend> backend;
};

// Fails with the opener's BackupError when the destination cannot be opened.
PreparedVault prepareVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener);

}  // namespace vael::cli
