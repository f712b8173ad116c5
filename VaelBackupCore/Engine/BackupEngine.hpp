#pragma once
// The backup engine: runs a plan into a vault, reaches a plan's vault, loads its snapshots and
// estimates a run without writing. The engine keeps no state between calls; the services it
// touches the world through (the clock, the local-snapshot layer, the sealing workers) are given
// once at construction, so tests swap them.

#include "Platform/FileSystem.hpp"
#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"
#include "VaelBackupCore/Engine/ExclusionReport.hpp"
#include "VaelBackupCore/Engine/RansomwareAnomalyGuard.hpp"
#include "VaelBackupCore/Engine/ScannedEntry.hpp"
#include "VaelBackupCore/Engine/SQLiteHotBackupHelper.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct BackupPlan;
struct BackupDestinationConfig;
struct DiskVolumeInfo;
class BackupRepositoryBackend;
class BackupPauseGate;
class BackupExclusionMatcher;
class BackupVaultSessionKey;

struct BackupExecutionResult {
    BackupSnapshotManifest manifest;  // as written to the vault
    std::optional<std::string> recoveryKeyIfNewlyInitialized;
    bool newlyInitialized = false;
    // What the plan's rules left out of the snapshot.
    ExclusionReport exclusions{};
    // The vault's own id.
    Uuid repositoryID{};
    // Chunks known to be missing or damaged that the run stored afresh from the sources
    // (lower-case ids).
    std::set<std::string> mendedChunkIDs{};
};

struct BackupDryRunEstimate {
    Uuid planID;
    std::int64_t scannedFiles = 0;
    std::int64_t unchangedCachedFiles = 0;
    std::int64_t changedOrNewFiles = 0;
    std::int64_t excludedItems = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t estimatedNewReadBytes = 0;
    std::vector<std::string> warnings;
    // Every item the rules would leave out, with the rule that takes it.
    ExclusionReport exclusions{};

    bool operator==(const BackupDryRunEstimate&) const = default;
};

struct LoadedVault {
    RepositoryConfig config;
    std::shared_ptr<BackupVaultSessionKey> session;
    std::vector<BackupSnapshotManifest> snapshots;  // newest first
};

struct BackupScanResult {
    std::vector<ScannedEntry> entries;  // walk order
    std::int64_t excludedCount = 0;
    // What the rules left out, each item with its rule; side files held for a database are
    // counted above but are not here.
    ExclusionReport exclusions;
    std::vector<std::string> warnings;
    // Source folders that were not there, each with its drive.
    std::vector<RansomwareAnomalyGuard::MissingSource> missingSources;
    // Side files of live databases, held back until the run knows whether their database was
    // stored from a consistent copy.
    SQLiteSidecarHold sidecars;
};

struct BackupEngineServices {
    const Clock* clock = &Clock::system();
    // Where source files are read from.
    platform::FileSystem* fileSystem = &platform::FileSystem::real();
    // Takes a local snapshot of the sources before a run that asks for one: its name, and a
    // warning for each source that got none. Unset: read-only btrfs snapshots of the subvolumes
    // holding the sources (APFSSnapshotHelper::createLocalSnapshots, at the engine's clock).
    std::function<APFSSnapshotHelper::LocalSnapshotOutcome(const std::vector<std::string>& sourcePaths)>
        createLocalSnapshot;
    // Threads sealing chunks; 0 takes the processor count clamped to 2-6.
    std::size_t sealingWorkers = 0;
    // How often a long run renews the vault lock's time, well inside the lock's lifetime.
    std::chrono::seconds lockRefreshInterval{3600};
    // How many snapshots, newest first, a run looks through for its own plan's latest one.
    std::size_t parentLookBack = 64;
    // Disk scan for external drives when the caller gives no volume list.
    std::function<std::vector<DiskVolumeInfo>()> mountedVolumes;
};

class BackupEngine {
public:
    using ScannedEntry = vael::ScannedEntry;

    BackupEngine();
    explicit BackupEngine(BackupEngineServices services);

    // Receives the recovery key of a vault the run has just created, on the run's thread, once
    // the vault's configuration is stored and before anything else is written into it. What it
    // throws ends the run.
    using RecoveryKeyHandler = std::function<void(const std::string& recoveryKey)>;
    // Names the chunks of the vault `repositoryID` known to be missing or damaged (lower-case
    // ids); asked once the run has opened an existing vault.
    using DamagedChunksLookup = std::function<std::set<std::string>(const Uuid& repositoryID)>;

