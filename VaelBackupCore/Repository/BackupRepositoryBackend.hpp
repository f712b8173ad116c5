#pragma once
// The one way into a vault: a folder on a mounted disk or a base path on remote storage. A
// backend moves sealed objects and the two plain records (configuration and lock); it never
// opens, seals or interprets a chunk or a manifest.
//
// Every operation blocks its thread and fails with BackupError, the same case for the same
// failure on every kind of storage: "not found" (repositoryNotInitialized, chunkMissing,
// snapshotNotFound) only when the item is shown to be absent, an object larger than any the vault
// can hold chunkCorrupted, cancellation cancelled, and every other failure (a time-out, a refused
// login, a full or broken disk) ioFailed with its cause in the text, unless a case below says
// otherwise. Implementations accept concurrent calls on one object.

#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vael {

struct RepositoryChunkInfo {
    std::string sha256;
    std::int64_t storedBytes = 0;
    // When the stored object was last written, where the storage tells it with the listing (a
    // local file's modification time, an object store's LastModified, an SFTP listing's time).
    std::optional<Date> modifiedAt{};

    bool operator==(const RepositoryChunkInfo&) const = default;
};

// A vault found elsewhere than its destination names: both places, as the storage spells them.
struct VaultLocationNote {
    std::string configuredPath;
    std::string usedPath;

    bool operator==(const VaultLocationNote&) const = default;
};

class BackupRepositoryBackend {
public:
    virtual ~BackupRepositoryBackend() = default;

    // Where the vault is, for messages and logs.
    virtual std::string displayDescription() const = 0;

    // Whether the vault's configuration exists.
    virtual bool isInitialized() = 0;
    virtual RepositoryConfig readConfig() = 0;
    // Creates the vault folders when missing and the vault's first configuration. It never
    // replaces one: when the vault already has a configuration nothing is written and the result
    // is false, so a caller that raced another initialisation reads and unlocks the vault that
    // won. Callers hold the vault lock. Refuses to create a configuration beside chunks or
    // manifests that already exist without one, so a lost configuration never leads to a second
    // master key over old data.
    [[nodiscard]] virtual bool writeConfig(const RepositoryConfig& config) = 0;
    // Replaces the configuration of an initialised vault whole (a key change);
    // repositoryNotInitialized when there is none.
    virtual void replaceConfig(const RepositoryConfig& config) = 0;
    // A key change keeps the configuration it replaces as "config.json.bak" until the new one
    // reads back and unlocks, so a change that fails half-way still leaves the previous key
    // envelope in the vault. Only for an initialised vault: the copy is written like the
    // configuration (a temporary name renamed into place) and replaces an older copy; removing a
    // missing copy is no failure.
    virtual void writeConfigBackup(const RepositoryConfig& config) = 0;
    virtual void removeConfigBackup() = 0;

