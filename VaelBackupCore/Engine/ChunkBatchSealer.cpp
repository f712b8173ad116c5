/*
 * Spreads the sealing of one batch over helper threads and the calling thread. seal() publishes a
 * Round that lives on its own stack, and every participant claims job indexes from it under
 * `mutex_` but seals with the mutex released. The call returns only after each job is counted as
 * finished, which keeps the Round and the vectors it points to alive for the helpers.
 */
#include "VaelBackupCore/Engine/ChunkBatchSealer.hpp"

#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"

#include <algorithm>

namespace vael {
namespace {

ChunkBatchSealer::Sealed sealOne(ChunkBatchSealer::Job& job, const ChunkBatchSealer::Settings& settings) {
    // The object ID needs the digest, so this must run before the digest is moved into the result.
    Bytes sealed = BackupVaultCrypto::sealObject(job.plaintext, RepositoryLayout::chunkObjectID(job.sha256), settings.compression,
                                                 settings.fileExtension, settings.key, settings.encrypt);
    return {job.slotIndex, std::move(job.sha256), std::int64_t(job.plaintext.size()), std::move(sealed)};
}

}  // namespace

std::size_t ChunkBatchSealer::defaultThreads() {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 2.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 6);
}

ChunkBatchSealer::ChunkBatchSealer(std::size_t threads) {
    // The caller is one of the threads: 4 asks for 3 helpers, while 0 or 1 gives none.
    const std::size_t helpers = std::max<std::size_t>(threads, 1) - 1;
    helpers_.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i)
        helpers_.emplace_back([this](std::stop_token stop) { helperLoop(stop); });
}

// `helpers_` is the last member and so is destroyed first, which joins the threads while the
// mutexes and condition variables still exist.
ChunkBatchSealer::~ChunkBatchSealer() {
    for (auto& helper : helpers_) helper.request_stop();
    jobsReady_.notify_all();
}

void ChunkBatchSealer::helperLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (jobsReady_.wait(lock, stop, [&] { return round_ && round_->next < round_->jobs->size(); })) work(lock);
}

void ChunkBatchSealer::work(std::unique_lock<std::mutex>& lock) {
    Round* round = round_;
    while (round && round == round_ && round->next < round->jobs->size()) {
        // Claiming the index under the lock gives each element of `out` a single writer, so
        // results can be stored without it.
        const std::size_t index = round->next++;
        // After a failure the remaining jobs are still claimed and counted, just not sealed;
        // otherwise `finished` would not reach the batch size and seal() would wait forever.
        const bool failedAlready = bool(round->failure);
        lock.unlock();
        std::exception_ptr failure;
        if (!failedAlready) {
            try {
                (*round->out)[index] = sealOne((*round->jobs)[index], *round->settings);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        lock.lock();
        if (failure && !round->failure) round->failure = failure;
        if (++round->finished == round->jobs->size()) roundDone_.notify_all();
    }
}

std::vector<ChunkBatchSealer::Sealed> ChunkBatchSealer::seal(std::vector<Job> batch, const Settings& settings) {
    // One batch at a time: the helpers serve a single round.
    std::lock_guard oneBatch(sealing_);
    std::vector<Sealed> out(batch.size());
    if (batch.size() == 1 || helpers_.empty()) {
        for (std::size_t i = 0; i < batch.size(); ++i) out[i] = sealOne(batch[i], settings);
    } else if (!batch.empty()) {
        Round round{&batch, &out, &settings, 0, 0, nullptr};
        std::unique_lock lock(mutex_);
        round_ = &round;
        jobsReady_.notify_all();
        work(lock);
        roundDone_.wait(lock, [&] { return round.finished == batch.size(); });
        // Cleared under the lock before `round` goes out of scope, also when a failure is about to
        // be rethrown.
        round_ = nullptr;
        if (round.failure) std::rethrow_exception(round.failure);
    }
    std::sort(out.begin(), out.end(), [](const Sealed& a, const Sealed& b) { return a.slotIndex < b.slotIndex; });
    return out;
}

}  // namespace vael
