/*
 * Puts a thin layer between the code under test and a working vault, so a test can fail, count or
 * delay a single call while the rest behaves as usual. Arguments, results and exceptions pass
 * through unchanged, and no state is kept besides the reference to the inner backend. Calls the
 * inner backend makes to itself do not come back through this layer, so an override sees only what
 * its own caller asks for.
 */
#pragma once
// A backend that passes every call on to another one. Tests derive from it and override only
// the calls they step into.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"

namespace vael::test {

// A virtual function added to the interface with a body of its own needs a line here as well: it
// would compile without one, but answer from the base class instead of the inner backend.
class ForwardingBackend : public BackupRepositoryBackend {
public:
    // Keeps a reference and takes no ownership, so the inner backend must outlive this object.
    explicit ForwardingBackend(BackupRepositoryBackend& inner) : inner_(inner) {}

    std::string displayDescription() const override { return inner_.displayDescription(); }
    bool isInitialized() override { return inner_.isInitialized(); }
    RepositoryConfig readConfig() override { return inner_.readConfig(); }
    bool writeConfig(const RepositoryConfig& c) override { return inner_.writeConfig(c); }
    void replaceConfig(const RepositoryConfig& c) override { inner_.replaceConfig(c); }
    void writeConfigBackup(const RepositoryConfig& c) override { inner_.writeConfigBackup(c); }
    void removeConfigBackup() override { inner_.removeConfigBackup(); }
    bool hasChunk(const std::string& id) override { return inner_.hasChunk(id); }
    void writeChunk(const std::string& id, ByteView data) override { inner_.writeChunk(id, data); }
    Bytes readChunk(const std::string& id) override { return inner_.readChunk(id); }
    void prefetchChunks(const std::vector<std::string>& ids) override { inner_.prefetchChunks(ids); }
    void deleteChunk(const std::string& id) override { inner_.deleteChunk(id); }
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override { return inner_.listAllChunkIDs(); }
    void writeSnapshot(const std::string& id, ByteView data) override { inner_.writeSnapshot(id, data); }
    Bytes readSnapshot(const std::string& id) override { return inner_.readSnapshot(id); }
    void deleteSnapshot(const std::string& id) override { inner_.deleteSnapshot(id); }
    std::vector<std::string> listSnapshotIDs() override { return inner_.listSnapshotIDs(); }
    void checkAvailableSpace(std::int64_t n) override { inner_.checkAvailableSpace(n); }
    void acquireLock(const std::string& owner) override { inner_.acquireLock(owner); }
    void releaseLock() noexcept override { inner_.releaseLock(); }
    void refreshLock() override { inner_.refreshLock(); }
    std::size_t concurrentWriteHint() const override { return inner_.concurrentWriteHint(); }
    std::optional<std::filesystem::path> localRootFolder() const override { return inner_.localRootFolder(); }
    int concurrentTransfersHint() const override { return inner_.concurrentTransfersHint(); }

protected:
    // Protected so that an override can do its own step and then still pass the call on.
    BackupRepositoryBackend& inner_;
};

}  // namespace vael::test