    // Chunk ids are 64 hexadecimal digits (upper case is taken as lower case). Any other id is
    // refused: reads report it missing, writes and deletions fail with ioFailed.
    virtual bool hasChunk(const std::string& sha256) = 0;
    virtual void writeChunk(const std::string& sha256, ByteView data) = 0;
    // As writeChunk, for a caller that has no further use for `data`: a store that keeps the
    // bytes to write them later takes them instead of a copy.
    virtual void writeOwnedChunk(const std::string& sha256, Bytes&& data) { writeChunk(sha256, data); }
    // Several chunks, each as writeChunk writes it, all at once where `writesChunksAtOnce`;
    // returns once every write has ended, and throws the first failure. The default writes them
    // one after another.
    struct ChunkToWrite {
        std::string sha256;
        ByteView data;
    };
    virtual void writeChunks(std::span<const ChunkToWrite> chunks) {
        for (const auto& chunk : chunks) writeChunk(chunk.sha256, chunk.data);
    }
    virtual bool writesChunksAtOnce() const { return false; }
    // As writeChunk, whether or not an object is stored under the id already: one that is
    // damaged or missing is replaced by `data` whole, as durable as a new chunk (before the next
    // manifest), and every lookup this object answers from memory sees the new one. Where the
    // store can, a reader meanwhile finds the old object or the new one, never neither; the
    // default removes the old object first.
    virtual void replaceChunk(const std::string& sha256, ByteView data) {
        deleteChunk(sha256);
        writeChunk(sha256, data);
    }
    virtual Bytes readChunk(const std::string& sha256) = 0;
    // A hint that these chunks are about to be read: a store that can start fetching them before
    // the reads come (a local disk's read-ahead) does, and waits for none of the data. Never fails;
    // an id it cannot use is passed over.
    virtual void prefetchChunks(const std::vector<std::string>& sha256s) { (void)sha256s; }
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
    // While this object holds the vault lock and took it without overriding a holder that might
    // still be at work (the lock was free, or its holder's process on this machine had ended):
    // the time it took it. Nothing written before then can belong to a writer still at work.
    // Absent when no such lock is held or when unsure.
    virtual std::optional<Date> lockHeldAloneSince() const { return std::nullopt; }
    // The lock record the vault holds now, whoever wrote it and whether or not it still excludes
    // anyone; none when there is none or it cannot be decoded, and from a store that cannot tell.
    // Fails as reading the vault fails.
    virtual std::optional<RepositoryLockRecord> lockRecord() { return std::nullopt; }

    // Removes what uploads that never ended left in the vault (the temporary files of a run that
    // was killed), each one written at least `minimumAge` before this object's lock record as the
    // store dates it, so the store's clock decides, not this machine's. Callers hold the vault
    // lock: every writer does, so what is older than the lock was left by a holder that has
    // ended; where this object took the lock from no holder that might still be at work (the
    // vault had none, or its holder had ended), everything older than its record goes, however
    // young. The chunk folders are listed for it, or with `chunkFoldersListed` only looked
    // through where this object has listed them already (a run that looked its chunks up), so
    // that a run pays for no listing it would not make. Returns how many were removed; never
    // fails. A store that clears them whenever its lock is taken (a local vault) has nothing
    // left to do here.
    enum class ChunkFolders { list, alreadyListed };
    virtual std::int64_t removeUnfinishedUploads(std::chrono::seconds minimumAge,
                                                 ChunkFolders chunkFolders = ChunkFolders::list) {
        (void)minimumAge;
        (void)chunkFolders;
        return 0;
    }

    // Where the vault lies when that is not the place its destination names (an SFTP vault an
    // earlier version wrote below the login's home folder); none otherwise, and when unsure.
    // Never fails.
    virtual std::optional<VaultLocationNote> locationNote() { return std::nullopt; }

    // Which host key the store's connection accepted as the server's own and recorded, when it
    // met the server for the first time ("Accepted the host key of ... (ED25519 SHA256:...)"),
    // once it has; none otherwise. Never fails.
    virtual std::optional<std::string> acceptedHostKeyNote() { return std::nullopt; }

    // For a caller about to write many chunks in a row (a backup run): a store that can take the
    // writing of its chunks onto `threads` threads of its own does so from now on and answers
    // true; writeChunk then returns before the chunk is written, and a failure there is thrown by
    // a later writeChunk and by every later writeSnapshot, so no manifest can name the chunk. The
    // others take every write in its call and answer false.
    virtual bool writeChunksInBackground(std::size_t threads) {
        (void)threads;
        return false;
    }
    // Said once such a caller has handed over every chunk it had (before it puts its manifest
    // together): the store starts on making the last of them durable meanwhile. Never fails; a
    // failure there is thrown where it would have been.
    virtual void finishChunksInBackground() {}

    // How many calls that move objects (chunk writes included) may usefully run at once on this
    // vault. Chunks are named by their content, so concurrent writes never conflict.
    virtual int concurrentTransfersHint() const { return 4; }

    // The vault's folder when the vault lies in this machine's file system, so a run can keep it
    // out of its own sources and a mirror can write into it; nullopt for remote storage.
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
