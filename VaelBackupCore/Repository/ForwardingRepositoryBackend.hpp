/*
 * Relays the backend interface through one pointer, inner_, whether the wrapped vault is borrowed
 * or owned. Results and exceptions come back unchanged. The class adds no state or locking of its
 * own, so use from several threads is bounded by what the wrapped vault and the derived class
 * allow.
 */
#pragma once
// A backend that passes every call on to another one, as LevelDB's EnvWrapper does for its Env.
// A wrapper (fault injection, a test's hooks, a vault that must already exist) derives from it and
// overrides only the calls it steps into, so every call of the interface, capabilities and hints
// included, reaches the wrapped vault through every wrapper alike.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"

#include <memory>

namespace vael {

// An override in a derived class sees only calls made on the wrapper, not those the wrapped vault
// makes on itself: LocalRepositoryBackend::writeConfig asks its own isInitialized. A call added to
// the interface with a default body needs a forwarder here, or the wrapper answers with that
// default instead of asking the vault.
class ForwardingRepositoryBackend : public BackupRepositoryBackend {
public:
    // Borrows `inner`, which must outlive this object.
    explicit ForwardingRepositoryBackend(BackupRepositoryBackend& inner) : inner_(&inner) {}
    // Owns `inner`.
    explicit ForwardingRepositoryBackend(std::unique_ptr<BackupRepositoryBackend> inner)
        : owned_(std::move(inner)), inner_(owned_.get()) {}

    // Lets a derived class reach the vault past its own overrides, as the fault injector does to
    // delete lost chunks uncounted.
    BackupRepositoryBackend& inner() const { return *inner_; }

    std::string displayDescription() const override { return inner_->displayDescription(); }
    bool isInitialized() override { return inner_->isInitialized(); }
    RepositoryConfig readConfig() override { return inner_->readConfig(); }
    bool writeConfig(const RepositoryConfig& config) override { return inner_->writeConfig(config); }
    void replaceConfig(const RepositoryConfig& config) override { inner_->replaceConfig(config); }
    void writeConfigBackup(const RepositoryConfig& config) override { inner_->writeConfigBackup(config); }
    void removeConfigBackup() override { inner_->removeConfigBackup(); }
    bool hasChunk(const std::string& sha256) override { return inner_->hasChunk(sha256); }
    void writeChunk(const std::string& sha256, ByteView data) override { inner_->writeChunk(sha256, data); }
    // Forwarded apart from writeChunk, so a wrapper that must see all chunk writes overrides both.
    void replaceChunk(const std::string& sha256, ByteView data) override { inner_->replaceChunk(sha256, data); }
    Bytes readChunk(const std::string& sha256) override { return inner_->readChunk(sha256); }
    void prefetchChunks(const std::vector<std::string>& sha256s) override { inner_->prefetchChunks(sha256s); }
    void deleteChunk(const std::string& sha256) override { inner_->deleteChunk(sha256); }
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override { return inner_->listAllChunkIDs(); }
    bool writeChunksInBackground(std::size_t threads) override { return inner_->writeChunksInBackground(threads); }
    void finishChunksInBackground() override { inner_->finishChunksInBackground(); }
    void writeSnapshot(const std::string& id, ByteView sealedData) override { inner_->writeSnapshot(id, sealedData); }
    Bytes readSnapshot(const std::string& id) override { return inner_->readSnapshot(id); }
    void deleteSnapshot(const std::string& id) override { inner_->deleteSnapshot(id); }
    std::vector<std::string> listSnapshotIDs() override { return inner_->listSnapshotIDs(); }
    void checkAvailableSpace(std::int64_t minimumRequiredBytes) override {
        inner_->checkAvailableSpace(minimumRequiredBytes);
    }
    // The lock belongs to the wrapped vault, so acquiring, refreshing and releasing must reach the
    // same object.
    void acquireLock(const std::string& owner) override { inner_->acquireLock(owner); }
    // An override must be noexcept as well, and an exception leaving it would end the program.
    void releaseLock() noexcept override { inner_->releaseLock(); }
    void refreshLock() override { inner_->refreshLock(); }
    std::optional<Date> lockHeldAloneSince() const override { return inner_->lockHeldAloneSince(); }
    std::optional<RepositoryLockRecord> lockRecord() override { return inner_->lockRecord(); }
    std::optional<VaultLocationNote> locationNote() override { return inner_->locationNote(); }
    std::int64_t removeUnfinishedUploads(std::chrono::seconds minimumAge, ChunkFolders chunkFolders) override {
        return inner_->removeUnfinishedUploads(minimumAge, chunkFolders);
    }
    std::optional<std::string> acceptedHostKeyNote() override { return inner_->acceptedHostKeyNote(); }
    int concurrentTransfersHint() const override { return inner_->concurrentTransfersHint(); }
    // A caller working in this folder directly goes past the wrapper, so its overrides see none of
    // that access.
    std::optional<std::filesystem::path> localRootFolder() const override { return inner_->localRootFolder(); }

private:
    // Declared before inner_ because members are initialised in this order and the owning
    // constructor reads owned_.get() for inner_. It stays empty when the vault is borrowed.
    std::unique_ptr<BackupRepositoryBackend> owned_;
    // Calls dereference this without a check, so the owning constructor needs a non-null pointer.
    BackupRepositoryBackend* inner_;
};

}  // namespace vael
