#pragma once
// The front half of a backup run: files are read, cut into chunks and hashed, each chunk not seen
// before is sealed on a few worker threads, and the sealed chunks reach one writer in the order
// they were cut. Files are read either on the calling thread (`addFile`) or ahead of it on a few
// reader threads (`queueFile`, then `collectFile` in the same order); either way the calling
// thread decides, file by file and chunk by chunk in order, which chunks are new, so the chunks
// written, their order and every result are the same as if each file were read in its turn.
// Where the writer takes chunks on any thread (`writeWhereSealed`), each sealer writes the chunks
// it sealed itself, several at once and in no set order, and no thread stands between sealing and
// writing; which chunks are written, and every result, stay the same.
// Reading runs ahead by a bounded number of files and bytes, and sealing ahead of the writer by a
// bounded number of chunks, so a slow destination holds the readers back instead of filling memory.
//
// The first failure of sealing or writing stops the pipeline: the reader stops, chunks not yet
// written are dropped, and every later call rethrows that failure. A stop requested on the
// caller's token ends it the same way with OperationCancelled.

#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vael {

// Buffers of chunks handed back once done with, plain or sealed, for later chunks to be read or
// sealed into: a fresh buffer for each chunk costs a page fault for each of its pages, as the
// allocator hands memory back to the system and takes it again. Keeps a bounded number of them,
// none smaller than `smallest`, whose allocation costs no fault. Any thread may use it.
class SealedBufferPool {
public:
    // A buffer for `bytes`: one handed back with room for them and at most twice as large (with
    // stale bytes from its earlier chunk), or else a new one.
    Bytes take(std::size_t bytes);
    void put(Bytes&& buffer);

    static constexpr std::size_t maxBuffers = 256;
    static constexpr std::size_t maxBytes = 32 * 1024 * 1024;
    static constexpr std::size_t smallest = 64 * 1024;

private:
    std::mutex mutex_;
    std::vector<Bytes> spare_;
    std::size_t bytes_ = 0;  // capacity of `spare_`
};

struct SealingPipelineOptions {
    BackupCompressionKind compression = BackupCompressionKind::lzfse;
    // Set exactly when the vault is encrypted (the session key then holds its master key).
    bool encrypt = true;
    // Sealing (compression and encryption) is the expensive step: one thread per core, so a run
    // takes the machine's cores while it lasts (the window below bounds what they hold).
    std::size_t sealWorkers = defaultSealWorkers();
    // New chunks go to a sealer together, up to this many or `sealBatchBytes`, so handing over
    // costs one task and one wake-up per batch rather than per chunk. A batch not full yet is
    // handed to the sealers before the calling thread waits for anything.
    std::size_t sealBatchChunks = 16;
    std::size_t sealBatchBytes = 1024 * 1024;
    // Chunks handed over but not yet written, sealed or waiting to be. With chunks of about
    // 200 KiB this is about 80 MiB with 8 sealers, enough to ride out the pause while the
    // destination syncs and the calling thread waits on a reader: with half as much, the calling
    // thread waited for room often enough that an initial backup of a mixed tree took about 5 %
    // longer. Fewer sealers seal less in that pause, and need less.
    std::size_t maxChunksAhead = 48 * sealersSharingRoom();
    // And never more than this many plain bytes in those chunks, whatever their sizes.
    std::size_t maxChunkBytesAhead = sealersSharingRoom() * 8 * 1024 * 1024;
    // Threads that read, cut and hash queued files (started with the first queued file).
    std::size_t readers = defaultReaders();
    // Files queued and not yet collected.
    std::size_t maxFilesAhead = 512;
    // Queued files go to a reader this many at a time (or sooner, when the calling thread waits
    // for one of them): one hand-over and one wake-up for several small files.
    std::size_t readBatchFiles = 8;
    // Chunk bytes read ahead and not yet collected, over all queued files. The file being
    // collected may hold this much by itself, so reading never waits on a later file. With half
    // as much, the readers of the files after a large one wait for it often enough that an
    // initial backup of a mixed tree takes about 6 % longer (8 sealers; as above, fewer need less).
    std::size_t maxBytesAhead = sealersSharingRoom() * 8 * 1024 * 1024;
    // A queued file's reader hashes the chunks of its first this many bytes, and that much of the
    // file's digest, itself; the later chunks of a larger file, and the rest of its digest, are
    // hashed on the sealers' threads while its reader cuts on, so one large file is not held to
    // what a single thread can cut and hash.
    std::size_t hashedByReaderBytes = 4 * 1024 * 1024;
    // A queued file longer than two of these is searched for its cuts a segment at a time on the
    // sealers' threads, while its reader reads on and hands over the chunks.
    std::size_t cutSegmentBytes = 2 * 1024 * 1024;
    // Where the files are read from; it must outlive the pipeline.
    platform::FileSystem* fileSystem = &platform::FileSystem::real();
    // Told the plain size of each chunk of a file once the calling thread has taken it, in file
    // order and on that thread, so the caller can follow a long file while it is stored. What it
    // throws ends the file as a failure of its own would.
    std::function<void(std::size_t plainBytes)> onChunkTaken;
    // Where chunks' buffers come from, plain and sealed; one of the pipeline's own when not given.
    // A writer that keeps a chunk's buffer past its call hands it back here once done with it.
    std::shared_ptr<SealedBufferPool> sealedBuffers;
    // The writer is called on the sealers' threads, several calls at once, each chunk as soon as
    // it is sealed, in no set order: for a destination that takes a chunk quickly on any thread
    // (a local vault, which only puts it in a part file). Otherwise one writer thread takes the
    // chunks in the order they were cut.
    bool writeWhereSealed = false;
    // Where given, a file's extended attributes are read by the reader that read the file ahead,
    // once it is read, and come back with its result: the calling thread takes the files one at
    // a time, and for small files reading the attributes is a large part of its work on each.
    std::function<std::optional<MacOSMetadataHelper::AttributeMap>(const std::filesystem::path&)> readAttributes;

