#include "VaelBackupCore/Engine/SealingPipeline.hpp"

#include "VaelBackupCore/Repository/RepositoryLayout.hpp"

#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "Platform/Processors.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vael {

std::size_t SealingPipelineOptions::defaultSealWorkers() {
    return std::clamp<std::size_t>(platform::usableProcessors(), 2, 16);
}

std::size_t SealingPipelineOptions::sealersSharingRoom() { return std::clamp<std::size_t>(defaultSealWorkers(), 2, 8); }

std::size_t SealingPipelineOptions::defaultReaders() {
    return std::clamp<std::size_t>(platform::usableProcessors(), 2, 6);
}

// The smallest that holds `bytes`, so a small chunk does not keep a large buffer while it waits
// to be written.
Bytes SealedBufferPool::take(std::size_t bytes) {
    if (bytes < smallest / 2) return {};
    std::lock_guard lock(mutex_);
    auto best = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
        if (it->capacity() >= bytes && (best == spare_.end() || it->capacity() < best->capacity())) best = it;
    if (best == spare_.end() || best->capacity() / 2 > bytes) return {};
    std::swap(*best, spare_.back());
    Bytes buffer = std::move(spare_.back());
    spare_.pop_back();
    bytes_ -= buffer.capacity();
    return buffer;
}

// The buffer keeps its bytes: the next chunk sealed into it clears only what it needs past them.
void SealedBufferPool::put(Bytes&& buffer) {
    if (buffer.capacity() < smallest) return;
    std::lock_guard lock(mutex_);
    if (spare_.size() >= maxBuffers || bytes_ + buffer.capacity() > maxBytes) return;
    bytes_ += buffer.capacity();
    spare_.push_back(std::move(buffer));
}

SealingPipeline::SealingPipeline(const FastCDCChunker& chunker, const BackupVaultSessionKey* sessionKey,
                                 ChunkWriter writer, StoredChunkCheck isStored, SealingPipelineOptions options,
                                 std::stop_token stop)
    : chunker_(chunker),
      sessionKey_(sessionKey),
      writer_(std::move(writer)),
      isStored_(std::move(isStored)),
      options_([&] {
          options.sealWorkers = std::max<std::size_t>(options.sealWorkers, 1);
          options.maxChunksAhead = std::max<std::size_t>(options.maxChunksAhead, 1);
          if (!options.sealedBuffers) options.sealedBuffers = std::make_shared<SealedBufferPool>();
          return options;
      }()),
      // A search's segment is read beyond the read-ahead its chunks are counted in, so searches
      // wait their turn behind the sealing batches: a large file's reader then reads no further
      // ahead than the sealers keep up with.
      parallelCutting_{[this](std::function<void()> search) {
                           return group_.submit([search = std::move(search)](std::stop_token) { search(); });
                       },
                       options_.cutSegmentBytes},
      chunkBuffers_([pool = options_.sealedBuffers](std::size_t bytes) { return pool->take(bytes); }),
      // One more worker than sealers where the writer holds one for the pipeline's whole life.
      group_(options_.sealWorkers + (options_.writeWhereSealed ? 0 : 1), 2 * options_.sealWorkers, std::move(stop)) {
    // The queue is empty, so this is taken at once unless the caller's token already fired.
    if (!options_.writeWhereSealed) group_.submit([this](std::stop_token token) { writeInOrder(token); });
}

SealingPipeline::~SealingPipeline() = default;

SealingPipeline::FileResult SealingPipeline::addFile(const std::filesystem::path& path) {
    return addFile(path, path.has_extension() ? path.extension().string().substr(1) : "");
}

SealingPipeline::FileResult SealingPipeline::addFile(const std::filesystem::path& path, const std::string& extension,
                                                     std::optional<std::uint64_t> scannedInode) {
    if (stopped()) throwWhyStopped();
    FileResult result;
    try {
        result.digest = chunker_.streamFile(
            path, [&](ChunkSlice&& slice) { take(std::move(slice), result, extension); }, group_.stopToken(),
            *options_.fileSystem, scannedInode, FastCDCChunker::ChunkDigests::computed, nullptr, &chunkBuffers_);
    } catch (...) {
        // Reading stops with OperationCancelled when the pipeline stopped under it.
        if (stopped()) throwWhyStopped();
        throw;
    }
    return result;
}

