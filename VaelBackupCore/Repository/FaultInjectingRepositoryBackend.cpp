/*
 * Puts a counting and failing step in front of a wrapped vault. An overridden call goes through
 * enter first, which numbers it, sleeps its latency and throws a due fault before the vault is
 * touched. New chunks are remembered in unsynced_ until a configuration or manifest write clears
 * the set, and loseUnsyncedChunks deletes what is left there. One mutex guards the counts,
 * latencies, faults and ids, and it is released before sleeping or calling the vault. Calls not
 * overridden here, such as refreshLock and releaseLock, pass through the base class uncounted.
 */
#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"

namespace vael {

namespace {

// Indexed by the numeric value of Call, so the order must follow the enumerators. The assertion
// below compares only the number of entries, not their order.
constexpr const char* callNames[] = {
    "isInitialized",       "readConfig",    "replaceConfig", "writeConfig",    "writeConfigBackup",
    "removeConfigBackup",  "hasChunk",      "writeChunk",    "readChunk",      "deleteChunk",
    "listAllChunkIDs",     "writeSnapshot", "readSnapshot",  "deleteSnapshot", "listSnapshotIDs",
    "checkAvailableSpace", "acquireLock",
};
static_assert(std::size(callNames) == FaultInjectingRepositoryBackend::callKinds);

}  // namespace

// The wrapped vault is owned by the base class, while the clock is kept by reference and must
// outlive this object.
FaultInjectingRepositoryBackend::FaultInjectingRepositoryBackend(std::unique_ptr<BackupRepositoryBackend> inner,
                                                                 const Clock& clock)
    : ForwardingRepositoryBackend(std::move(inner)), clock_(clock) {}

void FaultInjectingRepositoryBackend::failCall(Call kind, int n, std::exception_ptr error) {
    const auto k = std::size_t(kind);
    if (!error) error = std::make_exception_ptr(BackupError::ioFailed(std::string("Injected fault in ") + callNames[k]));
    std::lock_guard lock(mutex_);
    // Turns the relative n into an absolute number: after 3 calls, n = 1 is stored under 4, the
    // number enter gives the next call. A second request for the same number replaces the first,
    // and an n below 1 names a number already passed, so it never fires.
    faults_[k][counts_[k] + n] = std::move(error);
}

void FaultInjectingRepositoryBackend::setLatency(Call kind, std::chrono::nanoseconds latency) {
    std::lock_guard lock(mutex_);
    latency_[std::size_t(kind)] = latency;
}

int FaultInjectingRepositoryBackend::calls(Call kind) const {
    std::lock_guard lock(mutex_);
    return counts_[std::size_t(kind)];
}

void FaultInjectingRepositoryBackend::enter(Call kind) {
    const auto k = std::size_t(kind);
    std::chrono::nanoseconds latency{};
    std::exception_ptr fault;
    {
        std::lock_guard lock(mutex_);
        // Counted before anything can throw, so numbers start at 1 and a failed call has used up
        // its number.
        const int number = ++counts_[k];
        latency = latency_[k];
        if (auto it = faults_[k].find(number); it != faults_[k].end()) {
            fault = it->second;
            // A fault fires once: a retry gets the next number and succeeds unless that one was
            // set to fail too.
            faults_[k].erase(it);
        }
    }
    // Sleeps without the mutex, so a test can still read calls or set faults while a thread waits
    // here. A call that is to fail waits its latency first.
    if (latency > std::chrono::nanoseconds::zero()) clock_.sleepFor(latency);
    if (fault) std::rethrow_exception(fault);
}

void FaultInjectingRepositoryBackend::markSynced() {
    std::lock_guard lock(mutex_);
    unsynced_.clear();
}

std::vector<std::string> FaultInjectingRepositoryBackend::loseUnsyncedChunks() {
    std::set<std::string> lost;
    {
        std::lock_guard lock(mutex_);
        lost.swap(unsynced_);
    }
    // Goes straight to the wrapped vault, so these deletions are not counted and meet no injected
    // deleteChunk fault.
    for (const auto& id : lost) inner().deleteChunk(id);
    return {lost.begin(), lost.end()};
}

bool FaultInjectingRepositoryBackend::isInitialized() {
    enter(Call::isInitialized);
    return inner().isInitialized();
}

RepositoryConfig FaultInjectingRepositoryBackend::readConfig() {
    enter(Call::readConfig);
    return inner().readConfig();
}

void FaultInjectingRepositoryBackend::replaceConfig(const RepositoryConfig& config) {
    enter(Call::replaceConfig);
    inner().replaceConfig(config);
    // Reached only when the write returned: after a throw the chunks stay losable.
    markSynced();
}

bool FaultInjectingRepositoryBackend::writeConfig(const RepositoryConfig& config) {
    enter(Call::writeConfig);
    const bool created = inner().writeConfig(config);
    markSynced();
    return created;
}

void FaultInjectingRepositoryBackend::writeConfigBackup(const RepositoryConfig& config) {
    enter(Call::writeConfigBackup);
    // No sync point, unlike the other configuration writes: LocalRepositoryBackend writes this
    // copy without making its waiting chunks durable.
    inner().writeConfigBackup(config);
}

void FaultInjectingRepositoryBackend::removeConfigBackup() {
    enter(Call::removeConfigBackup);
    inner().removeConfigBackup();
}

bool FaultInjectingRepositoryBackend::hasChunk(const std::string& sha256) {
    enter(Call::hasChunk);
    return inner().hasChunk(sha256);
}

// A crash takes a chunk that was not there before; one written over (replaced) stays, as a store
// that renames a new object over the old one leaves the old one until the rename.
void FaultInjectingRepositoryBackend::storeChunk(const std::string& sha256, const std::function<void()>& store) {
    enter(Call::writeChunk);
    // Must be asked before the store, which would make the answer true for a new chunk too. It
    // bypasses this class's hasChunk, so the hasChunk count and its faults are unaffected.
    const bool existed = inner().hasChunk(sha256);
    store();
    if (existed) return;
    // The canonical id is the key here and in deleteChunk, so both find the same entry however the
    // caller spelled the hash. If the store threw, nothing is recorded.
    if (auto id = RepositoryLayout::canonicalChunkID(sha256)) {
        std::lock_guard lock(mutex_);
        unsynced_.insert(*id);
    }
}

void FaultInjectingRepositoryBackend::writeChunk(const std::string& sha256, ByteView data) {
    storeChunk(sha256, [&] { inner().writeChunk(sha256, data); });
}

void FaultInjectingRepositoryBackend::replaceChunk(const std::string& sha256, ByteView data) {
    storeChunk(sha256, [&] { inner().replaceChunk(sha256, data); });
}

Bytes FaultInjectingRepositoryBackend::readChunk(const std::string& sha256) {
    enter(Call::readChunk);
    return inner().readChunk(sha256);
}

void FaultInjectingRepositoryBackend::deleteChunk(const std::string& sha256) {
    enter(Call::deleteChunk);
    inner().deleteChunk(sha256);
    // Forgotten only after the vault deleted it: a failed deletion leaves the chunk among those a
    // crash would take.
    if (auto id = RepositoryLayout::canonicalChunkID(sha256)) {
        std::lock_guard lock(mutex_);
        unsynced_.erase(*id);
    }
}

std::vector<RepositoryChunkInfo> FaultInjectingRepositoryBackend::listAllChunkIDs() {
    enter(Call::listAllChunkIDs);
    return inner().listAllChunkIDs();
}

void FaultInjectingRepositoryBackend::writeSnapshot(const std::string& id, ByteView sealedData) {
    enter(Call::writeSnapshot);
    inner().writeSnapshot(id, sealedData);
    markSynced();
}

Bytes FaultInjectingRepositoryBackend::readSnapshot(const std::string& id) {
    enter(Call::readSnapshot);
    return inner().readSnapshot(id);
}

void FaultInjectingRepositoryBackend::deleteSnapshot(const std::string& id) {
    enter(Call::deleteSnapshot);
    inner().deleteSnapshot(id);
}

std::vector<std::string> FaultInjectingRepositoryBackend::listSnapshotIDs() {
    enter(Call::listSnapshotIDs);
    return inner().listSnapshotIDs();
}

void FaultInjectingRepositoryBackend::checkAvailableSpace(std::int64_t minimumRequiredBytes) {
    enter(Call::checkAvailableSpace);
    inner().checkAvailableSpace(minimumRequiredBytes);
}

void FaultInjectingRepositoryBackend::acquireLock(const std::string& owner) {
    enter(Call::acquireLock);
    inner().acquireLock(owner);
}

}  // namespace vael
