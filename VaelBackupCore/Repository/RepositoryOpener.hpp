#pragma once
// Turns a plan and its remote secret into the backend of the plan's vault. Everything that opens
// a vault takes an opener, so a test hands it a memory vault instead of a folder or a server.
// Every call returns a new backend object, which belongs to the caller.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vael {

struct BackupPlan;
struct BackupDestinationConfig;
class MemoryVault;

class RepositoryOpener {
public:
    virtual ~RepositoryOpener() = default;

    // Fails with the BackupError of a destination that cannot be opened (destinationUnavailable,
    // destinationReadOnly, remoteNotConfigured).
    virtual std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                          const std::optional<std::string>& secret) const = 0;
};

// The mount point of an external drive destination, or destinationUnavailable /
// destinationReadOnly. The engine supplies one built on disk discovery.
using ExternalDriveLocator = std::function<std::filesystem::path(const BackupDestinationConfig&)>;

// Local folders ("~" expanded), folders on external drives and remote stores. Without a drive
// locator an external drive is found only at its stored path.
class StandardRepositoryOpener final : public RepositoryOpener {
public:
    explicit StandardRepositoryOpener(ExternalDriveLocator locateDrive = {}, const Clock& clock = Clock::system());

    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override;

private:
    std::filesystem::path driveRoot(const BackupDestinationConfig& destination) const;

    ExternalDriveLocator locateDrive_;
    const Clock& clock_;
};

// Every plan opens the same memory vault.
class MemoryRepositoryOpener final : public RepositoryOpener {
public:
    explicit MemoryRepositoryOpener(std::shared_ptr<MemoryVault> vault, const Clock& clock = Clock::system());

    const std::shared_ptr<MemoryVault>& vault() const { return vault_; }

    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override;

private:
    std::shared_ptr<MemoryVault> vault_;
    const Clock& clock_;
};

}  // namespace vael
