// The engine's ways into a vault: turning a destination into a backend, loading every snapshot,
// and the dry-run estimate.

#include "VaelBackupCore/Engine/BackupEngine.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/SnapshotOrder.hpp"
#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelKit/Core/AsciiText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

namespace vael {
namespace {

namespace fs = std::filesystem;

// Leading slashes matter most here: appending an absolute path to an `fs::path` replaces the left
// side, so "/mnt/usb" joined with "/Backups" would give "/Backups" and leave the drive. With them
// stripped, "/Backups/" becomes "Backups"; a text of slashes alone becomes empty.
std::string trimmedSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// A set but empty string counts as absent, so a blank UUID or volume name in a plan never takes
// part in the matching.
bool isPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

// A vault on a drive found only by its volume name or by the folder it was mounted at: another
// drive may carry the same name or sit at the same place, so this object opens a vault that is
// there but never creates one, and says so before a run or a destination test gets that far.
class ExistingVaultOnlyBackend final : public ForwardingRepositoryBackend {
public:
    ExistingVaultOnlyBackend(std::unique_ptr<BackupRepositoryBackend> inner, std::string volumeName)
        : ForwardingRepositoryBackend(std::move(inner)), volumeName_(std::move(volumeName)) {}

    // The call never reaches the inner backend: an existing vault answers false, a missing one
    // throws, so no config is written through this object.
    bool writeConfig(const RepositoryConfig&) override {
        if (inner().isInitialized()) return false;
        throw noVaultHere();
    }

    // The vault is looked for before the space, so a drive without one is reported as unavailable
    // whatever room it has.
    void checkAvailableSpace(std::int64_t minimumRequiredBytes) override {
        if (!inner().isInitialized()) throw noVaultHere();
        inner().checkAvailableSpace(minimumRequiredBytes);
    }

private:
    BackupError noVaultHere() {
        return BackupError::destinationUnavailable(
            volumeName_ + " (a drive of that name holds no vault at " + inner().displayDescription() +
            "; a new vault is only created on the drive the plan was bound to)");
    }

