#pragma once
// Seals a batch of new chunks of one file on a fixed set of worker threads and hands them back in
// chunk order. Sealing (compression and encryption) is the only parallel stage of a run; the
// caller writes the results itself, one at a time. The caller's thread takes part in every batch,
// and a batch of one chunk is sealed on it alone.

#include "VaelBackupCore/Plans/BackupPlanOptions.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vael {

class BackupVaultSessionKey;

class ChunkBatchSealer {
public:
    struct Job {
        std::size_t slotIndex = 0;  // the chunk's place in its file's chunk list
        std::string sha256;
        Bytes plaintext;
    };
    struct Sealed {
        std::size_t slotIndex = 0;
        std::string sha256;
        std::int64_t plainSize = 0;
        Bytes sealedData;
    };
    struct Settings {
        BackupCompressionKind compression = BackupCompressionKind::lzfse;
        std::string fileExtension;
        const BackupVaultSessionKey* key = nullptr;  // set exactly when `encrypt`
        bool encrypt = false;
    };

    // `threads`: how many chunks are sealed at once, the caller's thread included (at least 1).
    explicit ChunkBatchSealer(std::size_t threads);
    ~ChunkBatchSealer();
    ChunkBatchSealer(const ChunkBatchSealer&) = delete;
    ChunkBatchSealer& operator=(const ChunkBatchSealer&) = delete;

    std::size_t threads() const { return helpers_.size() + 1; }

    // Every job sealed under "chunk:" + its digest, sorted by slot. Calls from several threads
    // take turns. When one fails, the jobs not
    // yet started are dropped, the batch waits for those in progress and the first failure is
    // rethrown.
    std::vector<Sealed> seal(std::vector<Job> batch, const Settings& settings);

    // The processor count clamped to 2-6.
    static std::size_t defaultThreads();

private:
    struct Round {
        std::vector<Job>* jobs = nullptr;
        std::vector<Sealed>* out = nullptr;
        const Settings* settings = nullptr;
        std::size_t next = 0;
        std::size_t finished = 0;
        std::exception_ptr failure;
    };

    void helperLoop(std::stop_token stop);
    // Takes and seals jobs of the current round until none is left; called with `mutex_` held.
    void work(std::unique_lock<std::mutex>& lock);

    std::mutex sealing_;
    std::mutex mutex_;
    std::condition_variable_any jobsReady_;
    std::condition_variable roundDone_;
    Round* round_ = nullptr;
    std::vector<std::jthread> helpers_;
};

}  // namespace vael