    static std::size_t defaultSealWorkers();
    static std::size_t defaultReaders();
    // The default sealers, counted for the room held ahead of them: from 2 to 8.
    static std::size_t sealersSharingRoom();
};

class SealingPipeline {
public:
    // Receives each sealed chunk on the writer thread, one at a time, in the order chunks were
    // cut; with `writeWhereSealed`, on the sealer that sealed it, in no set order. What it throws
    // stops the pipeline.
    using ChunkWriter = std::function<void(const std::string& sha256Hex, Bytes&& sealedObject)>;
    // Whether the destination already holds a chunk. Asked on the calling thread, once for each
    // chunk id this pipeline has not handed over or seen stored before.
    using StoredChunkCheck = std::function<bool(const std::string& sha256Hex)>;

    struct FileResult {
        StreamedFileDigest digest;
        std::vector<std::string> chunkIDs;  // every chunk of the file, in file order
        std::vector<std::int64_t> chunkSizes;  // their plain sizes, in the same order
        std::int64_t newChunks = 0;         // handed to the writer
        std::int64_t reusedChunks = 0;      // stored already, or handed over earlier in this run
        // Read by its reader (`readAttributes`): a file collected after it was read ahead.
        std::optional<std::optional<MacOSMetadataHelper::AttributeMap>> attributes;

        bool operator==(const FileResult&) const = default;
    };

    // `chunker` and `sessionKey` are borrowed and must outlive the pipeline; `sessionKey` may be
    // null for an unencrypted vault.
    SealingPipeline(const FastCDCChunker& chunker, const BackupVaultSessionKey* sessionKey, ChunkWriter writer,
                    StoredChunkCheck isStored = {}, SealingPipelineOptions options = {}, std::stop_token stop = {});
    // Without `finish`, chunks not yet written are dropped.
    ~SealingPipeline();

    SealingPipeline(const SealingPipeline&) = delete;
    SealingPipeline& operator=(const SealingPipeline&) = delete;

    // Streams one file through the pipeline and returns once every chunk of it was handed over
    // (not necessarily written). A file that cannot be opened or read fails with
    // BackupError::ioFailed as FastCDCChunker::streamFile reports it, and the pipeline goes on;
    // chunks cut before the failure are still written. `stopped()` tells such a failure apart
    // from the pipeline's own.
    FileResult addFile(const std::filesystem::path& path);
    // As above, sealing the chunks for a file named with `extension` (without its dot): a copy
    // read in place of the file it stands for keeps that file's extension. With `scannedInode`
    // the file must still be the regular file a scan found (FastCDCChunker::streamFile).
    FileResult addFile(const std::filesystem::path& path, const std::string& extension,
                       std::optional<std::uint64_t> scannedInode = std::nullopt);

    // Starts reading `path` on a reader thread, as `addFile` would. Returns false, queueing
    // nothing, while `maxFilesAhead` files wait to be collected.
    bool queueFile(const std::filesystem::path& path, const std::string& extension,
                   std::optional<std::uint64_t> scannedInode = std::nullopt);
    // The oldest queued file, handed over and reported exactly as `addFile` does it in its turn:
    // its chunks follow those of every file added or collected before. Fails as `addFile` does.
    // Throws std::logic_error when no file is queued.
    FileResult collectFile();
    std::size_t filesQueued() const;

    // Waits until every chunk handed over is written; queued files not collected are dropped.
    // Rethrows the pipeline's failure.
    void finish();

    // Whether the pipeline failed or was cancelled; every later call then throws.
    bool stopped() const { return group_.stopRequested(); }
    // Fires when the pipeline stops; a writer that waits (a pause, a limiter) waits on it.
    std::stop_token stopToken() const { return group_.stopToken(); }
    // Buffers for sealed chunks: a writer that keeps one past its call gives it back here.
    const std::shared_ptr<SealedBufferPool>& sealedBuffers() const { return options_.sealedBuffers; }

private:
    struct Unsealed;
    struct Pending {
        std::string sha256Hex;
        std::optional<Bytes> sealed;
        std::size_t plainBytes = 0;
    };

