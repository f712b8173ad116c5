#pragma once
// A vault in a folder of a mounted file system (a local folder or an external drive).
//
// Every item is written to a part file beside its target and renamed into place, so readers
// never see a half-written item and a failed write leaves the old one untouched. The
// configuration, manifests and the lock are synced (file and folder) before they count as
// written. Chunks are not synced one by one: a new chunk stays in its part file until a batch is
// made durable with one file-system sync and only then gets its name, and every chunk written so
// far is durable before a manifest or configuration is written. So a chunk name on disk always
// holds complete data, and a manifest never refers to a chunk a crash could lose.
//
// A chunk whose rename into place failed stays waiting under its part file: syncChunks and
// writeSnapshot fail, naming it, until it is durable, so no manifest can refer to it. After a
// failed file-system sync they fail for good on this object, since a later sync that succeeds
// does not bring back data the failed one dropped.
//
// The lock file is created exclusively; deciding on and replacing a stale record happens under an
// advisory lock on the vault folder, so two processes of this machine never both take over. The
// holder of the lock clears part files that a crash left behind.
//
// Every file of the vault is 0600 and every folder it creates 0700, whatever the umask: the
// configuration holds the wrapped master key.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "Platform/FileSystem.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vael {

class LocalRepositoryBackend final : public BackupRepositoryBackend {
public:
    // Touches nothing on disk; the folders appear on the first write or lock. Both seams must
    // outlive the object.
    explicit LocalRepositoryBackend(std::filesystem::path rootURL,
                                    platform::FileSystem& fileSystem = platform::FileSystem::real(),
                                    const Clock& clock = Clock::system());
    // Chunks still waiting for their batch are made durable and named (best effort).
    ~LocalRepositoryBackend() override;
    LocalRepositoryBackend(const LocalRepositoryBackend&) = delete;
    LocalRepositoryBackend& operator=(const LocalRepositoryBackend&) = delete;

    const std::filesystem::path& rootURL() const { return root_; }

    std::string displayDescription() const override { return root_.string(); }
    bool isInitialized() override;
    RepositoryConfig readConfig() override;
    bool writeConfig(const RepositoryConfig& config) override;
    void replaceConfig(const RepositoryConfig& config) override;
    void writeConfigBackup(const RepositoryConfig& config) override;
    void removeConfigBackup() override;
    bool hasChunk(const std::string& sha256) override;
    // Safe to call from several threads at once.
    void writeChunk(const std::string& sha256, ByteView data) override;
    // Written like a new chunk and renamed over the old file with its batch, so the old object
    // stays readable until the new one is durable under its name.
    void replaceChunk(const std::string& sha256, ByteView data) override;
    Bytes readChunk(const std::string& sha256) override;
    void prefetchChunks(const std::vector<std::string>& sha256s) override;
    void deleteChunk(const std::string& sha256) override;
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override;
    void writeSnapshot(const std::string& id, ByteView sealedData) override;
    Bytes readSnapshot(const std::string& id) override;
    void deleteSnapshot(const std::string& id) override;
    std::vector<std::string> listSnapshotIDs() override;
    void checkAvailableSpace(std::int64_t minimumRequiredBytes) override;
    void acquireLock(const std::string& owner) override;
    void releaseLock() noexcept override;
    void refreshLock() override;
    std::optional<Date> lockHeldAloneSince() const override;
    std::optional<RepositoryLockRecord> lockRecord() override;
    std::optional<std::filesystem::path> localRootFolder() const override { return root_; }
    // A local disk serves many reads at once; more in flight keep it busier.
    int concurrentTransfersHint() const override { return 8; }

    // Makes every chunk written through this object durable under its final name.
    void syncChunks();

    // From now on a full batch is synced and named on a thread of its own while `writeChunk` goes
    // on writing part files, and `threads` threads name a synced batch. A chunk is still named
    // only after a sync that followed the writing of its part file. A batch sync that fails there
    // is thrown by every later `writeChunk`, flush, `syncChunks` and `writeSnapshot` of this object,
    // so no manifest can name its chunks. A backup run turns this on; 0 or 1 thread keeps every
    // flush on the caller's thread (and answers false).
    bool writeChunksInBackground(std::size_t threads) override;
    // The chunks waiting are synced and named, and the names synced, on the background thread.
    void finishChunksInBackground() override;

    // A batch of waiting chunks is made durable once it reaches either figure.
    static constexpr std::int64_t batchBytes = 128 * 1024 * 1024;
    static constexpr std::size_t batchCount = 4096;
    // A manifest file larger than this is refused as corrupted without being read.
    static constexpr std::int64_t manifestCeiling = std::int64_t{2} << 30;

private:
    struct PendingChunk {
        std::filesystem::path part;
        std::filesystem::path target;
        std::int64_t size = 0;
    };
    // A waiting chunk a flush names, and the errno naming it failed with.
    struct NamedChunk {
        const std::string* id;
        const PendingChunk* pending;
        int failure = 0;
    };

