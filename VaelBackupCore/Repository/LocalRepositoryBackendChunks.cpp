// The chunk batch writer of a local vault: chunks written to part files on the callers' threads,
// made durable a batch at a time by one file-system sync, on the caller's thread or a thread of
// its own, and only then given their names.

#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalVaultFiles.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"

#include <algorithm>
#include <latch>
#include <system_error>
#include <utility>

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

namespace {

// The fan-out folder's number, from its name: two lower-case hexadecimal digits.
std::size_t fanOutIndex(std::string_view name) {
    const auto digit = [](char c) { return std::size_t(c <= '9' ? c - '0' : c - 'a' + 10); };
    return name.size() < 2 ? 0 : (digit(name[0]) << 4 | digit(name[1])) & 0xFF;
}

}  // namespace

void LocalRepositoryBackend::ensureChunkFolder(const fs::path& folder, std::size_t length) {
    std::atomic<bool>& made = chunkFolderMade_[fanOutIndex(folder.filename().native())];
    if (made.load(std::memory_order_acquire)) return;
    try {
        fileSystem_.createFolders(folder, folderMode);
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), folder, length);
    }
    made.store(true, std::memory_order_release);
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
        chunkFolderMade_[fanOutIndex(target.parent_path().filename().native())].store(false, std::memory_order_release);
        ensureChunkFolder(target.parent_path(), data.size());
        writePartFileAs(part, target, data);
    }
}

std::string LocalRepositoryBackend::ownPartNameFor(const fs::path& target) const {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Drawn before the file is created, so a sweep that lists the file finds its number drawn.
    const std::uint32_t number = partNameStart_ + partNamesDrawn_.fetch_add(1);
    std::string name = target.filename().string();
    name += partMarker;
    for (int shift = 28; shift >= 0; shift -= 4) name += digits[(number >> shift) & 0xF];
    return name;
}

bool LocalRepositoryBackend::isOwnPartName(std::string_view name) const {
    if (!isPartFileName(name)) return false;
    std::uint32_t number = 0;
    for (const char c : name.substr(name.size() - partSuffixLength))
        number = number << 4 | std::uint32_t(c <= '9' ? c - '0' : c - 'A' + 10);
    return std::uint32_t(number - partNameStart_) < partNamesDrawn_.load();
}

void LocalRepositoryBackend::refreshUmask() noexcept {
    std::optional<unsigned> mask;
    try {
        mask = platform::processUmask();
    } catch (...) {
    }
    umask_.store(mask ? int(*mask & 07777) : -1, std::memory_order_relaxed);
}

void LocalRepositoryBackend::writeChunk(const std::string& sha256, ByteView data) { storeChunk(sha256, data, false); }

void LocalRepositoryBackend::replaceChunk(const std::string& sha256, ByteView data) { storeChunk(sha256, data, true); }

void LocalRepositoryBackend::storeChunk(const std::string& sha256, ByteView data, bool replacing) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    bool checked = false;
    {
        std::lock_guard lock(mutex_);
        if (syncFailure_) std::rethrow_exception(syncFailure_);
        // A chunk waiting for its batch is a fresh copy written through this object.
        if (pending_.contains(id)) return;
        checked = foundMissing_.erase(id) > 0 || createdUnderLock_ || replacing;
    }
    // A chunk found missing moments ago is written without a second look: should it have
    // appeared meanwhile, the rename replaces it with another sealing of the same content.
    if (!checked && holdsChunk(id)) return;
    // Its paths are put together outside the lock, under which other threads ask for chunks.
    PendingChunk chunk{.target = path(layout::chunkPath(id)), .size = std::int64_t(data.size())};
    const fs::path folder = chunk.target.parent_path();
    ensureChunkFolder(folder, data.size());
    // Read at the first chunk and again every so many, never for each.
    if ((partNamesDrawn_.load(std::memory_order_relaxed) & 1023) == 0) refreshUmask();
    chunk.part = folder / ownPartNameFor(chunk.target);
    writeChunkPartFile(chunk.part, chunk.target, data);

    bool added = false;
    bool batchFull = false;
    bool inBackground = false;
    {
        std::lock_guard lock(mutex_);
        // Left as it is when another call wrote the same content meanwhile.
        added = pending_.try_emplace(id, std::move(chunk)).second;
        if (added) pendingBytes_ += std::int64_t(data.size());
        batchFull = pendingBytes_ >= batchBytes || pending_.size() >= batchCount;
        inBackground = namers_.has_value();
    }
    if (!added) {
        // One copy is enough.
        try {
            fileSystem_.remove(chunk.part);
        } catch (...) {
        }
        return;
    }
    if (!batchFull) return;
    if (inBackground)
        startBackgroundFlush();
    else
        flushPending();
}