    // A chunk read ahead. Past its file's first `hashedByReaderBytes` its id and its part of the
    // file's digest are taken on other threads, and it is left alone until both are in; shared
    // with those threads, so dropping the file does not pull it away under them.
    struct AheadChunk {
        ChunkSlice slice;
        int unfinished = 0;  // hashes still to take; guarded by aheadMutex_
    };

    // A file read ahead: its chunks wait here, in order, until it is collected.
    struct AheadFile {
        std::filesystem::path path;
        std::string extension;
        std::optional<std::uint64_t> scannedInode;
        std::deque<std::shared_ptr<AheadChunk>> chunks;
        std::size_t bytes = 0;  // in `chunks`
        StreamedFileDigest digest;
        std::optional<std::optional<MacOSMetadataHelper::AttributeMap>> attributes;
        // The whole file's digest: its reader hashes the first `hashedByReaderBytes` into it, and
        // one task at a time the rest, in order, from `undigested`.
        Sha256Hasher fileHasher;
        // Taken by the reader when it hashed the whole file itself.
        std::optional<std::string> fileDigest;
        std::deque<std::shared_ptr<AheadChunk>> undigested;  // guarded by aheadMutex_
        bool digesting = false;                              // a task works through `undigested`
        std::exception_ptr failure;
        bool done = false;
        bool abandoned = false;  // its reader stops at the next chunk and the chunks are dropped
    };

    void take(ChunkSlice&& slice, FileResult& result, const std::string& extension);
    void readAhead(const std::shared_ptr<AheadFile>& file, std::stop_token stop);
    // Hands `chunk`'s id, and its part of the file's digest, to the sealers' threads.
    void hashElsewhere(const std::shared_ptr<AheadFile>& file, const std::shared_ptr<AheadChunk>& chunk);
    // Marks one of `chunk`'s hashes as taken; aheadMutex_ held.
    void finishedHashLocked(AheadChunk& chunk);
    bool roomFor(const AheadFile& file) const;
    // Whether a read-ahead chunk is hashed, and added to its file's digest, by the file's reader
    // rather than on the sealers' threads.
    bool hashedByReader(const ChunkSlice& slice) const {
        return slice.offset < std::int64_t(options_.hashedByReaderBytes);
    }
    // Hands the files queued on the calling thread to a reader.
    void submitReads();
    void dropAheadLocked(AheadFile& file);
    void handOver(ChunkSlice&& slice, const std::string& extension);
    // Hands the chunks gathered on the calling thread to a sealer.
    void submitBatch();
    // A sealer's task: the chunks of `batch` sealed and left in the window for the writer thread,
    // or, with `writeWhereSealed`, each written as soon as it is sealed.
    void seal(std::vector<Unsealed>& batch, std::stop_token stop);
    void sealAndWrite(std::vector<Unsealed>& batch, std::stop_token stop);
    void writeInOrder(std::stop_token stop);
    [[noreturn]] void throwWhyStopped();

    const FastCDCChunker& chunker_;
    const BackupVaultSessionKey* sessionKey_;
    const ChunkWriter writer_;
    const StoredChunkCheck isStored_;
    const SealingPipelineOptions options_;
    const FastCDCChunker::ParallelCutting parallelCutting_;
    const FastCDCChunker::ChunkBuffers chunkBuffers_;

    // Chunk ids are digests: a few of their characters spread them as well as all of them.
    struct ChunkIDHash {
        std::size_t operator()(const std::string& id) const noexcept {
            return std::hash<std::string_view>{}(std::string_view(id).substr(0, 16));
        }
    };
    std::unordered_set<std::string, ChunkIDHash> seen_;  // calling thread only

    // Chunks with a place in the window, gathered for one sealing task; calling thread only.
    struct Unsealed {
        std::uint64_t sequence;  // in the window, for the writer thread
        ChunkSlice slice;
        std::string extension;
    };
    std::vector<Unsealed> batch_;
    std::size_t batchBytes_ = 0;
    // Files queued but not yet handed to a reader; calling thread only.
    std::vector<std::shared_ptr<AheadFile>> unsubmitted_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    // Handed over, not yet written, in the order they were cut; only for the writer thread, which
    // takes them in that order.
    std::deque<Pending> window_;
    std::uint64_t firstSequence_ = 0;  // sequence number of window_.front()
    std::size_t unwritten_ = 0;        // chunks handed over and not yet written
    std::size_t windowBytes_ = 0;      // their plain bytes
    bool closed_ = false;

    mutable std::mutex aheadMutex_;
    // Readers wait on the first for room, the calling thread on the second for the file it collects:
    // a chunk read wakes only the calling thread, and only when it is that file's.
    std::condition_variable_any aheadRoom_;
    std::condition_variable_any aheadReady_;
    std::deque<std::shared_ptr<AheadFile>> ahead_;  // queued, not collected, in order
    std::size_t aheadBytes_ = 0;

    // Its threads use every member above.
    TaskGroup group_;
    // Declared last so it goes first: stops with `group_`, and its threads use `group_` too.
    std::optional<TaskGroup> readers_;
};

}  // namespace vael
