/*
 * Chooses a backend by the kind of the plan's destination. Local folders and external drives both
 * end in a LocalRepositoryBackend on the real file system and differ only in how the root path is
 * found, while the remote kinds pass the whole plan and the secret on. The memory opener ignores
 * both arguments, so its backends share the one vault it was given. Both openers hold the clock by
 * reference, so it must outlive them.
 */
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"

namespace vael {

namespace fs = std::filesystem;

namespace {

// The result is a view into the caller's text and must not outlive it. Inner slashes stay: "/a/b/"
// gives "a/b", and "//" gives an empty view.
std::string_view trimmedSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

StandardRepositoryOpener::StandardRepositoryOpener(ExternalDriveLocator locateDrive, const Clock& clock)
    : locateDrive_(std::move(locateDrive)), clock_(clock) {}

// A locator, when set, decides alone: its path or its exception is final, and the stored path is
// not tried after it.
fs::path StandardRepositoryOpener::driveRoot(const BackupDestinationConfig& destination) const {
    if (locateDrive_) return locateDrive_(destination);
    std::error_code ec;
    // With the error code, a lookup that fails counts as "not there" instead of throwing a
    // filesystem_error, so the caller still gets destinationUnavailable.
    if (!destination.localPath.empty() && fs::exists(destination.localPath, ec)) return destination.localPath;
    throw BackupError::destinationUnavailable(destination.volumeName.value_or(destination.localPath));
}

std::unique_ptr<BackupRepositoryBackend> StandardRepositoryOpener::open(const BackupPlan& plan,
                                                                        const std::optional<std::string>& secret) const {
    const BackupDestinationConfig& destination = plan.destination;
    switch (destination.kind) {
    case BackupDestinationKind::localFolder: {
        const std::string path = platform::expandTilde(destination.localPath).string();
        if (path.empty()) throw BackupError::destinationUnavailable("No local destination folder configured");
        return std::make_unique<LocalRepositoryBackend>(path, platform::FileSystem::real(), clock_);
    }
    case BackupDestinationKind::externalDrive: {
        fs::path root = driveRoot(destination);
        const std::string_view subpath = trimmedSlashes(destination.volumeSubpath);
        // The subpath must have lost its leading slash by now: appending an absolute path replaces
        // the root, so "/mnt/disk" / "/a" would be "/a".
        if (!subpath.empty()) root /= std::string(subpath);
        return std::make_unique<LocalRepositoryBackend>(root, platform::FileSystem::real(), clock_);
    }
    case BackupDestinationKind::awsS3:
    case BackupDestinationKind::cloudflareR2:
    case BackupDestinationKind::s3Compatible:
    case BackupDestinationKind::sftp:
        return RemoteRepositoryBackend::make(plan, secret, clock_);
    }
    // Reached by a kind that no case above names.
    throw BackupError::destinationUnavailable(destination.summaryText());
}

MemoryRepositoryOpener::MemoryRepositoryOpener(std::shared_ptr<MemoryVault> vault, const Clock& clock)
    : vault_(std::move(vault)), clock_(clock) {}

std::unique_ptr<BackupRepositoryBackend> MemoryRepositoryOpener::open(const BackupPlan&,
                                                                      const std::optional<std::string>&) const {
    return std::make_unique<MemoryRepositoryBackend>(vault_, clock_);
}

}  // namespace vael
