#include "VaelBackupCore/Vault/FastCDCChunker.hpp"

#include "Platform/FileSystem.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>


namespace vael {

namespace {

constexpr std::int64_t sizeFloor = 4096;
constexpr std::int64_t streamBufferFloor = 2 * 1024 * 1024;
constexpr std::size_t smallBufferSize = 64 * 1024;
constexpr std::size_t keptBufferSize = 4 * 1024 * 1024;
constexpr std::size_t minimumSegmentBytes = 4096;
// The rolling hash at a position depends on this many bytes before it and the byte itself.
constexpr std::int64_t hashHistory = 63;

std::uint64_t alternatingMask(int oneBits) {
    std::uint64_t mask = 0;
    for (int k = 0; k < oneBits; ++k) mask |= std::uint64_t{1} << (63 - 2 * k);
    return mask;
}

std::array<std::uint64_t, 256> makeGearTable() {
    // SplitMix64 seeded with "VAELBACK" read big-endian.
    std::uint64_t state = 0;
    for (char c : std::string_view("VAELBACK")) state = (state << 8) | std::uint8_t(c);
    std::array<std::uint64_t, 256> table{};
    for (auto& entry : table) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        entry = z ^ (z >> 31);
    }
    return table;
}

BackupError fileError(const std::filesystem::path& path, int err) {
    return BackupError::ioFailed(path.filename().string() + ": " + std::generic_category().message(err));
}

BackupError notAsScanned(const std::filesystem::path& path) {
    return BackupError::ioFailed(path.filename().string() + ": no longer the regular file the scan found");
}

// The buffer a file is read into: the one the thread kept from its last file when that is large
// enough, else a new one, left uninitialised as it is never read before written; kept for the
// thread's next file afterwards, up to `keptBufferSize`, so that reading a file faults in no new
// memory.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t capacity) {
        Kept& kept = ofThisThread();
        if (kept.capacity >= capacity) {
            bytes_ = std::move(kept.bytes);
            capacity_ = std::exchange(kept.capacity, 0);
        } else {
            bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
            capacity_ = capacity;
        }
    }
    ~ReadBuffer() {
        Kept& kept = ofThisThread();
        if (capacity_ > keptBufferSize || capacity_ <= kept.capacity) return;
        kept.bytes = std::move(bytes_);
        kept.capacity = capacity_;
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    std::uint8_t* get() const { return bytes_.get(); }
    std::size_t capacity() const { return capacity_; }
    // Larger, with the first `held` bytes as they were.
    void grow(std::size_t capacity, std::size_t held) {
        auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        std::memcpy(larger.get(), bytes_.get(), held);
        bytes_ = std::move(larger);
        capacity_ = capacity;
    }

private:
    struct Kept {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;
    };
    static Kept& ofThisThread() {
        thread_local Kept kept;
        return kept;
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

// An empty buffer with room for `bytes`, from `buffers` where given.
Bytes chunkBuffer(const FastCDCChunker::ChunkBuffers* buffers, std::size_t bytes) {
    Bytes buffer = buffers ? (*buffers)(bytes) : Bytes();
    buffer.clear();
    buffer.reserve(bytes);
    return buffer;
}

}  // namespace

const std::array<std::uint64_t, 256>& FastCDCChunker::gearTable() {
    static const std::array<std::uint64_t, 256> table = makeGearTable();
    return table;
}

FastCDCChunker::FastCDCChunker(std::int64_t minSize, std::int64_t averageSize, std::int64_t maxSize) {
    // Each clamp doubles the previous size, so the limit is checked before doubling can overflow.
    const auto refuse = [] {
        return BackupError::ioFailed(fmt::format("Chunker sizes exceed the supported maximum of {} bytes",
                                                 maximumAllowedSize));
    };
    minSize_ = std::max(minSize, sizeFloor);
    if (minSize_ > maximumAllowedSize) throw refuse();
    averageSize_ = std::max(averageSize, 2 * minSize_);
    if (averageSize_ > maximumAllowedSize) throw refuse();
    maxSize_ = std::max(maxSize, 2 * averageSize_);
    if (maxSize_ > maximumAllowedSize) throw refuse();

    const int bits = std::clamp(int(std::lround(std::log2(double(averageSize_)))), 12, 24);
    maskS_ = alternatingMask(bits + 2);
    maskL_ = alternatingMask(bits - 2);
}

std::int64_t FastCDCChunker::nextCutLength(ByteView buffer, std::int64_t start, std::int64_t end) const {
    const std::int64_t n = end - start;
    if (minSize_ >= n) return n;

    const auto& gear = gearTable();
    const std::uint8_t* bytes = buffer.data() + start;
    const std::int64_t stop = std::min(averageSize_, n);
    const std::int64_t last = std::min(maxSize_, n);
    std::uint64_t hash = 0;
    std::int64_t i = minSize_;

    for (; i < stop; ++i) {
        hash = (hash << 1) + gear[bytes[i]];
        if ((hash & maskS_) == 0) return i + 1;
    }
    for (; i < last; ++i) {
        hash = (hash << 1) + gear[bytes[i]];
        if ((hash & maskL_) == 0) return i + 1;
    }
    return last;
}

std::vector<ChunkSlice> FastCDCChunker::chunk(ByteView data) const {
    std::vector<ChunkSlice> slices;
    const auto size = std::int64_t(data.size());
    for (std::int64_t position = 0; position < size;) {
        const std::int64_t length = nextCutLength(data, position, size);
        ByteView piece = data.subspan(std::size_t(position), std::size_t(length));
        slices.push_back(ChunkSlice{position, Bytes(piece.begin(), piece.end()), Sha256Hasher::hex(piece)});
        position += length;
    }
    return slices;
}

StreamedFileDigest FastCDCChunker::streamFile(const std::filesystem::path& path, const ChunkHandler& onChunk,
                                              std::stop_token stop, platform::FileSystem& fileSystem,
                                              std::optional<std::uint64_t> scannedInode, ChunkDigests chunkDigests,
                                              const ParallelCutting* parallel, const ChunkBuffers* buffers) const {
    std::unique_ptr<platform::ReadableFile> file;
    std::size_t expected = 0;
    try {
        platform::OpenOptions options;
        if (scannedInode) options = {.noFollow = true, .nonBlocking = true};
        file = fileSystem.openForReading(path, options);
        // What was opened is checked, not the path: it may have been swapped since.
        const platform::FileStatus status = file->status();
        if (scannedInode && (!status.isRegularFile || status.inode != *scannedInode)) throw notAsScanned(path);
        expected = status.size > 0 ? std::size_t(status.size) : 0;
    } catch (const std::system_error& e) {
        if (scannedInode && e.code().value() == ELOOP) throw notAsScanned(path);
        throw fileError(path, e.code().value());
    }
    // Read-ahead for a file read in several passes (a file read whole in one asks the kernel for
    // all of it at once); pages already consumed are dropped below, so a backup does not push
    // other programs' data out of the page cache.
    const auto fullSize = std::size_t(std::max(2 * maxSize_, streamBufferFloor));
    if (expected >= fullSize) file->advise(platform::ReadAdvice::sequential);
    if (parallel && parallel->run && expected > 2 * std::max(parallel->segmentBytes, minimumSegmentBytes))
        return streamInSegments(*file, path, onChunk, stop, chunkDigests == ChunkDigests::computed, *parallel, buffers);

    Sha256Hasher fileDigest;
    // Sized to the file, up to the full buffer, and grown when the file turns out longer: most
    // files are far smaller than the buffer, and clearing or mapping megabytes for each of them
    // would cost more than reading them.
    ReadBuffer buffer(std::clamp<std::size_t>(expected + 1, smallBufferSize, fullSize));
    std::size_t begin = 0;  // first unconsumed byte
    std::size_t held = 0;   // unconsumed bytes from `begin` on
    bool endOfFile = false;
    std::int64_t readOffset = 0;
    std::int64_t droppedUpTo = 0;

    const auto fill = [&] {
        if (begin > 0) {
            std::memmove(buffer.get(), buffer.get() + begin, held);
            begin = 0;
        }
        while (!endOfFile && std::int64_t(held) < maxSize_) {
            // Only a buffer smaller than the full size fills up before maxSize bytes are held.
            if (held == buffer.capacity()) buffer.grow(std::min(fullSize, 2 * buffer.capacity()), held);
            const std::size_t room = buffer.capacity() - held;
            std::size_t got = 0;
            try {
                got = file->read(std::span(buffer.get() + held, room));
            } catch (const std::system_error& e) {
                throw fileError(path, e.code().value());
            }
            if (got < room) endOfFile = true;
            held += got;
            readOffset += std::int64_t(got);
        }
        file->advise(platform::ReadAdvice::dontNeed, droppedUpTo, readOffset - droppedUpTo);
        droppedUpTo = readOffset;
    };

    if (stop.stop_requested()) throw OperationCancelled();
    fill();
    const bool hashed = chunkDigests == ChunkDigests::computed;
    std::int64_t offset = 0;
    while (held > 0) {
        ByteView window(buffer.get() + begin, held);
        const auto length = std::size_t(nextCutLength(window, 0, std::int64_t(held)));
        ByteView piece = window.first(length);
        if (hashed) fileDigest.update(piece);
        Bytes chunk = chunkBuffer(buffers, piece.size());
        chunk.assign(piece.begin(), piece.end());
        onChunk(ChunkSlice{offset, std::move(chunk), hashed ? Sha256Hasher::hex(piece) : std::string()});
        offset += std::int64_t(length);
        begin += length;
        held -= length;
        if (stop.stop_requested()) throw OperationCancelled();
        if (!endOfFile && std::int64_t(held) < maxSize_) fill();
    }
    return StreamedFileDigest{hashed ? fileDigest.finalHex() : std::string(), offset};
}

}  // namespace vael

