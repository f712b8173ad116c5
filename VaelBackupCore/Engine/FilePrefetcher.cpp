/*
 * Prepares files on worker threads and hands the results to one consumer in job order. Workers
 * claim positions from `nextJob_`, prepare the file without the lock and park the result in
 * `ready_`; take() removes it and moves `nextTaken_` on, which lets the workers start further
 * jobs. Failures travel inside the result, so the consumer must look at both failure fields.
 */
#include "VaelBackupCore/Engine/FilePrefetcher.hpp"

#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"

namespace vael {

FilePrefetcher::FilePrefetcher(std::vector<Job> jobs, const FastCDCChunker& chunker, ChunkBatchSealer::Settings settings,
                               std::size_t threads, std::size_t window, std::stop_token stop)
    : chunker_(chunker),
      settings_(std::move(settings)),
      window_(std::max<std::size_t>(window, 1)),
      stop_(std::move(stop)),
      jobs_(std::move(jobs)) {
    // Filled before the first worker starts and not changed afterwards, which is why it can be
    // read without the mutex.
    for (std::size_t i = 0; i < jobs_.size(); ++i) positions_.emplace(jobs_[i].itemIndex, i);
    const std::size_t count = std::min(std::max<std::size_t>(threads, 1), jobs_.size());
    for (std::size_t i = 0; i < count; ++i)
        workers_.emplace_back([this](std::stop_token workerStop) { workerLoop(workerStop); });
}

FilePrefetcher::~FilePrefetcher() {
    for (auto& worker : workers_) worker.request_stop();
    changed_.notify_all();
}

void FilePrefetcher::workerLoop(std::stop_token workerStop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool haveWork = changed_.wait(lock, workerStop, [&] {
            // With a window of 4 and nothing taken, positions 0 to 3 may start; position 4 waits
            // until take() has removed position 0.
            return nextJob_ >= jobs_.size() || nextJob_ < nextTaken_ + window_;
        });
        if (!haveWork || nextJob_ >= jobs_.size()) return;
        const std::size_t position = nextJob_++;
        lock.unlock();
        Prepared prepared = prepare(jobs_[position]);
        lock.lock();
        ready_.emplace(position, std::move(prepared));
        // Workers and the consumer wait on the same condition variable for different things, so
        // waking only one could wake the wrong one.
        changed_.notify_all();
    }
}

FilePrefetcher::Prepared FilePrefetcher::prepare(const Job& job) const {
    Prepared prepared;
    std::vector<ChunkSlice> slices;
    try {
        prepared.digest = chunker_.streamFile(job.file, [&](ChunkSlice&& slice) { slices.push_back(std::move(slice)); },
                                              stop_);
    } catch (...) {
        // An exception leaving a thread's function would end the process, so it is stored for the
        // consumer instead. The separate try blocks tell a read failure from a sealing failure.
        prepared.readFailure = std::current_exception();
        return prepared;
    }
    ChunkBatchSealer::Settings settings = settings_;
    const std::string extension = job.file.extension().string();
    // Drops the leading dot: ".txt" becomes "txt".
    settings.fileExtension = extension.empty() ? extension : extension.substr(1);
    try {
        prepared.chunks.reserve(slices.size());
        for (auto& slice : slices) {
            Bytes sealed = BackupVaultCrypto::sealObject(slice.data, RepositoryLayout::chunkObjectID(slice.sha256Hex), settings.compression,
                                                         settings.fileExtension, settings.key, settings.encrypt);
            prepared.chunks.push_back({std::move(slice.sha256Hex), std::int64_t(slice.data.size()), std::move(sealed)});
        }
    } catch (...) {
        prepared.sealFailure = std::current_exception();
    }
    return prepared;
}

FilePrefetcher::Prepared FilePrefetcher::take(std::size_t itemIndex) {
    // Throws std::out_of_range for an item that has no job; covers() tells beforehand.
    const std::size_t position = positions_.at(itemIndex);
    std::unique_lock lock(mutex_);
    // This is why the order matters: with a window of 2, asking for position 5 first would wait
    // for a job no worker may start yet.
    changed_.wait(lock, [&] { return ready_.contains(position); });
    Prepared prepared = std::move(ready_.at(position));
    ready_.erase(position);
    nextTaken_ = position + 1;
    changed_.notify_all();
    return prepared;
}

}  // namespace vael
