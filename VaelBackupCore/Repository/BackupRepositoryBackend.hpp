#pragma once
// The one way into a vault: a folder on a mounted disk or a base path on remote storage. A
// backend moves sealed objects and the two plain records (configuration and lock); it never
// opens, seals or interprets a chunk or a manifest.
//
// Every operation blocks its thread. Failures are BackupError values where a case fits; errors
// of the file system or the storage provider pass through otherwise. Implementations accept
// concurrent calls on one object.

#include "VaelBackupCore/Vault/RepositoryConfig.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vael {

struct RepositoryChunkInfo {
    std::string sha256;
    std::int64_t storedBytes = 0;

    bool operator==(const RepositoryChunkInfo&) const = default;
};

class BackupRepositoryBackend {
public:
    virtual ~BackupRepositoryBackend() = default;

    // Where the vault is, for messages and logs.
    virtual std::string displayDescription() const = 0;

    // Whether the vault's configuration exists.
    virtual bool isInitialized() = 0;
    virtual RepositoryConfig readConfig() = 0;
    // Creates the vault folders when missing and replaces the configuration whole. Refuses to
    // create a configuration beside chunks or manifests that already exist without one, so a
    // lost configuration never leads to a second master key over old data.
    virtual void writeConfig(const RepositoryConfig& config) = 0;

    // Chunk ids are 64 hexadecimal digits (upper case is taken as lower case). Any other id is
    // refused: reads report it missing, writes and deletions fail with ioFailed.
    virtual bool hasChunk(const std::string& sha256) = 0;
    virtual void writeChunk(const std::string& sha256, ByteView data) = 0;
    virtual Bytes readChunk(const std::string& sha256) = 0;
    virtual void deleteChunk(const std::string& sha256) = 0;
    // Every stored chunk with its stored size, in no particular order. Names that are not
    // valid chunk ids in their own fan-out folder are left out.
    virtual std::vector<RepositoryChunkInfo> listAllChunkIDs() = 0;

    // Snapshot ids are 1 to 128 ASCII letters, digits, "-" and "_"; others are refused like
    // chunk ids.
    virtual void writeSnapshot(const std::string& id, ByteView sealedData) = 0;
    virtual Bytes readSnapshot(const std::string& id) = 0;
    virtual void deleteSnapshot(const std::string& id) = 0;
    // Newest first (descending plain string order). A vault without a snapshot folder has none;
    // any other failure to list is thrown, never read as "no snapshots".
    virtual std::vector<std::string> listSnapshotIDs() = 0;

    // Fails when the destination cannot take a backup now.
    virtual void checkAvailableSpace(std::int64_t minimumRequiredBytes) = 0;

    // Takes the vault lock or fails with repositoryLocked naming the holder.
    virtual void acquireLock(const std::string& owner) = 0;
    // Removes the lock record this object wrote, and nothing else. Never fails.
    virtual void releaseLock() noexcept = 0;
    // Renews the time of the lock record this object holds, so an operation that outlasts the
    // lock's lifetime is not taken over. Does nothing when no lock is held.
    virtual void refreshLock() {}

    // How many chunk writes a caller may usefully keep in flight at once on this object (at least
    // 1). Chunks are named by their content, so concurrent writes never conflict.
    virtual std::size_t concurrentWriteHint() const { return 1; }

    // The vault's folder when the vault lies in this machine's file system, so a run can keep it
    // out of its own sources; nullopt for remote storage.
    virtual std::optional<std::filesystem::path> localRootFolder() const { return std::nullopt; }

    // Runs `body` while holding the vault lock. When the lock cannot be taken the body does not
    // run and nothing is released; otherwise the lock is released whether the body returns or
    // throws, and the body's result or exception passes through unchanged.
    template <class Body>
    decltype(auto) withLock(const std::string& owner, Body&& body) {
        acquireLock(owner);
        struct Release {
            BackupRepositoryBackend* backend;
            ~Release() { backend->releaseLock(); }
        } release{this};
        return std::forward<Body>(body)();
    }
};

}  // namespace vael
