#pragma once
// Rebuilds files of one snapshot from a vault onto the local disk, and one file in memory for a
// preview. Nothing is ever written outside the destination: every relative path of a manifest
// is checked before anything is written, and every item, folder and attribute is then written
// below the destination folder as opened once, with no symbolic link on the way followed (links
// are restored as recorded, wherever they point, and never written through).
//
// A regular file is rebuilt chunk by chunk into a part file beside its destination
// ("<name>.vaelrestore.part.<8 hex>", or without "<name>" when that would pass the longest name
// a file system takes); each chunk must hash to its name and the whole file to the
// recorded digest before the part file gets its metadata and is moved (or atomically swapped)
// into place. Part files are placed in batches, each after one sync of its file systems, and
// everything placed is durable before the call returns. A failure removes the part files under
// way and ends the call with the error; files already verified are placed before it ends.
//
// Files are written by a small bounded pool of workers; the report and the warnings are those of
// a restore that handles the records one by one in manifest order, and so are the files and
// counts of the progress records, whose bytes count everything written so far. A long file sends
// records while it is rebuilt.

#include "Platform/ExtendedAttributes.hpp"
#include "Platform/FileSystem.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Restore/SnapshotFilePreview.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Restore/RestoreConflictPolicy.hpp"
#include "VaelBackupCore/Restore/RestoreReport.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

// The world a restore touches; tests swap the file system, the attribute layer and the clock.
struct RestoreEnvironment {
    platform::FileSystem* fileSystem = &platform::FileSystem::real();
    const platform::ExtendedAttributes* attributes = &platform::ExtendedAttributes::system();
    const Clock* clock = &Clock::system();
    // Files written at once; 0 picks from the processor count and the backend's hint.
    int writers = 0;
    // Finished files placed after one sync of their file system; 0 picks the default.
    int filesPerSync = 0;
    // When set, a regular file the vault cannot give back whole (a chunk missing, unreadable or
    // not matching its digest, or the file not matching its own) is handed here with its record
    // path and the error, and the restore goes on with the other records; unset, it ends the
    // restore. Called from the writers, one call at a time.
    std::function<void(const std::string& relativePath, const BackupError& error)> onFileFailed;
    // When set, an item the `overwrite` policy replaces (anything but a folder) is not destroyed:
    // it is renamed beside itself as "<stem> (replaced <n>)<extension>" and, once the restored
    // item stands in its place, both full paths are handed here, to move the old one to the trash
    // for example. Called from the restore's threads, one call at a time.
    std::function<void(const std::filesystem::path& replaced, const std::filesystem::path& setAside)> onSetAside;
};

// An item on disk where a restore to the original location would put a record.
struct RestoreConflict {
    std::string relativePath;  // the record's
    std::filesystem::path path;
    // Changed since the version the snapshot holds was backed up: its modification time is later
    // than the record's (which keeps whole seconds).
    bool newerOnDisk = false;
    bool operator==(const RestoreConflict&) const = default;
};

namespace RestoreEngine {

inline constexpr std::string_view partFileMarker = ".vaelrestore.part.";
inline constexpr std::int64_t studioPreviewBytes = 4'194'304;

// Writes the selected records below `destination` (created when missing). An absent or empty
// selection means every record; entries lose leading and trailing "/" and select a record equal
// to them or below them. A folder record's time and mode are applied once everything is placed;
// until then the folder is no more open than that mode, plus its owner's rights. Every item gets
// its recorded mode whole, sticky bit included; a set-id bit only with the owner or group it
// names, and each bit left off is named in the report's `bitsLeftOff`. A link is made with its
// target exactly as recorded. A record whose place lies beyond a symbolic link on disk (from the
// snapshot or already in the destination), and a link whose target was not recorded, are not
// restored: each counts as skipped (folders are not counted) with a warning "Skipped <path>:
// <reason>", so a report without warnings left nothing out.
// Fails with BackupError::unsafeRestorePath for a record path that could leave the destination,
// the backend's or the vault's error for a chunk it cannot deliver or open, chunkCorrupted for
// content that does not match its digest, the file system's std::system_error for a write that
// fails, and OperationCancelled when `stop` fires.
RestoreReport restore(const BackupSnapshotManifest& snapshot,
                      const std::optional<std::vector<std::string>>& selectedRelativePaths,
                      const std::filesystem::path& destination, BackupRepositoryBackend& backend,
                      const BackupVaultSessionKey* sessionKey, RestoreConflictPolicy conflictPolicy,
                      const BackupProgressHandler& onProgress = {}, std::stop_token stop = {},
                      const RestoreEnvironment& environment = {});

// Writes the selected records back where they were backed up: a record "<root name>/rest" of
// source S goes to S/rest. Entries select as above but are not stripped of "/"; an empty
// selection restores nothing. A record whose first component is not its source's root name is
// refused with unsafeRestorePath before anything is written. A source index the snapshot does not
// know adds the warning "Missing original source root #<index>". Each source's folder is the
// root below which nothing passes through a link: a source folder that is now a link is not
// restored into.
RestoreReport restoreToOriginalLocation(const BackupSnapshotManifest& snapshot,
                                        const std::vector<std::string>& selectedRelativePaths,
                                        BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                                        RestoreConflictPolicy conflictPolicy,
                                        const BackupProgressHandler& onProgress = {}, std::stop_token stop = {},
                                        const RestoreEnvironment& environment = {});

// The selected non-folder records of `restoreToOriginalLocation` (same selection, same places)
// whose place on disk is taken now, in manifest order; reads only. Refuses a record outside its
// source as that call does.
std::vector<RestoreConflict> originalLocationConflicts(const BackupSnapshotManifest& snapshot,
                                                       const std::vector<std::string>& selectedRelativePaths,
                                                       platform::FileSystem& fileSystem = platform::FileSystem::real());

// The location of `relativePath` below `root`: the path is split at "/" (empty pieces dropped)
// and taken as it stands, blanks included. Refused with unsafeRestorePath(relativePath): an empty
// or blank-only path, an absolute one, a "." or ".." piece, a NUL character, or a path whose
// parent folder, with the links on disk resolved, is not `resolvedRootPath` or below it.
std::filesystem::path safeDestinationURL(const std::string& relativePath, const std::filesystem::path& root,
                                         const std::string& resolvedRootPath);

// The record's plaintext, rebuilt in memory and verified as a restore does, and classified for
// display. A file larger than `maxPreviewBytes` is not read. Content that grows past the
// record's size fails with chunkCorrupted("file:" + path) as soon as it does.
SnapshotFilePreview previewFileInMemory(const BackupFileRecord& record, BackupRepositoryBackend& backend,
                                        const BackupVaultSessionKey* sessionKey, std::int64_t maxPreviewBytes,
                                        std::stop_token stop = {});

// The text after the last dot of a record path's last component, lower-cased (ASCII); empty when
// there is none or the name only starts with a dot.
std::string lowerCasedExtension(std::string_view relativePath);

}  // namespace RestoreEngine
}  // namespace vael