// Calling thread, one chunk at a time in the order files were added or collected.
void SealingPipeline::take(ChunkSlice&& slice, FileResult& result, const std::string& extension) {
    const std::size_t plainBytes = slice.data.size();
    result.chunkIDs.push_back(slice.sha256Hex);
    result.chunkSizes.push_back(std::int64_t(plainBytes));
    if (seen_.contains(slice.sha256Hex)) {
        ++result.reusedChunks;
        options_.sealedBuffers->put(std::move(slice.data));
    } else {
        // Known only once the answer is in: a chunk whose check failed is asked about again.
        const bool stored = isStored_ && isStored_(slice.sha256Hex);
        seen_.insert(slice.sha256Hex);
        if (stored) {
            ++result.reusedChunks;
            options_.sealedBuffers->put(std::move(slice.data));
        } else {
            ++result.newChunks;
            handOver(std::move(slice), extension);
        }
    }
    if (options_.onChunkTaken) options_.onChunkTaken(plainBytes);
}

bool SealingPipeline::queueFile(const std::filesystem::path& path, const std::string& extension,
                                std::optional<std::uint64_t> scannedInode) {
    if (stopped()) throwWhyStopped();
    auto file = std::make_shared<AheadFile>();
    file->path = path;
    file->extension = extension;
    file->scannedInode = scannedInode;
    {
        std::lock_guard lock(aheadMutex_);
        if (ahead_.size() >= options_.maxFilesAhead) return false;
        ahead_.push_back(file);
    }
    unsubmitted_.push_back(std::move(file));
    if (unsubmitted_.size() >= options_.readBatchFiles) submitReads();
    return true;
}

void SealingPipeline::submitReads() {
    if (unsubmitted_.empty()) return;
    std::vector<std::shared_ptr<AheadFile>> files;
    files.swap(unsubmitted_);
    // Never more tasks than queued files, so this does not wait for room.
    if (!readers_) readers_.emplace(options_.readers, options_.maxFilesAhead, group_.stopToken());
    const bool queued = readers_->submit([this, files = std::move(files)](std::stop_token stop) {
        for (const auto& file : files) {
            if (stop.stop_requested()) return;
            readAhead(file, stop);
        }
    });
    if (!queued) throwWhyStopped();
}

std::size_t SealingPipeline::filesQueued() const {
    std::lock_guard lock(aheadMutex_);
    return ahead_.size();
}

// The oldest file waiting may always take more chunks: it is the one being collected, or the
// next, and a later file must never hold it back.
bool SealingPipeline::roomFor(const AheadFile& file) const {
    if (file.abandoned) return true;
    if (!ahead_.empty() && ahead_.front().get() == &file) return file.bytes < options_.maxBytesAhead;
    return aheadBytes_ < options_.maxBytesAhead;
}

