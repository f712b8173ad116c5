#pragma once
// Reads, chunks, hashes and seals small changed files ahead of a run's writer on a few worker
// threads, so a tree of many small files does not pass through one core. The writer takes the
// results in work-list order and decides per chunk, as for any other file, whether it is already
// known, in the vault or new; only then is anything written. At most `window` files are prepared
// ahead, each no larger than the limit the run chose, which bounds the memory held.

#include "VaelBackupCore/Engine/ChunkBatchSealer.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace vael {

class FilePrefetcher {
public:
    struct Job {
        std::size_t itemIndex = 0;  // position in the run's work list
        std::filesystem::path file;
    };
    struct PreparedChunk {
        std::string sha256;
        std::int64_t plainSize = 0;
        Bytes sealedData;
    };
    struct Prepared {
        std::vector<PreparedChunk> chunks;  // file order
        StreamedFileDigest digest;
        // Reading the file failed (the file is skipped) or sealing failed (the run ends).
        std::exception_ptr readFailure;
        std::exception_ptr sealFailure;
    };

    // `settings.fileExtension` is replaced per file by the file's own extension.
    FilePrefetcher(std::vector<Job> jobs, const FastCDCChunker& chunker, ChunkBatchSealer::Settings settings,
                   std::size_t threads, std::size_t window, std::stop_token stop);
    ~FilePrefetcher();
    FilePrefetcher(const FilePrefetcher&) = delete;
    FilePrefetcher& operator=(const FilePrefetcher&) = delete;

    bool covers(std::size_t itemIndex) const { return positions_.contains(itemIndex); }
    // Waits for the item's result. Items must be taken in the order of the jobs.
    Prepared take(std::size_t itemIndex);

private:
    void workerLoop(std::stop_token workerStop);
    Prepared prepare(const Job& job) const;

    const FastCDCChunker& chunker_;
    const ChunkBatchSealer::Settings settings_;
    const std::size_t window_;
    const std::stop_token stop_;
    std::vector<Job> jobs_;
    std::map<std::size_t, std::size_t> positions_;  // item index -> job position

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t nextJob_ = 0;    // the next job a worker starts
    std::size_t nextTaken_ = 0;  // the next job the writer takes
    std::map<std::size_t, Prepared> ready_;
    std::vector<std::jthread> workers_;
};

}  // namespace vael
