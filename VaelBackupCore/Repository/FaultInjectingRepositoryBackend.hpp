#pragma once
// A backend for tests that passes every call to another one, and on request fails the n-th call
// of a kind, delays calls on an injected clock, or simulates a crash by losing the chunks written
// since the last sync point. A manifest or configuration write is a sync point: every backend
// makes the chunks written before it durable first.

#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vael {

class FaultInjectingRepositoryBackend final : public ForwardingRepositoryBackend {
public:
    enum class Call {
        isInitialized,
        readConfig,
        replaceConfig,
        writeConfig,
        writeConfigBackup,
        removeConfigBackup,
        hasChunk,
        writeChunk,
        readChunk,
        deleteChunk,
        listAllChunkIDs,
        writeSnapshot,
        readSnapshot,
        deleteSnapshot,
        listSnapshotIDs,
        checkAvailableSpace,
        acquireLock,
    };
    static constexpr std::size_t callKinds = std::size_t(Call::acquireLock) + 1;

    explicit FaultInjectingRepositoryBackend(std::unique_ptr<BackupRepositoryBackend> inner,
                                             const Clock& clock = Clock::system());

    // The n-th call of `kind` from now on (1 is the next one) throws `error` without reaching the
    // vault. Without an error it is ioFailed("Injected fault in <call>").
    void failCall(Call kind, int n, std::exception_ptr error = nullptr);
    // Every later call of `kind` first sleeps `latency` on the clock (a ManualClock holds it until
    // the test advances it).
    void setLatency(Call kind, std::chrono::nanoseconds latency);
    // Calls of `kind` so far, failed ones included.
    int calls(Call kind) const;

    // A crash: the chunks written through this object since the last sync point are deleted from
    // the vault. Returns their ids.
    std::vector<std::string> loseUnsyncedChunks();

    bool isInitialized() override;
    RepositoryConfig readConfig() override;
    void replaceConfig(const RepositoryConfig& config) override;
    bool writeConfig(const RepositoryConfig& config) override;
    void writeConfigBackup(const RepositoryConfig& config) override;
    void removeConfigBackup() override;
    bool hasChunk(const std::string& sha256) override;
    void writeChunk(const std::string& sha256, ByteView data) override;
    // Fails and waits as a writeChunk call does, and counts as one.
    void replaceChunk(const std::string& sha256, ByteView data) override;
    Bytes readChunk(const std::string& sha256) override;
    void deleteChunk(const std::string& sha256) override;
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override;
    void writeSnapshot(const std::string& id, ByteView sealedData) override;
    Bytes readSnapshot(const std::string& id) override;
    void deleteSnapshot(const std::string& id) override;
    std::vector<std::string> listSnapshotIDs() override;
    void checkAvailableSpace(std::int64_t minimumRequiredBytes) override;
    void acquireLock(const std::string& owner) override;

private:
    // Counts the call, waits its latency and throws its injected fault, if any.
    void enter(Call kind);
    // A chunk write or replacement through `store`, counted as a writeChunk call.
    void storeChunk(const std::string& sha256, const std::function<void()>& store);
    void markSynced();

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::array<int, callKinds> counts_{};
    std::array<std::chrono::nanoseconds, callKinds> latency_{};
    // Absolute call numbers that fail, per kind.
    std::array<std::map<int, std::exception_ptr>, callKinds> faults_{};
    std::set<std::string> unsynced_;
};

}  // namespace vael
