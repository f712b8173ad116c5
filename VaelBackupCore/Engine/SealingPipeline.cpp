#include "VaelBackupCore/Engine/SealingPipeline.hpp"

#include "VaelBackupCore/Repository/RepositoryLayout.hpp"

#include "VaelBackupCore/Vault/OperationCancelled.hpp"

#include <algorithm>
#include <thread>

namespace vael {

std::size_t SealingPipelineOptions::defaultSealWorkers() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 6);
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
          return options;
      }()),
      // One more worker than sealers: the writer holds one for the pipeline's whole life.
      group_(options_.sealWorkers + 1, 2 * options_.sealWorkers, std::move(stop)) {
    // The queue is empty, so this is taken at once unless the caller's token already fired.
    group_.submit([this](std::stop_token token) { writeInOrder(token); });
}

SealingPipeline::~SealingPipeline() = default;

SealingPipeline::FileResult SealingPipeline::addFile(const std::filesystem::path& path) {
    return addFile(path, path.has_extension() ? path.extension().string().substr(1) : "");
}

SealingPipeline::FileResult SealingPipeline::addFile(const std::filesystem::path& path, const std::string& extension) {
    if (stopped()) throwWhyStopped();
    FileResult result;
    try {
        result.digest = chunker_.streamFile(
            path,
            [&](ChunkSlice&& slice) {
                result.chunkIDs.push_back(slice.sha256Hex);
                result.chunkSizes.push_back(std::int64_t(slice.data.size()));
                if (seen_.contains(slice.sha256Hex)) {
                    ++result.reusedChunks;
                    return;
                }
                // Known only once the answer is in: a chunk whose check failed is asked about again.
                const bool stored = isStored_ && isStored_(slice.sha256Hex);
                seen_.insert(slice.sha256Hex);
                if (stored) {
                    ++result.reusedChunks;
                    return;
                }
                ++result.newChunks;
                handOver(std::move(slice), extension);
            },
            group_.stopToken());
    } catch (...) {
        // Reading stops with OperationCancelled when the pipeline stopped under it.
        if (stopped()) throwWhyStopped();
        throw;
    }
    return result;
}

void SealingPipeline::handOver(ChunkSlice&& slice, const std::string& extension) {
    std::uint64_t sequence;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, group_.stopToken(), [&] { return window_.size() < options_.maxChunksAhead; });
        if (stopped()) {
            lock.unlock();
            throwWhyStopped();
        }
        sequence = firstSequence_ + window_.size();
        window_.push_back(Pending{slice.sha256Hex, std::nullopt});
    }
    const bool queued = group_.submit([this, sequence, extension, slice = std::move(slice)](std::stop_token stop) {
        if (stop.stop_requested()) return;
        Bytes sealed = BackupVaultCrypto::sealObject(slice.data, RepositoryLayout::chunkObjectID(slice.sha256Hex), options_.compression,
                                                     extension, sessionKey_, options_.encrypt);
        std::lock_guard lock(mutex_);
        // The writer never passes a chunk that is not sealed yet, so this one is still in the window.
        window_[sequence - firstSequence_].sealed = std::move(sealed);
        changed_.notify_all();
    });
    if (!queued) throwWhyStopped();
}

void SealingPipeline::writeInOrder(std::stop_token stop) {
    for (;;) {
        Pending next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop,
                          [&] { return (!window_.empty() && window_.front().sealed) || (closed_ && window_.empty()); });
            if (stop.stop_requested() || window_.empty()) return;
            next = std::move(window_.front());
            window_.pop_front();
            ++firstSequence_;
            changed_.notify_all();
        }
        writer_(next.sha256Hex, std::move(*next.sealed));
    }
}

void SealingPipeline::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    group_.wait();
    std::lock_guard lock(mutex_);
    // Stopped without a failure before everything was written: the caller's token fired.
    if (!window_.empty()) throw OperationCancelled();
}

void SealingPipeline::throwWhyStopped() {
    group_.wait();
    throw OperationCancelled();
}

}  // namespace vael
