#pragma once
// Whether a plan's destination works, before anything is run: the store's own availability check
// with 1 MiB required, the free space of a local volume, and what vault already lives there. It
// writes, moves and deletes nothing and takes no vault lock.

#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael {

struct BackupDestinationTestReport {
    bool reachable = true;
    bool isInitializedRepository = false;
    int snapshotCount = 0;
    std::optional<bool> encryptionEnabled;
    std::optional<std::int64_t> availableSpaceBytes;
    // Which host key the test's connection accepted, when it was the first to this server.
    std::optional<std::string> acceptedHostKey;
    // One English line for display.
    std::string summary;

    bool operator==(const BackupDestinationTestReport&) const = default;
};

namespace BackupDestinationTest {

inline constexpr std::int64_t minimumRequiredBytes = 1'048'576;

// A destination turned into its vault store, with the vault folder when the store is a folder
// of a mounted file system (its free space is then reported).
struct ResolvedDestination {
    std::unique_ptr<BackupRepositoryBackend> backend;
    std::optional<std::filesystem::path> localVaultFolder;
};
// The engine's backend resolution: destination, plan id and name, remote secret, mounted volumes.
using BackendResolver = std::function<ResolvedDestination(
    const BackupDestinationConfig& destination, const Uuid& planID, const std::string& planName,
    const std::optional<std::string>& remoteSecret, const std::optional<std::vector<DiskVolumeInfo>>& mountedVolumes)>;

// Every failure of the resolution, the availability check and the configuration read is thrown
// unchanged.
BackupDestinationTestReport testDestinationConnection(const BackupPlan& plan,
                                                      const std::optional<std::string>& remoteSecret,
                                                      const std::optional<std::vector<DiskVolumeInfo>>& mountedVolumes,
                                                      const BackendResolver& resolveBackend);
BackupDestinationTestReport testBackend(BackupRepositoryBackend& backend,
                                        const std::optional<std::filesystem::path>& localVaultFolder);

// Free bytes for an unprivileged writer on the volume of the vault folder, or of its parent when
// the folder does not exist yet; nullopt when neither exists or the figure cannot be read.
std::optional<std::int64_t> availableSpace(const std::filesystem::path& vaultFolder);

}  // namespace BackupDestinationTest
}  // namespace vael