namespace vael {

namespace {

// A stretch of a file read in one go, and the positions in it where the rolling hash over the
// file meets the looser mask (which every hash meeting the stricter one also meets).
struct Segment {
    std::int64_t start = 0;
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::array<std::uint8_t, hashHistory> before{};  // the bytes just before `start`
    std::size_t beforeSize = 0;
    struct Candidate {
        std::int64_t position;
        bool strict;  // meets the stricter mask too
    };
    std::vector<Candidate> candidates;  // in order; written by the search, read once `searched`
    bool searched = false;              // guarded by SegmentSearches::mutex

    std::int64_t end() const { return start + std::int64_t(size); }
};

struct SegmentSearches {
    std::mutex mutex;
    std::condition_variable_any done;
};

// A segment is searched as four stretches side by side: each step of the hash waits on the one
// before it, so a single stretch leaves most of the core idle. A stretch after the first starts
// from the hash of the `hashHistory` bytes before it, which is the hash a search of the whole
// segment in one pass has there.
void searchSegment(Segment& segment, std::uint64_t maskS, std::uint64_t maskL) {
    constexpr std::size_t stretches = 4;
    const auto& gear = FastCDCChunker::gearTable();
    const std::uint8_t* bytes = segment.bytes.get();
    const std::size_t count = segment.size >= stretches * 1024 ? stretches : 1;
    std::array<std::size_t, stretches + 1> from{};  // stretch k is [from[k], from[k + 1])
    for (std::size_t k = 0; k <= count; ++k) from[k] = segment.size * k / count;
    std::array<std::uint64_t, stretches> hash{};
    for (std::size_t i = 0; i < segment.beforeSize; ++i) hash[0] = (hash[0] << 1) + gear[segment.before[i]];
    for (std::size_t k = 1; k < count; ++k)
        for (std::size_t i = from[k] - std::size_t(hashHistory); i < from[k]; ++i)
            hash[k] = (hash[k] << 1) + gear[bytes[i]];

    std::array<std::vector<Segment::Candidate>, stretches> found;
    const auto step = [&](std::size_t k, std::size_t i) {
        hash[k] = (hash[k] << 1) + gear[bytes[i]];
        if ((hash[k] & maskL) == 0) [[unlikely]]
            found[k].push_back({segment.start + std::int64_t(i), (hash[k] & maskS) == 0});
    };
    // Side by side for as long as the first stretch, the shortest, lasts; then each to its end.
    const std::size_t together = count == stretches ? from[1] : 0;
    for (std::size_t n = 0; n < together; ++n) {
        step(0, n);
        step(1, from[1] + n);
        step(2, from[2] + n);
        step(3, from[3] + n);
    }
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t i = from[k] + together; i < from[k + 1]; ++i) step(k, i);
    segment.candidates = std::move(found[0]);
    for (std::size_t k = 1; k < count; ++k)
        segment.candidates.insert(segment.candidates.end(), found[k].begin(), found[k].end());
}

}  // namespace

