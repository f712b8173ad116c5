// The chunk batch writer of a local vault: chunks written to part files, on the caller's thread or
// on background threads, made durable a batch at a time by one file-system sync and only then
// given their names.

#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalVaultFiles.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"

#include <algorithm>
#include <system_error>

namespace vael {

namespace fs = std::filesystem;
namespace layout = RepositoryLayout;
using namespace LocalVaultFiles;

bool LocalRepositoryBackend::hasChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) return false;
    const bool present = holdsChunk(*id);
    if (!present) {
        constexpr std::size_t remembered = 4096;
        std::lock_guard lock(mutex_);
        if (foundMissing_.size() >= remembered) foundMissing_.clear();
        foundMissing_.insert(*id);
    }
    return present;
}

bool LocalRepositoryBackend::holdsChunk(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        if (pending_.contains(id)) return true;
    }
    try {
        return fileSystem_.exists(path(layout::chunkPath(id)));
    } catch (const std::system_error&) {
        return false;
    }
}

void LocalRepositoryBackend::ensureChunkFolder(const fs::path& folder, std::size_t length) {
    std::string key = folder.string();
    {
        std::lock_guard lock(mutex_);
        if (chunkFolders_.contains(key)) return;
    }
    try {
        fileSystem_.createFolders(folder, folderMode);
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), folder, length);
    }
    std::lock_guard lock(mutex_);
    chunkFolders_.insert(std::move(key));
}

// The fan-out folder may be gone since it was first seen (another program tidied the vault):
// then it is made again, once.
void LocalRepositoryBackend::writeChunkPartFile(const fs::path& part, const fs::path& target, ByteView data) {
    try {
        writePartFileAs(part, target, data);
    } catch (const BackupError&) {
        bool folderGone = false;
        try {
            folderGone = !fileSystem_.exists(target.parent_path());
        } catch (const std::system_error&) {
        }
        if (!folderGone) throw;
        {
            std::lock_guard lock(mutex_);
            chunkFolders_.erase(target.parent_path().string());
        }
        ensureChunkFolder(target.parent_path(), data.size());
        writePartFileAs(part, target, data);
    }
}

std::string LocalRepositoryBackend::chunkPartNameFor(const fs::path& target) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::uint32_t number = partNameStart_ + partNamesDrawn_.fetch_add(1, std::memory_order_relaxed);
    std::string name = target.filename().string();
    name += partMarker;
    for (int shift = 28; shift >= 0; shift -= 4) name += digits[(number >> shift) & 0xF];
    return name;
}

void LocalRepositoryBackend::refreshUmask() noexcept {
    std::optional<unsigned> mask;
    try {
        mask = platform::processUmask();
    } catch (...) {
    }
    umask_.store(mask ? int(*mask & 07777) : -1, std::memory_order_relaxed);
}

void LocalRepositoryBackend::writeChunk(const std::string& sha256, ByteView data) { storeChunk(sha256, data, nullptr); }

void LocalRepositoryBackend::writeOwnedChunk(const std::string& sha256, Bytes&& data) {
    storeChunk(sha256, data, &data);
}

void LocalRepositoryBackend::replaceChunk(const std::string& sha256, ByteView data) {
    storeChunk(sha256, data, nullptr, true);
}

void LocalRepositoryBackend::storeChunk(const std::string& sha256, ByteView data, Bytes* owned, bool replacing) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    bool checked = false;
    {
        std::lock_guard lock(mutex_);
        if (backgroundFailure_) std::rethrow_exception(backgroundFailure_);
        // A chunk waiting for its batch is a fresh copy written through this object.
        if (pending_.contains(id)) return;
        checked = foundMissing_.erase(id) > 0 || createdUnderLock_ || replacing;
    }
    // A chunk found missing moments ago is written without a second look: should it have
    // appeared meanwhile, the rename replaces it with another sealing of the same content.
    if (!checked && holdsChunk(id)) return;
    const fs::path target = path(layout::chunkPath(id));
    ensureChunkFolder(target.parent_path(), data.size());
    // Read at the first chunk and again every so many, never for each.
    if ((partNamesDrawn_.load(std::memory_order_relaxed) & 1023) == 0) refreshUmask();
    if (writers_) return writeChunkInBackground(id, target, data, owned);
    const fs::path part = target.parent_path() / chunkPartNameFor(target);
    writeChunkPartFile(part, target, data);

    bool batchFull = false;
    {
        std::lock_guard lock(mutex_);
        if (pending_.contains(id)) {
            // Another task wrote the same content meanwhile; one copy is enough.
            try {
                fileSystem_.remove(part);
            } catch (...) {
            }
            return;
        }
        pending_.emplace(id, PendingChunk{part, target, std::int64_t(data.size())});
        pendingBytes_ += std::int64_t(data.size());
        batchFull = pendingBytes_ >= batchBytes || pending_.size() >= batchCount;
    }
    if (batchFull) flushPending();
}