    // Used in the error text only: the plan's volume name or, when it has none, its local path.
    std::string volumeName_;
};

// Compares the folder with its "..": across a mount the device number changes. `stat` follows
// symbolic links, so a link to a mount point counts as one. A path that is missing, unreadable or
// no folder gives false.
bool isMountPoint(const fs::path& path) {
    struct stat self {}, parent {};
    if (::stat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    if (::stat((path / "..").c_str(), &parent) != 0) return false;
    // The second half is for "/", whose ".." is itself: same device and same inode.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Whether `path` is the drive itself: a mount point, or a folder below a mounted volume of the
// list other than the system's root. An empty folder where a drive used to be mounted lies on the
// internal disk and is none of these.
bool standsOnMountedDrive(const fs::path& path, const std::vector<DiskVolumeInfo>& volumes) {
    const fs::path normal = fs::absolute(path).lexically_normal();
    // `isMountPoint` is true of "/", so the root has to be ruled out here or the system disk would
    // pass for a drive.
    if (normal != normal.root_path() && isMountPoint(normal)) return true;
    for (const auto& volume : volumes) {
        // Each absolute path lies below "/", so without skipping that volume a leftover folder on
        // the internal disk would count as a mounted drive.
        if (!volume.isMounted || !isPresent(volume.mountPoint) || *volume.mountPoint == "/") continue;
        const fs::path mount = fs::path(*volume.mountPoint).lexically_normal();
        const auto relative = normal.lexically_relative(mount);
        // The comparison goes by whole components: below "/mnt/usb", "/mnt/usb/Backups" gives
        // "Backups" and is inside, while "/mnt/usb2" gives "../usb2" and is not. The list's word
        // is then checked against the file system itself, and the first volume that contains the
        // path decides.
        if (!relative.empty() && *relative.begin() != "..") return isMountPoint(mount);
    }
    return false;
}

std::vector<DiskVolumeInfo> allVolumesOfAllDisks() {
    std::vector<DiskVolumeInfo> volumes;
    for (auto& disk : DiskDiscoveryEngine().scanAllDisks())
        volumes.insert(volumes.end(), std::make_move_iterator(disk.volumes.begin()),
                       std::make_move_iterator(disk.volumes.end()));
    return volumes;
}

// The pointer leads into `volumes`, so the list must outlive it. When several volumes match, the
// first in list order wins; unmounted ones are passed over.
const DiskVolumeInfo* firstMounted(const std::vector<DiskVolumeInfo>& volumes, auto&& matches) {
    const auto found = std::find_if(volumes.begin(), volumes.end(),
                                    [&](const DiskVolumeInfo& v) { return v.isMounted && matches(v); });
    return found == volumes.end() ? nullptr : &*found;
}

// Looks for the drive in three steps, each tried only when those before found nothing: by UUID, by
// the plan's old folder, by volume name. A name match, or a folder match for a plan that holds a
// UUID, leaves the drive's identity unproven and yields a backend that cannot create a vault.
std::unique_ptr<BackupRepositoryBackend> resolveExternalDrive(const BackupDestinationConfig& destination,
                                                              const std::vector<DiskVolumeInfo>& candidates) {
    const std::string unavailableText = isPresent(destination.volumeName) ? *destination.volumeName : destination.localPath;
    const DiskVolumeInfo* volume = nullptr;
    if (isPresent(destination.volumeUUID)) {
        // Both sides are lower-cased, so "1A2B-3C4D" in the plan finds a volume listed as
        // "1a2b-3c4d".
        const std::string wanted = text::asciiLowercased(*destination.volumeUUID);
        volume = firstMounted(candidates, [&](const DiskVolumeInfo& v) {
            return v.uuid && text::asciiLowercased(*v.uuid) == wanted;
        });
    }
    std::optional<fs::path> mountPoint;
    bool boundByNameOnly = false;
    std::error_code ec;
    // The `error_code` overload makes a path that cannot be examined count as absent instead of
    // throwing, so the search can go on by name.
    if (!volume && !destination.localPath.empty() && fs::exists(destination.localPath, ec) &&
        standsOnMountedDrive(destination.localPath, candidates)) {
        mountPoint = destination.localPath;
        // The drive the plan names by its identity is not there: whatever is mounted at its old
        // place now is another drive, as good as one found by name.
        boundByNameOnly = isPresent(destination.volumeUUID);
    }
    if (!volume && !mountPoint && isPresent(destination.volumeName)) {
        volume = firstMounted(candidates, [&](const DiskVolumeInfo& v) { return v.name == *destination.volumeName; });
        boundByNameOnly = volume != nullptr;
    }
    if (volume) {
        // Tested before the mount point, so a read-only volume is reported as read-only even when
        // it lists no mount point.
        if (volume->isReadOnly)
            throw BackupError::destinationReadOnly(isPresent(volume->mountPoint) ? *volume->mountPoint : volume->name);
        if (!isPresent(volume->mountPoint)) throw BackupError::destinationUnavailable(unavailableText);
        mountPoint = *volume->mountPoint;
    }
    if (!mountPoint) throw BackupError::destinationUnavailable(unavailableText);

    fs::path root = *mountPoint;
    // An empty subpath is skipped because appending it would still add a trailing separator to the
    // root.
    if (const std::string subpath = trimmedSlashes(destination.volumeSubpath); !subpath.empty()) root /= subpath;
    auto backend = std::make_unique<LocalRepositoryBackend>(root);
    if (boundByNameOnly) return std::make_unique<ExistingVaultOnlyBackend>(std::move(backend), unavailableText);
    return backend;
}

}  // namespace

// `destination.kind` alone picks the branch. The plan's ID and name and the secret serve the
// remote kinds only, `mountedVolumes` the external drive only.
std::unique_ptr<BackupRepositoryBackend> BackupEngine::resolveBackend(
    const BackupDestinationConfig& destination, const Uuid& planID, const std::string& planName,
    const std::optional<std::string>& remoteSecret,
    const std::optional<std::vector<DiskVolumeInfo>>& mountedVolumes) const {
    switch (destination.kind) {
        case BackupDestinationKind::localFolder: {
            const std::string path = platform::expandTilde(destination.localPath).string();
            if (path.empty()) throw BackupError::destinationUnavailable("No local destination folder configured");
            return std::make_unique<LocalRepositoryBackend>(path);
        }
        case BackupDestinationKind::externalDrive: {
            // The caller's list comes first, then the injected service, then a scan of all disks.
            // A list that is set but empty still counts and prevents the scan.
            if (mountedVolumes) return resolveExternalDrive(destination, *mountedVolumes);
            return resolveExternalDrive(destination,
                                        services_.mountedVolumes ? services_.mountedVolumes() : allVolumesOfAllDisks());
        }
        case BackupDestinationKind::awsS3:
        case BackupDestinationKind::cloudflareR2:
        case BackupDestinationKind::s3Compatible:
        case BackupDestinationKind::sftp: {
            // The remote factory takes a whole plan, so one is built with just the ID, name and
            // destination; its other fields keep their defaults.
            BackupPlan plan;
            plan.id = planID;
            plan.name = planName;
            plan.destination = destination;
            return RemoteRepositoryBackend::make(plan, remoteSecret);
        }
    }
    throw BackupError::destinationUnavailable("No local destination folder configured");
}

std::unique_ptr<BackupRepositoryBackend> BackupEngine::resolveBackend(
    const BackupPlan& plan, const std::optional<std::string>& remoteSecret,
    const std::optional<std::vector<DiskVolumeInfo>>& mountedVolumes) const {
    return resolveBackend(plan.destination, plan.id, plan.name, remoteSecret, mountedVolumes);
}

// All or nothing: an exception from any manifest leaves the function, so callers never get a
// partial list.
LoadedVault BackupEngine::loadSnapshots(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase,
                                        std::stop_token stop) const {
    OpenedVault opened = VaultAccess::openVault(backend, passphrase);
    LoadedVault vault{std::move(opened.config), std::move(opened.session), {}};
    // Borrowed from `vault.session`, which must stay alive while manifests are opened; null stands
    // for an unencrypted vault. It is taken from `vault` because `opened` has been moved from.
    const BackupVaultSessionKey* key = vault.config.encryptionEnabled ? vault.session.get() : nullptr;
    for (const auto& id : backend.listSnapshotIDs()) {
        // Asked once per snapshot, so a stop takes effect between two manifests.
        if (stop.stop_requested()) throw OperationCancelled();
        vault.snapshots.push_back(VaultAccess::openManifest(backend, id, key));
    }
    // `estimateDryRun` relies on this order when it takes the first match as the newest.
    sortManifestsNewestFirst(vault.snapshots);
    return vault;
}

// Compares a fresh scan with the files of the plan's newest snapshot. If a 100-byte file is
// unchanged, a 50-byte one changed and a 30-byte one new, it reports three scanned files, one
// unchanged, 180 logical bytes and 80 bytes to read. Without a backend or an initialized vault,
// every file counts as new.
BackupDryRunEstimate BackupEngine::estimateDryRun(const BackupPlan& plan, BackupRepositoryBackend* backend,
                                                  const std::optional<std::string>& passphrase,
                                                  std::stop_token stop) const {
    if (plan.sourcePaths.empty()) throw BackupError::noSourcesConfigured();
    const BackupExclusionMatcher matcher(plan.exclusionRules());

    std::unordered_map<std::string, BackupFileRecord> parentRecords;
    Date parentRunStartedAt{};
    if (backend) {
        try {
            if (backend->isInitialized()) {
                auto vault = loadSnapshots(*backend, passphrase, stop);
                // The key is needed only to open the manifests; what follows reads
                // `vault.snapshots` alone.
                vault.session->zeroize();
                // This plan's newest snapshot, as the run would choose it.
                const auto own = std::find_if(vault.snapshots.begin(), vault.snapshots.end(),
                                              [&](const BackupSnapshotManifest& m) {
                                                  // The second test also accepts the snapshot the plan
                                                  // remembers as its last when that carries another
                                                  // plan ID.
                                                  return m.planID == plan.id || plan.lastSnapshotID == m.id;
                                              });
                if (own != vault.snapshots.end()) {
                    parentRunStartedAt = runStartOf(*own);
                    for (auto& record : own->files)
                        if (record.kind == BackupEntryKind::file) parentRecords.insert_or_assign(record.relativePath, record);
                }
            }
        } catch (const OperationCancelled&) {
            // Kept apart from the handler below, so a stop ends the estimate instead of turning
            // into one without a parent.
            throw;
        } catch (const std::exception&) {
            // A vault that cannot be opened or read does not fail the estimate. Records gathered
            // so far are dropped, so all files count as new and the figure errs on the high side.
            parentRecords.clear();
        }
    }

    const auto scan = scanAllSources(plan, matcher, backend ? backend->localRootFolder() : std::nullopt, stop);
    BackupDryRunEstimate estimate;
    estimate.planID = plan.id;
    for (const auto& entry : scan.entries) {
        // Entries of other kinds, such as folders, enter neither the counts nor the byte totals.
        if (entry.kind != BackupEntryKind::file) continue;
        estimate.totalLogicalBytes += entry.sizeBytes;
        const auto parent = parentRecords.find(entry.relativePath);
        if (parent != parentRecords.end() && isUnchanged(entry, parent->second, parentRunStartedAt)) {
            ++estimate.unchangedCachedFiles;
        } else {
            ++estimate.changedOrNewFiles;
            estimate.estimatedNewReadBytes += entry.sizeBytes;
        }
    }
    estimate.scannedFiles = estimate.unchangedCachedFiles + estimate.changedOrNewFiles;
    estimate.excludedItems = scan.excludedCount;
    estimate.warnings = scan.warnings;
    estimate.exclusions = scan.exclusions;
    return estimate;
}

}  // namespace vael