// Cuts as nextCutLength does. A chunk from `start` may end after the hash met its mask at
// position start + i, i >= minSize, where the hash began afresh at start + minSize: for i below
// minSize + 63 that hash is taken here byte by byte, and from there on it equals the rolling hash
// over the file, whose qualifying positions the segments' searches listed.
StreamedFileDigest FastCDCChunker::streamInSegments(platform::ReadableFile& file, const std::filesystem::path& path,
                                                    const ChunkHandler& onChunk, std::stop_token stop, bool hashed,
                                                    const ParallelCutting& parallel,
                                                    const ChunkBuffers* buffers) const {
    const std::size_t segmentBytes = std::max(parallel.segmentBytes, minimumSegmentBytes);
    const auto searches = std::make_shared<SegmentSearches>();
    std::deque<std::shared_ptr<Segment>> segments;  // from the one holding the next chunk's start
    std::int64_t readEnd = 0;
    bool endOfFile = false;

    // The memory of segments passed and searched, read into again: a new buffer would cost a
    // page fault for each of its pages as the kernel fills it.
    std::vector<std::unique_ptr<std::uint8_t[]>> spare;
    const auto pass = [&](Segment& segment) {
        std::lock_guard lock(searches->mutex);
        if (segment.searched && spare.size() <= parallel.segmentsAhead) spare.push_back(std::move(segment.bytes));
    };

    const auto readSegment = [&] {
        auto segment = std::make_shared<Segment>();
        segment->start = readEnd;
        if (spare.empty()) {
            segment->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(segmentBytes);
        } else {
            segment->bytes = std::move(spare.back());
            spare.pop_back();
        }
        try {
            segment->size = file.read(std::span(segment->bytes.get(), segmentBytes));
        } catch (const std::system_error& e) {
            throw fileError(path, e.code().value());
        }
        if (segment->size < segmentBytes) endOfFile = true;
        if (segment->size == 0) return;
        file.advise(platform::ReadAdvice::dontNeed, segment->start, std::int64_t(segment->size));
        if (!segments.empty()) {
            // Segments are at least 4 KiB, so the one before holds the whole history.
            const Segment& previous = *segments.back();
            segment->beforeSize = std::size_t(hashHistory);
            std::memcpy(segment->before.data(), previous.bytes.get() + previous.size - segment->beforeSize,
                        segment->beforeSize);
        }
        readEnd = segment->end();
        segments.push_back(segment);
        const auto search = [segment, searches, maskS = maskS_, maskL = maskL_] {
            searchSegment(*segment, maskS, maskL);
            std::lock_guard lock(searches->mutex);
            segment->searched = true;
            searches->done.notify_all();
        };
        if (!parallel.run(search)) search();
    };

    const auto byteAt = [&](std::int64_t position) {
        for (const auto& segment : segments)
            if (position < segment->end()) return segment->bytes[std::size_t(position - segment->start)];
        return std::uint8_t{0};  // never: callers stay below readEnd
    };

    // The first listed position in [from, to) meeting the stricter mask, or any listed one.
    const auto firstCandidate = [&](std::int64_t from, std::int64_t to, bool strict) -> std::optional<std::int64_t> {
        if (from >= to) return std::nullopt;
        for (const auto& segment : segments) {
            if (segment->end() <= from) continue;
            if (segment->start >= to) break;
            {
                std::unique_lock lock(searches->mutex);
                searches->done.wait(lock, stop, [&] { return segment->searched; });
                if (stop.stop_requested()) throw OperationCancelled();
            }
            for (const auto& candidate : segment->candidates) {
                if (candidate.position < from) continue;
                if (candidate.position >= to) return std::nullopt;
                if (candidate.strict || !strict) return candidate.position;
            }
        }
        return std::nullopt;
    };

    const auto& gear = gearTable();
    Sha256Hasher fileDigest;
    std::int64_t start = 0;
    for (;;) {
        if (stop.stop_requested()) throw OperationCancelled();
        // The chunk's longest extent is read, and a few segments past it are being searched.
        while (!endOfFile && readEnd < start + maxSize_ + std::int64_t((parallel.segmentsAhead) * segmentBytes))
            readSegment();
        while (!segments.empty() && segments.front()->end() <= start) {
            pass(*segments.front());
            segments.pop_front();
        }
        const std::int64_t n = readEnd - start;
        if (n <= 0) break;

        std::int64_t length = n;
        if (minSize_ < n) {
            const std::int64_t stopAt = std::min(averageSize_, n);
            const std::int64_t last = std::min(maxSize_, n);
            const std::int64_t rolling = std::min(minSize_ + hashHistory, stopAt);
            std::optional<std::int64_t> cut;
            std::uint64_t hash = 0;
            for (std::int64_t i = minSize_; i < rolling && !cut; ++i) {
                hash = (hash << 1) + gear[byteAt(start + i)];
                if ((hash & maskS_) == 0) cut = i;
            }
            if (!cut) {
                if (auto found = firstCandidate(start + rolling, start + stopAt, true)) cut = *found - start;
            }
            if (!cut) {
                if (auto found = firstCandidate(start + std::max(rolling, stopAt), start + last, false))
                    cut = *found - start;
            }
            length = cut ? *cut + 1 : last;
        }

        Bytes chunk = chunkBuffer(buffers, std::size_t(length));
        for (const auto& segment : segments) {
            const std::int64_t from = start + std::int64_t(chunk.size());
            if (from == start + length) break;
            if (segment->end() <= from) continue;
            const std::uint8_t* first = segment->bytes.get() + (from - segment->start);
            chunk.insert(chunk.end(), first, first + std::min(segment->end(), start + length) - from);
        }
        std::string id;
        if (hashed) {
            fileDigest.update(chunk);
            id = Sha256Hasher::hex(chunk);
        }
        onChunk(ChunkSlice{start, std::move(chunk), std::move(id)});
        start += length;
    }
    return StreamedFileDigest{hashed ? fileDigest.finalHex() : std::string(), start};
}

}  // namespace vael