// Syncs the waiting part files in one go, then gives each its name. A chunk whose rename fails
// keeps waiting under its part file and the first such failure is thrown, naming its chunk; the
// next flush tries it again. Chunks written while the flush runs wait for the next one: their
// data may have missed the sync.
void LocalRepositoryBackend::flushPending() {
    std::lock_guard flushLock(flushMutex_);
    std::vector<NamedChunk> batch;
    std::int64_t bytes = 0;
    {
        std::lock_guard lock(mutex_);
        if (syncFailure_) std::rethrow_exception(syncFailure_);
        batch.reserve(pending_.size());
        for (const auto& [id, chunk] : pending_) {
            batch.push_back(NamedChunk{&id, &chunk});
            bytes += chunk.size;
        }
        if (batch.empty()) return;
    }
    syncFileSystem(bytes);
    nameSynced(batch);
    const NamedChunk* firstFailure = nullptr;
    // Freed once the lock is let go.
    std::vector<decltype(pending_)::node_type> named;
    named.reserve(batch.size());
    {
        std::lock_guard lock(mutex_);
        for (const NamedChunk& chunk : batch) {
            if (chunk.failure != 0) {
                if (!firstFailure) firstFailure = &chunk;
                continue;
            }
            renamesUnsynced_ = true;
            pendingBytes_ -= chunk.pending->size;
            named.push_back(pending_.extract(*chunk.id));
        }
    }
    if (firstFailure)
        throwWriteError(firstFailure->failure, firstFailure->pending->target, std::size_t(firstFailure->pending->size));
}

// Entries of `pending_` stay where they are while a flush names them: only the flush, under
// flushMutex_, removes them, and other threads only add entries (which an unordered map does
// without moving the others) or delete a chunk, which waits for the flush.
void LocalRepositoryBackend::nameSynced(std::vector<NamedChunk>& batch) noexcept {
    const auto nameRange = [&](std::size_t from, std::size_t to) noexcept {
        for (std::size_t i = from; i < to; ++i) {
            const PendingChunk& chunk = *batch[i].pending;
            try {
                fileSystem_.rename(chunk.part, chunk.target);
            } catch (const std::system_error& e) {
                batch[i].failure = e.code().value() != 0 ? e.code().value() : EIO;
            } catch (...) {
                batch[i].failure = EIO;
            }
        }
    };
    const std::size_t helpers = namers_ ? namers_->workerCount() : 0;
    // Each thread takes a run of the batch; a run too short to be worth a hand-over stays here.
    const std::size_t runs = std::min(helpers + 1, std::max<std::size_t>(1, batch.size() / minimumNamedAtOnce));
    std::latch done(std::ptrdiff_t(runs - 1));
    for (std::size_t r = 1; r < runs; ++r) {
        const std::size_t from = batch.size() * r / runs, to = batch.size() * (r + 1) / runs;
        bool queued = false;
        try {
            queued = namers_->submit([&, from, to](std::stop_token) {
                nameRange(from, to);
                done.count_down();
            });
        } catch (...) {
        }
        if (!queued) {
            nameRange(from, to);
            done.count_down();
        }
    }
    nameRange(0, batch.size() / runs);
    done.wait();
}

bool LocalRepositoryBackend::writeChunksInBackground(std::size_t threads) {
    std::lock_guard lock(mutex_);
    if (namers_) return true;
    if (threads < 2) return false;
    namers_.emplace(threads - 1, threads);
    return true;
}

// A full batch is synced and named on a thread of its own while part files go on being written;
// it takes the part files written so far, and the others wait for the next batch. A failed sync
// is thrown by every later call; a chunk whose rename failed waits, and the next flush that a
// caller waits for reports it. Asked to finish while it runs, the thread goes on with the rest.
void LocalRepositoryBackend::startBackgroundFlush() {
    {
        std::lock_guard lock(mutex_);
        if (flushing_) return;
        flushing_ = true;
    }
    // The flush before has ended, or is about to: it cleared `flushing_`.
    std::lock_guard guard(flusherMutex_);
    if (flusher_.joinable()) flusher_.join();
    flusher_ = std::thread([this] {
        for (bool finish = false;;) {
            {
                std::lock_guard lock(mutex_);
                finish = std::exchange(finishing_, false);
            }
            try {
                if (finish)
                    syncChunks();
                else
                    flushPending();
            } catch (...) {
            }
            std::lock_guard lock(mutex_);
            if (!finishing_) {
                flushing_ = false;
                return;
            }
        }
    });
}

void LocalRepositoryBackend::finishChunksInBackground() {
    {
        std::lock_guard lock(mutex_);
        if (!namers_) return;
        finishing_ = true;
    }
    startBackgroundFlush();
}

void LocalRepositoryBackend::stopBackgroundFlush() noexcept {
    std::lock_guard lock(flusherMutex_);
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