// Reader thread. Tasks start in the order files were queued, and the calling thread hands over
// what it queued before it waits, so the oldest file it waits for is being read or read already.
void SealingPipeline::readAhead(const std::shared_ptr<AheadFile>& shared, std::stop_token stop) {
    AheadFile& file = *shared;
    StreamedFileDigest digest;
    std::exception_ptr failure;
    bool hashedHere = true;  // every chunk, and so the whole file's digest
    try {
        digest = chunker_.streamFile(
            file.path,
            [&](ChunkSlice&& slice) {
                auto chunk = std::make_shared<AheadChunk>();
                const std::size_t size = slice.data.size();
                const bool hashHere = hashedByReader(slice);
                if (hashHere) {
                    slice.sha256Hex = Sha256Hasher::hex(slice.data);
                    file.fileHasher.update(slice.data);
                }
                chunk->slice = std::move(slice);
                // Started before this waits for room, so the hashes are likely in when wanted.
                if (!hashHere) {
                    hashedHere = false;
                    hashElsewhere(shared, chunk);
                }
                std::unique_lock lock(aheadMutex_);
                aheadRoom_.wait(lock, stop, [&] { return roomFor(file); });
                if (stop.stop_requested() || file.abandoned) throw OperationCancelled();
                file.bytes += size;
                aheadBytes_ += size;
                file.chunks.push_back(std::move(chunk));
                if (!ahead_.empty() && ahead_.front().get() == &file) aheadReady_.notify_all();
            },
            stop, *options_.fileSystem, file.scannedInode, FastCDCChunker::ChunkDigests::leftToCaller,
            &parallelCutting_, &chunkBuffers_);
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<std::string> fileDigest;
    if (!failure && hashedHere) fileDigest = file.fileHasher.finalHex();
    std::optional<std::optional<MacOSMetadataHelper::AttributeMap>> attributes;
    if (!failure && options_.readAttributes) {
        // Left to the calling thread when they cannot be had here.
        try {
            attributes = options_.readAttributes(file.path);
        } catch (...) {
        }
    }
    std::lock_guard lock(aheadMutex_);
    file.digest = std::move(digest);
    file.fileDigest = std::move(fileDigest);
    file.attributes = std::move(attributes);
    file.failure = failure;
    file.done = true;
    aheadReady_.notify_all();
}

void SealingPipeline::finishedHashLocked(AheadChunk& chunk) {
    if (--chunk.unfinished == 0) aheadReady_.notify_all();
}

void SealingPipeline::hashElsewhere(const std::shared_ptr<AheadFile>& file, const std::shared_ptr<AheadChunk>& chunk) {
    bool startDigest = false;
    {
        std::lock_guard lock(aheadMutex_);
        chunk->unfinished = 2;
        file->undigested.push_back(chunk);
        startDigest = !std::exchange(file->digesting, true);
    }
    // The calling thread waits on both hashes before it can hand the chunk to a sealer, so they
    // go ahead of the sealing batches queued.
    bool queued = group_.submitFirst([this, chunk](std::stop_token stop) {
        if (stop.stop_requested()) return;
        std::string id = Sha256Hasher::hex(chunk->slice.data);
        std::lock_guard lock(aheadMutex_);
        chunk->slice.sha256Hex = std::move(id);
        finishedHashLocked(*chunk);
    });
    // The file's digest takes its chunks one after another; one task works through those that
    // wait, and the next chunk starts another once it has run out.
    if (queued && startDigest)
        queued = group_.submitFirst([this, file](std::stop_token stop) {
            std::unique_lock lock(aheadMutex_);
            while (!file->undigested.empty() && !file->abandoned && !stop.stop_requested()) {
                const std::shared_ptr<AheadChunk> next = file->undigested.front();
                lock.unlock();
                file->fileHasher.update(next->slice.data);
                lock.lock();
                file->undigested.pop_front();
                finishedHashLocked(*next);
            }
            file->digesting = false;
        });
    if (!queued) throw OperationCancelled();
}

void SealingPipeline::dropAheadLocked(AheadFile& file) {
    file.abandoned = true;
    aheadBytes_ -= file.bytes;
    file.bytes = 0;
    file.chunks.clear();
    aheadRoom_.notify_all();
}

SealingPipeline::FileResult SealingPipeline::collectFile() {
    if (stopped()) throwWhyStopped();
    std::shared_ptr<AheadFile> file;
    {
        std::lock_guard lock(aheadMutex_);
        if (ahead_.empty()) throw std::logic_error("SealingPipeline::collectFile without a queued file");
        file = ahead_.front();
    }
    // Whatever happens, the file leaves the queue and the next one becomes the oldest.
    const auto release = [&] {
        std::lock_guard lock(aheadMutex_);
        dropAheadLocked(*file);
        ahead_.pop_front();
    };
    FileResult result;
    try {
        // Every chunk read and hashed so far is taken at once.
        std::vector<std::shared_ptr<AheadChunk>> slices;
        for (;;) {
            {
                std::unique_lock lock(aheadMutex_);
                const auto ready = [&] {
                    return file->chunks.empty() ? file->done : file->chunks.front()->unfinished == 0;
                };
                if (!ready() && (!batch_.empty() || !unsubmitted_.empty())) {
                    // Nothing waits on the sealers for longer than this thread waits on a reader,
                    // and no file this thread waits for is left unread.
                    lock.unlock();
                    submitBatch();
                    submitReads();
                    lock.lock();
                }
                aheadReady_.wait(lock, group_.stopToken(), ready);
                if (stopped()) break;
                if (file->chunks.empty()) break;
                while (!file->chunks.empty() && file->chunks.front()->unfinished == 0) {
                    slices.push_back(std::move(file->chunks.front()));
                    file->chunks.pop_front();
                }
            }
            // Counted against the read-ahead until taken, so reading runs no further ahead than
            // when chunks were taken one at a time; the readers hear of it a few MiB at a time.
            std::size_t taken = 0;
            const auto giveBack = [&] {
                std::lock_guard lock(aheadMutex_);
                file->bytes -= taken;
                aheadBytes_ -= taken;
                taken = 0;
                aheadRoom_.notify_all();
            };
            for (const auto& chunk : slices) {
                taken += chunk->slice.data.size();
                take(std::move(chunk->slice), result, file->extension);
                if (taken >= 4 * 1024 * 1024) giveBack();
            }
            slices.clear();
            if (taken > 0) giveBack();
        }
    } catch (...) {
        release();
        if (stopped()) throwWhyStopped();
        throw;
    }
    release();
    if (stopped()) throwWhyStopped();
    if (file->failure) std::rethrow_exception(file->failure);
    result.digest = file->digest;
    result.digest.fileSHA256Hex = file->fileDigest ? std::move(*file->fileDigest) : file->fileHasher.finalHex();
    result.attributes = std::move(file->attributes);
    return result;
}

void SealingPipeline::handOver(ChunkSlice&& slice, const std::string& extension) {
    std::uint64_t sequence;
    {
        std::unique_lock lock(mutex_);
        const auto room = [&] {
            return unwritten_ == 0 ||
                   (unwritten_ < options_.maxChunksAhead && windowBytes_ < options_.maxChunkBytesAhead);
        };
        if (!room() && !batch_.empty()) {
            // The writer may be waiting for exactly these: they go to a sealer before this waits.
            lock.unlock();
            submitBatch();
            lock.lock();
        }
        changed_.wait(lock, group_.stopToken(), room);
        if (stopped()) {
            lock.unlock();
            throwWhyStopped();
        }
        sequence = firstSequence_ + window_.size();
        if (!options_.writeWhereSealed) window_.push_back(Pending{slice.sha256Hex, std::nullopt, slice.data.size()});
        ++unwritten_;
        windowBytes_ += slice.data.size();
    }
    batchBytes_ += slice.data.size();
    batch_.push_back(Unsealed{sequence, std::move(slice), extension});
    if (batch_.size() >= options_.sealBatchChunks || batchBytes_ >= options_.sealBatchBytes) submitBatch();
}

void SealingPipeline::submitBatch() {
    if (batch_.empty()) return;
    std::vector<Unsealed> batch;
    batch.swap(batch_);
    batch_.reserve(options_.sealBatchChunks);
    batchBytes_ = 0;
    const bool queued = group_.submit([this, batch = std::move(batch)](std::stop_token stop) mutable {
        if (options_.writeWhereSealed)
            sealAndWrite(batch, stop);
        else
            seal(batch, stop);
    });
    if (!queued) throwWhyStopped();
}

void SealingPipeline::seal(std::vector<Unsealed>& batch, std::stop_token stop) {
    std::vector<Bytes> sealed;
    sealed.reserve(batch.size());
    for (Unsealed& chunk : batch) {
        if (stop.stop_requested()) return;
        sealed.push_back(
            options_.sealedBuffers->take(chunk.slice.data.size() + BackupVaultCrypto::maximumSealingOverhead));
        BackupVaultCrypto::sealChunkInto(sealed.back(), chunk.slice.data, chunk.slice.sha256Hex, options_.compression,
                                         chunk.extension, sessionKey_, options_.encrypt);
        options_.sealedBuffers->put(std::move(chunk.slice.data));
    }
    std::lock_guard lock(mutex_);
    // The writer never passes a chunk that is not sealed yet, so these are still in the window.
    for (std::size_t i = 0; i < batch.size(); ++i)
        window_[batch[i].sequence - firstSequence_].sealed = std::move(sealed[i]);
    changed_.notify_all();
}

// One buffer, with room for the largest chunk, serves the whole batch: each chunk is written
// before the next is sealed into it, so its bytes are still in this core's cache when they are
// written.
void SealingPipeline::sealAndWrite(std::vector<Unsealed>& batch, std::stop_token stop) {
    std::size_t largest = 0;
    for (const Unsealed& chunk : batch) largest = std::max(largest, chunk.slice.data.size());
    const std::size_t room = largest + BackupVaultCrypto::maximumSealingOverhead;
    Bytes sealed;
    std::size_t plainBytes = 0;
    for (Unsealed& chunk : batch) {
        if (stop.stop_requested()) return;
        // At the first chunk, or when the writer kept the last one.
        if (sealed.capacity() < room) {
            sealed = options_.sealedBuffers->take(room);
            sealed.reserve(room);
        }
        BackupVaultCrypto::sealChunkInto(sealed, chunk.slice.data, chunk.slice.sha256Hex, options_.compression,
                                         chunk.extension, sessionKey_, options_.encrypt);
        writer_(chunk.slice.sha256Hex, std::move(sealed));
        plainBytes += chunk.slice.data.size();
        options_.sealedBuffers->put(std::move(chunk.slice.data));
    }
    if (sealed.capacity() > 0) options_.sealedBuffers->put(std::move(sealed));
    std::lock_guard lock(mutex_);
    unwritten_ -= batch.size();
    windowBytes_ -= plainBytes;
    changed_.notify_all();
}

// Takes the sealed chunks at the front of the window at once and writes them in order; they
// leave the window once written, so a stop between two of them leaves the rest unwritten there.
void SealingPipeline::writeInOrder(std::stop_token stop) {
    constexpr std::size_t maxWrittenAtOnce = 32;
    std::vector<std::pair<std::string, Bytes>> ready;
    for (;;) {
        ready.clear();
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop,
                          [&] { return (!window_.empty() && window_.front().sealed) || (closed_ && window_.empty()); });
            if (stop.stop_requested() || window_.empty()) return;
            for (std::size_t i = 0; i < window_.size() && window_[i].sealed && ready.size() < maxWrittenAtOnce; ++i)
                ready.emplace_back(window_[i].sha256Hex, std::move(*window_[i].sealed));
        }
        std::size_t written = 0;
        for (auto& [id, sealed] : ready) {
            if (stop.stop_requested()) break;
            writer_(id, std::move(sealed));
            // What the writer did not take is free again.
            if (sealed.capacity() > 0) options_.sealedBuffers->put(std::move(sealed));
            ++written;
        }
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < written; ++i) windowBytes_ -= window_[i].plainBytes;
        window_.erase(window_.begin(), window_.begin() + std::ptrdiff_t(written));
        firstSequence_ += written;
        unwritten_ -= written;
        changed_.notify_all();
        if (written < ready.size()) return;
    }
}

void SealingPipeline::finish() {
    if (!stopped()) submitBatch();
    unsubmitted_.clear();
    if (readers_) {
        {
            std::lock_guard lock(aheadMutex_);
            for (const auto& file : ahead_) dropAheadLocked(*file);
            ahead_.clear();
        }
        // Its tasks keep every failure to themselves.
        readers_->wait();
    }
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    group_.wait();
    std::lock_guard lock(mutex_);
    // Stopped without a failure before everything was written: the caller's token fired.
    if (unwritten_ > 0) throw OperationCancelled();
}

void SealingPipeline::throwWhyStopped() {
    group_.wait();
    throw OperationCancelled();
}

}  // namespace vael