    // Runs `plan` into the vault behind `backend` and returns the new snapshot. Holds the vault
    // lock throughout. `stop` ends the run with OperationCancelled, whichever of the run's
    // threads notices it; a cancelled pause gate ends it with BackupError::cancelled.
    // Only a source file that cannot be read is skipped (with a warning); every failure of the
    // destination ends the run and no snapshot is written. A run that creates an encrypted vault
    // hands its recovery key to `onRecoveryKey` at once, so a run that ends early never takes
    // the only copy of the key with it; the result carries the key as well.
    // A chunk `damagedChunks` names is never reused: a file of the parent that needs one is read
    // again even when unchanged, and a chunk the sources still give is stored afresh in place of
    // the damaged object (replaceChunk) and listed in the result as mended.
    BackupExecutionResult runBackup(const BackupPlan& plan, BackupRepositoryBackend& backend,
                                    const std::optional<std::string>& passphrase, std::int64_t minimumFreeSpaceBytes,
                                    BackupPauseGate* pauseGate = nullptr, const BackupProgressHandler& onProgress = {},
                                    std::stop_token stop = {}, const RecoveryKeyHandler& onRecoveryKey = {},
                                    const DamagedChunksLookup& damagedChunks = {}) const;

    // A new backend for the destination. External drives are looked up in `mountedVolumes`, or in
    // a fresh disk scan when it is absent. A drive found by its volume name alone only opens a
    // vault that is already there: it never creates one.
    std::unique_ptr<BackupRepositoryBackend> resolveBackend(
        const BackupDestinationConfig& destination, const Uuid& planID, const std::string& planName,
        const std::optional<std::string>& remoteSecret,
        const std::optional<std::vector<DiskVolumeInfo>>& mountedVolumes) const;
    std::unique_ptr<BackupRepositoryBackend> resolveBackend(
        const BackupPlan& plan, const std::optional<std::string>& remoteSecret,
        const std::optional<std::vector<DiskVolumeInfo>>& mountedVolumes) const;

    // Configuration, unlocked key and every manifest, newest first by creation time. Any
    // unreadable manifest fails the whole load.
    LoadedVault loadSnapshots(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase,
                              std::stop_token stop = {}) const;

    // What a run would read again, without writing. Vault failures are absorbed (every file then
    // counts as changed); a null backend means there is nothing to compare with.
    BackupDryRunEstimate estimateDryRun(const BackupPlan& plan, BackupRepositoryBackend* backend,
                                        const std::optional<std::string>& passphrase, std::stop_token stop = {}) const;

    // The plan's sources as one flat list of entries, with everything the plan's rules leave out
    // removed and counted. `destinationPath`: a local vault folder, never walked. Throws only
    // OperationCancelled.
    BackupScanResult scanAllSources(const BackupPlan& plan, const BackupExclusionMatcher& matcher,
                                    const std::optional<std::filesystem::path>& destinationPath,
                                    std::stop_token stop = {}) const;

    // "yyyyMMdd-HHmmss-xxxxxx": the instant in UTC, then the first six hexadecimal digits of a
    // new random UUID, lower-cased. Later instants sort higher as plain strings, which the
    // newest-first snapshot listing relies on.
    static std::string makeSnapshotID(Date date);
    static std::string makeSnapshotID(Date date, const Uuid& uuid);

    // One distinct name per source path, in order: the last component of the path after a
    // leading "~" is expanded and the path is normalised lexically ("/a/b/" gives "b"); "Root"
    // when there is none ("", "/", ".", ".."). A name that is already handed out gets "-2", "-3",
    // ... counted per base name until it is free, so no two sources of a plan share a name.
    static std::vector<std::string> uniqueRootNames(const std::vector<std::string>& sourcePaths);

    // The entry of one item, described by lstat (a symbolic link is never followed). Nothing for
    // an item that cannot be described or that is no folder, regular file or symbolic link.
    static std::optional<ScannedEntry> buildScannedEntry(const std::filesystem::path& fullURL,
                                                         std::string relativePath, std::int64_t rootIndex);
    // The same from a description the caller has just taken with lstat, so the item is not
    // described twice.
    static std::optional<ScannedEntry> buildScannedEntry(const std::filesystem::path& fullURL,
                                                         std::string relativePath, std::int64_t rootIndex,
                                                         const struct ::stat& described);

    // The scan's warning for an item the walk could not read: its name, ": ", the error's text.
    static std::string walkErrorWarning(const std::filesystem::path& item, std::string_view errorDescription);

    // Whether a scanned file still matches its record in the parent snapshot, so its chunks are
    // reused without reading it: same size and inode, and the same modification time at the
    // whole-second precision a manifest stores. A record whose second is not wholly before
    // `parentRunStartedAt` proves nothing: the file may have been rewritten in that same second
    // after the parent run read it, so it counts as changed (and the next run trusts it again).
    static bool isUnchanged(const ScannedEntry& entry, const BackupFileRecord& parentRecord, Date parentRunStartedAt);
    // Whether the attributes of a file whose content is unchanged may differ from those its parent
    // record holds: its status changed in or after the second the parent run started (as a chmod
    // or a new attribute changes it without touching the content), or the time is unknown.
    static bool statusMayHaveChanged(const ScannedEntry& entry, Date parentRunStartedAt);
    // The earliest instant the run that wrote `manifest` can have started, from its creation time
    // (stored in whole seconds) and its duration, with a second to spare for clock steps.
    static Date runStartOf(const BackupSnapshotManifest& manifest);

private:
    BackupEngineServices services_;
};

}  // namespace vael
