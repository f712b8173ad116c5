#pragma once
// Content-defined chunking with a 64-bit gear hash and normalised cut masks. The gear table and
// the size rules are part of the vault format: the same bytes must give the same chunks on every
// machine and in every release, or new snapshots stop sharing chunks with old ones.

#include "Platform/FileSystem.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

struct ChunkSlice {
    std::int64_t offset = 0;  // position of the first byte in the file or buffer
    Bytes data{};
    std::string sha256Hex{};  // lower-case digest of `data`, the chunk's id

    bool operator==(const ChunkSlice&) const = default;
};

struct StreamedFileDigest {
    std::string fileSHA256Hex{};
    std::int64_t totalBytes = 0;

    bool operator==(const StreamedFileDigest&) const = default;
};

class FastCDCChunker {
public:
    // Sizes above this after the clamps are refused with BackupError::ioFailed: the sizes come
    // from a vault's plain configuration and decide how much memory a stream allocates.
    static constexpr std::int64_t maximumAllowedSize = 64 * 1024 * 1024;

    FastCDCChunker(std::int64_t minSize, std::int64_t averageSize, std::int64_t maxSize);

    std::int64_t minSize() const { return minSize_; }
    std::int64_t averageSize() const { return averageSize_; }
    std::int64_t maxSize() const { return maxSize_; }
    std::uint64_t maskS() const { return maskS_; }
    std::uint64_t maskL() const { return maskL_; }

    // Length of the chunk starting at `start` in `buffer`, whose valid bytes end at `end`.
    std::int64_t nextCutLength(ByteView buffer, std::int64_t start, std::int64_t end) const;

    std::vector<ChunkSlice> chunk(ByteView data) const;

    using ChunkHandler = std::function<void(ChunkSlice&&)>;

    // Whether `streamFile` hashes each chunk and the whole file itself, or hands each chunk over
    // with an empty id and returns an empty file digest, leaving both to the caller (to hash on
    // other threads, say, while the file is still being cut).
    enum class ChunkDigests { computed, leftToCaller };

    // Runs a task on another thread, or returns false when it cannot (it is then run in place).
    using TaskRunner = std::function<bool(std::function<void()>)>;

    // How a large file is cut on several threads. Past 64 bytes the rolling hash depends on the
    // last 64 bytes alone, so the places where a cut may fall are found for a whole segment of
    // the file at a time, segments in parallel, and the calling thread only walks from cut to
    // cut over those places. The cuts are exactly those of a cut made byte by byte.
    struct ParallelCutting {
        TaskRunner run;
        // Files longer than two segments are cut this way; a segment is never under 4 KiB.
        std::size_t segmentBytes = 4 * 1024 * 1024;
        // Segments read and searched ahead of the chunk being cut, beyond those it spans.
        std::size_t segmentsAhead = 3;
    };

    // Where the bytes of each chunk go: a buffer of at least the size asked for, with any content,
    // or an empty one to be allocated. Handing out buffers of chunks already dealt with spares a
    // caller that streams many files an allocation, and the page faults, for each chunk.
    using ChunkBuffers = std::function<Bytes(std::size_t bytes)>;

    // Reads the file once from `fileSystem` through a buffer of max(2 x maxSize, 2 MiB), handing
    // each chunk to `onChunk` in file order before the next one is cut, and returns the whole
    // file's digest. Throws BackupError::ioFailed("<file name>: <system text>") when opening or
    // reading fails, OperationCancelled when `stop` is requested, and whatever `onChunk` throws.
    //
    // With `scannedInode` the file must still be the regular file a scan found there: it is
    // opened without following a symbolic link and without waiting on a FIFO, and anything else
    // at the path (a link, a FIFO, a device, another file) fails with BackupError::ioFailed
    // before a byte is read.
    //
    // With `parallel`, a file longer than two of its segments is searched for cuts on its
    // runner's threads while this thread reads and hands over the chunks. With `buffers`, the
    // chunks' bytes go into the buffers it hands out.
    StreamedFileDigest streamFile(const std::filesystem::path& path, const ChunkHandler& onChunk,
                                  std::stop_token stop = {},
                                  platform::FileSystem& fileSystem = platform::FileSystem::real(),
                                  std::optional<std::uint64_t> scannedInode = std::nullopt,
                                  ChunkDigests chunkDigests = ChunkDigests::computed,
                                  const ParallelCutting* parallel = nullptr,
                                  const ChunkBuffers* buffers = nullptr) const;

    static const std::array<std::uint64_t, 256>& gearTable();

    bool operator==(const FastCDCChunker&) const = default;

private:
    StreamedFileDigest streamInSegments(platform::ReadableFile& file, const std::filesystem::path& path,
                                        const ChunkHandler& onChunk, std::stop_token stop, bool hashed,
                                        const ParallelCutting& parallel, const ChunkBuffers* buffers) const;

    std::int64_t minSize_{};
    std::int64_t averageSize_{};
    std::int64_t maxSize_{};
    std::uint64_t maskS_{};
    std::uint64_t maskL_{};
};

}  // namespace vael
