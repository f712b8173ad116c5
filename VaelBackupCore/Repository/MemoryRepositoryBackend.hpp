#pragma once
// A vault held in memory, for tests and for callers that need a vault without storage. A
// `MemoryVault` is the storage: named items and folders, shared by every backend object made on
// it, as several processes share one folder. A `MemoryRepositoryBackend` keeps the contract of
// every backend, the lock included (the record and its honour rule are the local vault's), and
// writes each item whole in one step, so nothing is ever half-written or lost.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vael {

class MemoryVault {
public:
    explicit MemoryVault(std::string name = "memory vault") : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // Items by their path relative to the vault root ("chunks/ab/….vbc"), as another process
    // would see them. Putting an item creates its folders.
    std::optional<Bytes> item(const std::string& relative) const;
    void put(const std::string& relative, Bytes data);
    void createFolder(const std::string& relative);
    // Whether an item was there.
    bool remove(const std::string& relative);
    // Names directly inside a folder ("" is the root), files and folders, sorted; empty when the
    // folder does not exist.
    std::vector<std::string> names(const std::string& folder) const;
    bool folderExists(const std::string& relative) const;

    // Runs `f` with the vault held, so a test-and-set on its items is one step.
    template <class F>
    decltype(auto) exclusively(F&& f) const {
        std::lock_guard lock(mutex_);
        return f();
    }

private:
    std::optional<Bytes> itemLocked(const std::string& relative) const;
    void putLocked(const std::string& relative, Bytes data);
    bool removeLocked(const std::string& relative);

    friend class MemoryRepositoryBackend;

    std::string name_;
    mutable std::recursive_mutex mutex_;
    std::map<std::string, Bytes> items_;
    std::set<std::string> folders_;
};

class MemoryRepositoryBackend final : public BackupRepositoryBackend {
public:
    explicit MemoryRepositoryBackend(std::shared_ptr<MemoryVault> vault, const Clock& clock = Clock::system());

    const std::shared_ptr<MemoryVault>& vault() const { return vault_; }

    std::string displayDescription() const override { return vault_->name(); }
    bool isInitialized() override;
    RepositoryConfig readConfig() override;
    void replaceConfig(const RepositoryConfig& config) override;
    void writeConfigBackup(const RepositoryConfig& config) override;
    void removeConfigBackup() override;
    bool writeConfig(const RepositoryConfig& config) override;
    bool hasChunk(const std::string& sha256) override;
    void writeChunk(const std::string& sha256, ByteView data) override;
    // Writing puts the new object in place of any old one at once.
    void replaceChunk(const std::string& sha256, ByteView data) override { writeChunk(sha256, data); }
    Bytes readChunk(const std::string& sha256) override;
    void deleteChunk(const std::string& sha256) override;
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override;
    void writeSnapshot(const std::string& id, ByteView sealedData) override;
    Bytes readSnapshot(const std::string& id) override;
    void deleteSnapshot(const std::string& id) override;
    std::vector<std::string> listSnapshotIDs() override;
    void checkAvailableSpace(std::int64_t) override {}
    void acquireLock(const std::string& owner) override;
    void releaseLock() noexcept override;
    std::optional<RepositoryLockRecord> lockRecord() override;
    int concurrentTransfersHint() const override { return 8; }

private:
    bool holdsAnyObjectLocked() const;
    void storeConfigLocked(const RepositoryConfig& config);

    std::shared_ptr<MemoryVault> vault_;
    const Clock& clock_;
    std::mutex mutex_;
    std::optional<RepositoryLockRecord> heldLock_;
};

}  // namespace vael