    std::filesystem::path path(std::string_view relative) const;
    void ensureBaseDirectories() const;
    bool holdsAnyObject();
    bool holdsChunk(const std::string& id);
    // Makes every waiting chunk durable and names it.
    void flushPending();
    // Renames each synced part file of `batch` to its chunk's name, on the namers too when the
    // batch is long; a failure stays with its chunk.
    void nameSynced(std::vector<NamedChunk>& batch) noexcept;
    void startBackgroundFlush();
    void stopBackgroundFlush() noexcept;
    void syncFileSystem(std::int64_t bytes);
    void ensureChunkFolder(const std::filesystem::path& folder, std::size_t length);
    void writeItem(const std::filesystem::path& target, ByteView data) const;
    void writePartFileAs(const std::filesystem::path& part, const std::filesystem::path& target, ByteView data) const;
    void writeChunkPartFile(const std::filesystem::path& part, const std::filesystem::path& target, ByteView data);
    // A part file's name beside `target`, in the form every part file has, drawn from this
    // object's random start and a counter, so naming one costs no call for randomness and every
    // part file this object ever wrote can be told from others' by its name alone.
    std::string ownPartNameFor(const std::filesystem::path& target) const;
    bool isOwnPartName(std::string_view name) const;
    // Reads the process's umask again, for the part files created from now on.
    void refreshUmask() noexcept;
    // With `replacing`, a chunk already stored under the id is written again all the same.
    void storeChunk(const std::string& sha256, ByteView data, bool replacing);
    std::int64_t chunkCeiling();
    // Every part file no write of this object is making when `abandoned` (the lock was free or
    // its holder dead), else only those older than any lock can live.
    void removeStalePartFiles(bool abandoned) noexcept;
    void sweepPartFiles(bool abandoned);
    // Ends the sweep of stale part files that taking the lock started, if it still runs.
    void awaitSweep() noexcept;
    std::optional<RepositoryLockRecord> readLockRecord() const;
    // Removes the vault's lock record when it is one of `ours`; false when the folder cannot be
    // read or the record not removed.
    static bool removeLockRecord(platform::FileSystem& fileSystem, const std::filesystem::path& root,
                                 const std::vector<RepositoryLockRecord>& ours) noexcept;

    std::filesystem::path root_;
    platform::FileSystem& fileSystem_;
    const Clock& clock_;
    const std::uint32_t partNameStart_;
    mutable std::atomic<std::uint32_t> partNamesDrawn_{0};
    // The umask read at the start of the current batch, or -1 when it is not known (then each
    // part file's mode is set explicitly). The umask only ever narrows a created file's mode, so
    // a part file created under a umask that leaves `itemMode` whole has exactly that mode.
    std::atomic<int> umask_{-1};
    // One flush at a time; taken before `mutex_`, and held while syncing and renaming so that
    // `mutex_` stays free for the checks and writes of other threads meanwhile.
    std::mutex flushMutex_;
    bool renamesUnsynced_ = false;  // guarded by flushMutex_
    mutable std::mutex mutex_;
    std::optional<std::int64_t> chunkCeiling_;
    std::unordered_map<std::string, PendingChunk> pending_;
    std::int64_t pendingBytes_ = 0;
    std::exception_ptr syncFailure_;
    // Fan-out folders known to exist, by number, so a chunk costs no folder check of its own.
    std::array<std::atomic<bool>, 256> chunkFolderMade_{};
    // Chunks `hasChunk` just found missing: writing one of them needs no second look. Bounded,
    // since a caller need not write what it asked about.
    std::unordered_set<std::string> foundMissing_;
    // This object created the vault while holding its lock, and holds it still: no chunk can be
    // there but those this object wrote, so a chunk is written without a look for it first (one
    // written twice is replaced by another sealing of the same content). Guarded by mutex_.
    bool createdUnderLock_ = false;

    // Set once a batch is synced in the background; its threads help name a synced batch.
    std::optional<TaskGroup> namers_;
    // A batch shorter than this many chunks a thread is named by the flush's thread alone.
    static constexpr std::size_t minimumNamedAtOnce = 64;
    bool flushing_ = false;    // guarded by mutex_
    bool finishing_ = false;   // guarded by mutex_: the next background flush names everything
    std::mutex flusherMutex_;  // for `flusher_` itself
    std::thread flusher_;
    // Lists every chunk folder for part files left by killed runs while the holder of the lock
    // goes on with its own work; it ends before the lock is let go.
    std::mutex sweeperMutex_;
    std::thread sweeper_;
    std::optional<RepositoryLockRecord> heldLock_;
    std::optional<Date> lockHeldAloneSince_;  // guarded by mutex_, with heldLock_
    // Renewals of the held record whose write failed, which may be in place all the same.
    std::vector<RepositoryLockRecord> unconfirmedRenewals_;
};

}  // namespace vael