// Syncs the waiting part files in one go, then gives each its name. A chunk whose rename fails
// keeps waiting under its part file and the first such failure is thrown, naming its chunk; the
// next flush tries it again. Chunks written while the flush runs wait for the next one: their
// data may have missed the sync.
void LocalRepositoryBackend::flushPending(bool writtenOnly) {
    std::lock_guard flushLock(flushMutex_);
    std::vector<std::pair<std::string, PendingChunk>> batch;
    std::int64_t bytes = 0;
    {
        std::unique_lock lock(mutex_);
        if (!writtenOnly) waitForBackgroundWritesLocked(lock);
        if (syncFailure_) std::rethrow_exception(syncFailure_);
        if (backgroundFailure_) std::rethrow_exception(backgroundFailure_);
        for (const auto& entry : pending_) {
            if (!entry.second.written) continue;
            batch.push_back(entry);
            bytes += entry.second.size;
        }
        if (batch.empty()) return;
    }
    syncFileSystem(bytes);
    std::optional<BackupError> firstFailure;
    std::vector<bool> named(batch.size(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const PendingChunk& chunk = batch[i].second;
        try {
            fileSystem_.rename(chunk.part, chunk.target);
            named[i] = true;
        } catch (const std::system_error& e) {
            {
                // Deleted while the batch was being named: nothing is left to name.
                std::lock_guard lock(mutex_);
                const auto it = pending_.find(batch[i].first);
                if (it == pending_.end() || it->second.part != chunk.part) continue;
            }
            if (!firstFailure) {
                try {
                    throwWriteError(e.code().value(), chunk.target, std::size_t(chunk.size));
                } catch (const BackupError& failure) {
                    firstFailure = failure;
                }
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!named[i]) continue;
            renamesUnsynced_ = true;
            const auto it = pending_.find(batch[i].first);
            if (it == pending_.end() || it->second.part != batch[i].second.part) continue;
            pendingBytes_ -= it->second.size;
            pending_.erase(it);
        }
    }
    if (firstFailure) throw *firstFailure;
}

bool LocalRepositoryBackend::writeChunksInBackground(std::size_t threads) {
    std::lock_guard lock(mutex_);
    if (writers_) return true;
    if (threads < 2) return false;
    writers_.emplace(threads, 4 * writeGroupChunks * threads);
    return true;
}

// Part files go to the background writers in groups of up to `writeGroupChunks` chunks or
// `writeGroupBytes`, so a chunk costs no task and no wake-up of its own. Room for a few groups
// per thread, and never more than `maxBytesUnfinished` held, so a slow disk holds the caller back
// instead of filling memory. A group still gathering is handed over before anyone waits for the
// writes to finish.
void LocalRepositoryBackend::writeChunkInBackground(const std::string& id, const fs::path& target, ByteView data,
                                                    Bytes* owned) {
    constexpr std::size_t maxBytesUnfinished = 32 * 1024 * 1024;
    const fs::path part = target.parent_path() / chunkPartNameFor(target);
    const std::size_t size = data.size();
    // Taken, or copied before the lock is taken: a chunk may be a megabyte, and other threads
    // ask under the same lock whether chunks are stored.
    Bytes copy = owned ? std::move(*owned) : Bytes(data.begin(), data.end());
    bool batchFull = false;
    {
        std::unique_lock lock(mutex_);
        const auto room = [&] {
            return writesUnfinished_ == 0 ||
                   (writesUnfinished_ < 4 * writeGroupChunks * writers_->workerCount() &&
                    bytesUnfinished_ + size <= maxBytesUnfinished);
        };
        if (!room()) submitWriteGroupLocked();
        backgroundChanged_.wait(lock, room);
        if (backgroundFailure_) std::rethrow_exception(backgroundFailure_);
        if (syncFailure_) std::rethrow_exception(syncFailure_);
        if (pending_.contains(id)) return;
        pending_.emplace(id, PendingChunk{part, target, std::int64_t(size), false});
        pendingBytes_ += std::int64_t(size);
        ++writesUnfinished_;
        bytesUnfinished_ += size;
        gathering_.push_back(PartWrite{id, part, target, std::move(copy)});
        gatheringBytes_ += size;
        batchFull = pendingBytes_ >= batchBytes || pending_.size() >= batchCount;
        if (gathering_.size() >= writeGroupChunks || gatheringBytes_ >= writeGroupBytes || batchFull)
            submitWriteGroupLocked();
    }
    if (batchFull) startBackgroundFlush();
}

// Hands the gathering group to the writers. Never more groups queued than writes admitted, so
// this does not wait for room in the queue.
void LocalRepositoryBackend::submitWriteGroupLocked() {
    if (gathering_.empty()) return;
    std::vector<PartWrite> group;
    group.swap(gathering_);
    gatheringBytes_ = 0;
    writers_->submit([this, group = std::move(group)](std::stop_token) {
        for (const PartWrite& write : group) writePartInBackground(write.id, write.part, write.target, write.data);
    });
}

// A full batch is synced and named on a thread of its own while part files go on being written;
// it takes the part files written so far, and the others wait for the next batch. A failed sync
// is thrown by every later call; a chunk whose rename failed waits, and the next flush that a
// caller waits for reports it.
void LocalRepositoryBackend::startBackgroundFlush() {
    {
        std::lock_guard lock(mutex_);
        if (flushing_) return;
        flushing_ = true;
    }
    if (flusher_.joinable()) flusher_.join();
    flusher_ = std::thread([this] {
        try {
            flushPending(true);
        } catch (...) {
        }
        std::lock_guard lock(mutex_);
        flushing_ = false;
    });
}

// A writer's task. Its failure is kept for the callers, never thrown into the group.
void LocalRepositoryBackend::writePartInBackground(const std::string& id, const fs::path& part, const fs::path& target,
                                                   ByteView data) {
    std::exception_ptr failure;
    try {
        writeChunkPartFile(part, target, data);
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(id);
    const bool stillPending = it != pending_.end() && it->second.part == part;
    if (failure) {
        if (!backgroundFailure_) backgroundFailure_ = failure;
        if (stillPending) {
            pendingBytes_ -= it->second.size;
            pending_.erase(it);
        }
    } else if (stillPending) {
        it->second.written = true;
    }
    --writesUnfinished_;
    bytesUnfinished_ -= data.size();
    backgroundChanged_.notify_all();
}

void LocalRepositoryBackend::waitForBackgroundWritesLocked(std::unique_lock<std::mutex>& lock) {
    if (writers_) submitWriteGroupLocked();
    backgroundChanged_.wait(lock, [&] { return writesUnfinished_ == 0; });
}

// Every part file still queued is written before the writers end.
void LocalRepositoryBackend::stopBackgroundWriters() noexcept {
    if (writers_) {
        try {
            {
                std::lock_guard lock(mutex_);
                submitWriteGroupLocked();
            }
            writers_->wait();
        } catch (...) {
            // A write's failure is kept in backgroundFailure_, never thrown into the group.
        }
    }
    if (flusher_.joinable()) flusher_.join();
}

// A failed sync may already have dropped the data it could not write, and a later sync that
// succeeds does not bring it back: from then on nothing this object wrote since the last good
// sync can be trusted, so every later flush fails the same way. The next operation starts anew
// with its own object and writes the missing chunks again.
void LocalRepositoryBackend::syncFileSystem(std::int64_t bytes) {
    try {
        fileSystem_.syncFileSystem(root_);
    } catch (const std::system_error& e) {
        const int err = e.code().value();
        const auto failure = std::make_exception_ptr(
            platform::isOutOfSpace(err) ? BackupError::insufficientDiskSpace(0, bytes)
                                        : BackupError::ioFailed("Failed writing chunks: " + describe(err)));
        {
            std::lock_guard lock(mutex_);
            syncFailure_ = failure;
        }
        std::rethrow_exception(failure);
    }
}

void LocalRepositoryBackend::syncChunks() {
    flushPending();
    std::lock_guard flushLock(flushMutex_);
    if (!renamesUnsynced_) return;
    syncFileSystem(0);
    renamesUnsynced_ = false;
}

}  // namespace vael
