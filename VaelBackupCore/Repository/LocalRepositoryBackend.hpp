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
// The lock file is created exclusively; deciding on and replacing a stale record happens under an
// advisory lock on the vault folder, so two processes of this machine never both take over.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vael {

class LocalRepositoryBackend final : public BackupRepositoryBackend {
public:
    // Touches nothing on disk; the folders appear on the first write or lock.
    explicit LocalRepositoryBackend(std::filesystem::path rootURL);
    // Chunks still waiting for their batch are made durable and named (best effort).
    ~LocalRepositoryBackend() override;
    LocalRepositoryBackend(const LocalRepositoryBackend&) = delete;
    LocalRepositoryBackend& operator=(const LocalRepositoryBackend&) = delete;

    const std::filesystem::path& rootURL() const { return root_; }

    std::string displayDescription() const override { return root_.string(); }
    bool isInitialized() override;
    RepositoryConfig readConfig() override;
    void writeConfig(const RepositoryConfig& config) override;
    bool hasChunk(const std::string& sha256) override;
    void writeChunk(const std::string& sha256, ByteView data) override;
    Bytes readChunk(const std::string& sha256) override;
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
    std::optional<std::filesystem::path> localRootFolder() const override { return root_; }

    // Makes every chunk written through this object durable under its final name.
    void syncChunks();

    // A batch of waiting chunks is made durable once it reaches either figure.
    static constexpr std::int64_t batchBytes = 128 * 1024 * 1024;
    static constexpr std::size_t batchCount = 4096;

private:
    struct PendingChunk {
        std::filesystem::path part;
        std::filesystem::path target;
        std::int64_t size = 0;
    };

    std::filesystem::path path(std::string_view relative) const;
    void ensureBaseDirectories() const;
    bool holdsAnyObject();
    void flushPendingLocked();
    void syncChunksLocked();

    std::filesystem::path root_;
    std::mutex mutex_;
    std::unordered_map<std::string, PendingChunk> pending_;
    std::int64_t pendingBytes_ = 0;
    bool renamesUnsynced_ = false;
    std::optional<RepositoryLockRecord> heldLock_;
};

}  // namespace vael
