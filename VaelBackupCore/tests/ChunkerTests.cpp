/*
 * Checks that FastCDCChunker cuts content at the same places however the content reaches it.
 * Generated bytes go through chunk() on a buffer, whose lengths are compared with fixed numbers.
 * The streaming tests then take chunk() as their reference for files, pipes and files searched in
 * segments, so those fixed numbers anchor the rest. Other tests cover the clamping and refusal of
 * sizes, and streams ended by an error, a throwing callback or a stop request. Two shared chunkers
 * serve nearly all of it, one with large chunks and one with the smallest allowed.
 */
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace vael {
namespace {

// Deterministic test content: the top byte of a 64-bit LCG. The expected cut lengths below were
// computed independently from the chunking rules over exactly these bytes.
Bytes lcgBytes(std::size_t count, std::uint64_t seed) {
    Bytes out(count);
    std::uint64_t x = seed;
    for (auto& b : out) {
        // Unsigned arithmetic wraps modulo 2^64, so the sequence is the same on every platform.
        // Changing a constant, the shift or the order of these two lines changes the bytes and
        // invalidates the fixed lengths below.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        b = std::uint8_t(x >> 56);
    }
    return out;
}

std::vector<std::int64_t> lengthsOf(const std::vector<ChunkSlice>& slices) {
    std::vector<std::int64_t> lengths;
    for (const auto& s : slices) lengths.push_back(std::int64_t(s.data.size()));
    return lengths;
}

// The stream is flushed and closed when the function returns, so a test can read the file right
// after the call.
void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The listing includes the descriptor that the directory iterator itself holds. The figure is
// therefore one too high, which does not matter as long as it is compared with another figure from
// this function.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

struct StreamResult {
    std::vector<ChunkSlice> slices;
    StreamedFileDigest digest;
};

// Collects the slices in the order in which they are delivered. If the stream throws, what was
// collected is lost, so tests of failing streams call streamFile themselves and count the calls.
StreamResult streamAll(const FastCDCChunker& chunker, const std::filesystem::path& path) {
    StreamResult result;
    result.digest = chunker.streamFile(path, [&](ChunkSlice&& s) { result.slices.push_back(std::move(s)); });
    return result;
}

const FastCDCChunker defaultChunker(65536, 262144, 1048576);
// Zeros are raised to the smallest sizes, 4096, 8192 and 16384, as the second row of the parameter
// test shows. Small chunks give many cuts from little data.
const FastCDCChunker floorChunker(0, 0, 0);

TEST(ChunkerGearTable, IsSplitMixOfTheFixedSeed) {
    const auto& gear = FastCDCChunker::gearTable();
    // Every cut depends on this table: with other values the same content would be cut elsewhere,
    // and its chunks would no longer match those made before. The samples are the first two
    // entries and the last one a byte can select.
    EXPECT_EQ(gear[0], 0xd5cec2c2d7c04052ULL);
    EXPECT_EQ(gear[1], 0xeb174c90f8d3fb83ULL);
    EXPECT_EQ(gear[255], 0x37b55e749d542827ULL);
}

TEST(ChunkerParameters, ClampsSizesAndDerivesMasks) {
    struct Case {
        std::int64_t min, avg, max;
        std::int64_t wantMin, wantAvg, wantMax;
        std::uint64_t wantMaskS, wantMaskL;
    };
    // The minimum is at least 4096, the average at least twice the minimum and the maximum at
    // least twice the average: 65536/100000/50000 becomes 65536/131072/262144. The masks follow
    // from the average's base-2 logarithm, rounded to a whole number of bits: 2^17.5 is about
    // 185363.8, so 185363 gives 17 and 185364 gives 18. maskS has two one-bits more than that
    // number and maskL two fewer, for example 20 and 16 at 18 bits.
    const Case cases[] = {
        {65536, 262144, 1048576, 65536, 262144, 1048576, 0xAAAAAAAAAA000000ULL, 0xAAAAAAAA00000000ULL},
        {0, 0, 0, 4096, 8192, 16384, 0xAAAAAAA800000000ULL, 0xAAAAA80000000000ULL},  // 13 bits
        {-5, -5, -5, 4096, 8192, 16384, 0xAAAAAAA800000000ULL, 0xAAAAA80000000000ULL},
        {65536, 100000, 50000, 65536, 131072, 262144, 0xAAAAAAAAA8000000ULL, 0xAAAAAAA800000000ULL},  // 17 bits
        {4096, 185363, 0, 4096, 185363, 370726, 0xAAAAAAAAA8000000ULL, 0xAAAAAAA800000000ULL},         // 17 bits
        {4096, 185364, 0, 4096, 185364, 370728, 0xAAAAAAAAAA000000ULL, 0xAAAAAAAA00000000ULL},         // 18 bits
        {4096, 64 << 20, 0, 4096, 64 << 20, 128 << 20, 0, 0},  // refused below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << "/" << c.avg << "/" << c.max);
        // A wanted mask of 0 marks a row whose sizes must be refused; its other wanted values are
        // not looked at.
        if (c.wantMaskS == 0) {
            EXPECT_THROW(FastCDCChunker(c.min, c.avg, c.max), BackupError);
            continue;
        }
        const FastCDCChunker chunker(c.min, c.avg, c.max);
        EXPECT_EQ(chunker.minSize(), c.wantMin);
        EXPECT_EQ(chunker.averageSize(), c.wantAvg);
        EXPECT_EQ(chunker.maxSize(), c.wantMax);
        EXPECT_EQ(chunker.maskS(), c.wantMaskS);
        EXPECT_EQ(chunker.maskL(), c.wantMaskL);
    }
}

TEST(ChunkerParameters, RefusesSizesFromAHostileConfigurationAsIoFailure) {
    // Raising the average to twice a minimum of 2^62 would give 2^63, one more than an int64 can
    // hold. Such sizes have to be refused before they are doubled.
    for (std::int64_t huge : {std::int64_t{1} << 62, INT64_MAX}) {
        try {
            FastCDCChunker(huge, 0, 0);
            ADD_FAILURE() << "accepted " << huge;
        } catch (const BackupError& e) {
            EXPECT_EQ(e.errorCase(), BackupError::Case::ioFailed);
        }
        // Here the minimum and average are acceptable, so the maximum by itself has to cause the
        // refusal.
        EXPECT_THROW(FastCDCChunker(4096, 8192, huge), BackupError);
    }
}

TEST(ChunkerCutPoints, MatchFixedVectors) {
    // All these lengths lie between 4097 and 16384. If a change to the chunker alters them,
    // unchanged files are cut differently from before and share fewer chunks with earlier backups.
    const std::vector<std::int64_t> smallCuts = {9268,  8765,  9252, 9600, 7251, 8163, 15084, 15556,
                                                 4443,  9254,  8935, 9074, 15600, 7139, 10016, 8299,
                                                 10180, 8715,  9951, 4746, 5208, 5501};
    EXPECT_EQ(lengthsOf(floorChunker.chunk(lcgBytes(200000, 1))), smallCuts);

    const std::vector<std::int64_t> defaultCuts = {246899, 262171, 342151, 308225, 270651, 285562,
                                                   335745, 265506, 274454, 312256, 242109};
    EXPECT_EQ(lengthsOf(defaultChunker.chunk(lcgBytes(3 * 1024 * 1024 + 1, 7))), defaultCuts);

    // Content with no cut condition is cut at the maximum size.
    const std::vector<std::int64_t> zeroCuts = {16384, 16384, 16384, 16384, 16384, 16384, 1696};
    // In a run of one byte value the rolling hash stops changing after 64 bytes, so a mask it does
    // not meet by then is not met later in the run either. Six chunks of 16384 make 98304 bytes,
    // and the last takes the remaining 1696.
    EXPECT_EQ(lengthsOf(floorChunker.chunk(Bytes(100000, 0))), zeroCuts);
}

TEST(ChunkerCutPoints, SlicesCarryOffsetsAndDigestsOfTheirBytes) {
    const Bytes data = lcgBytes(200000, 1);
    const auto slices = floorChunker.chunk(data);
    std::int64_t offset = 0;
    for (const auto& s : slices) {
        // The offset must equal the sum of the lengths so far, so there is no gap or overlap; the
        // total checked after the loop shows that the tail is not lost.
        EXPECT_EQ(s.offset, offset);
        EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), data.begin() + offset));
        EXPECT_EQ(s.sha256Hex, Sha256Hasher::hex(s.data));
        offset += std::int64_t(s.data.size());
    }
    EXPECT_EQ(offset, 200000);
    EXPECT_TRUE(floorChunker.chunk({}).empty());
    // Exactly the minimum size: there is no place to cut, so the content is one chunk.
    EXPECT_EQ(lengthsOf(floorChunker.chunk(Bytes(4096, 1))), std::vector<std::int64_t>{4096});
    // Cut lengths never leave minSize + 1 ... min(maxSize, remaining), wherever the chunk starts.
    EXPECT_EQ(floorChunker.nextCutLength(data, 100, 100 + 4096), 4096);
    // The third argument is an end position, not a length. With 4097 bytes left, the cut condition
    // can be met at the last byte at the earliest, so the length is 4097 either way. With 3 left,
    // as in the next line, the rest is taken whole although it is below the minimum.
    EXPECT_EQ(floorChunker.nextCutLength(data, 100, 100 + 4097), 4097);
    EXPECT_EQ(floorChunker.nextCutLength(data, 100, 100 + 3), 3);
    // The starts are odd distances apart and at least 150000 bytes remain after each, so the upper
    // limit tested is the maximum size and not the end of the data.
    for (std::int64_t start = 0; start < 50000; start += 977) {
        const std::int64_t length = floorChunker.nextCutLength(data, start, std::int64_t(data.size()));
        EXPECT_GT(length, 4096);
        EXPECT_LE(length, 16384);
    }
}

TEST(ChunkerStreaming, FileGivesTheSameChunksAsTheBufferAndTheWholeFileDigest) {
    test::TempDir dir;
    const Bytes data = lcgBytes(3 * 1024 * 1024 + 1, 7);
    writeFile(dir / "big.bin", data);
    const auto streamed = streamAll(defaultChunker, dir / "big.bin");
    EXPECT_EQ(streamed.slices, defaultChunker.chunk(data));
    EXPECT_EQ(streamed.digest.totalBytes, std::int64_t(data.size()));
    EXPECT_EQ(streamed.digest.fileSHA256Hex, Sha256Hasher::hex(data));

    // Left to the caller to hash, the chunks are cut the same and come without an id, and the
    // file's digest is left out too.
    std::vector<ChunkSlice> unhashed;
    const auto digest = defaultChunker.streamFile(
        dir / "big.bin", [&](ChunkSlice&& s) { unhashed.push_back(std::move(s)); }, {}, platform::FileSystem::real(),
        std::nullopt, FastCDCChunker::ChunkDigests::leftToCaller);
    // The byte count is still given when hashing is left to the caller; the file's digest is
    // empty.
    EXPECT_EQ(digest, (StreamedFileDigest{"", std::int64_t(data.size())}));
    ASSERT_EQ(unhashed.size(), streamed.slices.size());
    for (std::size_t i = 0; i < unhashed.size(); ++i) {
        EXPECT_TRUE(unhashed[i].sha256Hex.empty()) << i;
        // With the id filled in from the hashed run, the comparison of whole slices covers
        // everything else they carry.
        unhashed[i].sha256Hex = streamed.slices[i].sha256Hex;
        EXPECT_EQ(unhashed[i], streamed.slices[i]) << i;
    }
}

TEST(ChunkerStreaming, EmptyAndShortFiles) {
    test::TempDir dir;
    writeFile(dir / "empty", {});
    const auto empty = streamAll(defaultChunker, dir / "empty");
    EXPECT_TRUE(empty.slices.empty());
    EXPECT_EQ(empty.digest.totalBytes, 0);
    // An empty file gives no chunks, yet it has a digest, the SHA-256 of zero bytes, and not an
    // empty string.
    EXPECT_EQ(empty.digest.fileSHA256Hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // 65536 is the minimum size of defaultChunker, so the whole file has to come as a single
    // chunk.
    const Bytes minSized = lcgBytes(65536, 3);
    writeFile(dir / "short", minSized);
    const auto single = streamAll(defaultChunker, dir / "short");
    ASSERT_EQ(single.slices.size(), 1u);
    EXPECT_EQ(single.slices[0].data, minSized);
}

// A pipe delivers the content in whatever pieces the writer produced, so refills happen at odd
// positions; the chunks must not depend on them. A pipe also has no size to size the buffer by,
// so with large chunks the buffer grows while the stream is read.
TEST(ChunkerStreaming, IrregularReadsGiveTheSameChunks) {
    const struct {
        const FastCDCChunker& chunker;
        std::size_t size;
    } cases[] = {{floorChunker, 150000}, {defaultChunker, 3 * 1024 * 1024 + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        test::TempDir dir;
        const auto fifo = dir / "pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const Bytes data = lcgBytes(c.size, 11);

        // Opening a pipe for writing blocks until it is opened for reading, and the other way
        // round, so writer and reader need separate threads.
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            std::size_t position = 0;
            // The pieces run 1, 8, 57, 400, 2801, 3212 and so on, between 1 and 4099 bytes, so
            // they fall out of step with chunk and buffer sizes.
            for (std::size_t piece = 1; position < data.size(); piece = piece * 7 % 4099 + 1) {
                const std::size_t n = std::min(piece, data.size() - position);
                // A failed or short write ends the content early; the comparison of the chunks
                // then fails instead of the thread looping.
                if (::write(fd, data.data() + position, n) != ssize_t(n)) break;
                position += n;
            }
            ::close(fd);
        });
        const auto streamed = streamAll(c.chunker, fifo);
        writer.join();
        EXPECT_EQ(streamed.slices, c.chunker.chunk(data));
        EXPECT_EQ(streamed.digest.fileSHA256Hex, Sha256Hasher::hex(data));
    }
}

// Runs each task on a thread of its own, joined when it goes.
struct ThreadRunner {
    std::vector<std::jthread> threads;
    std::mutex mutex;
    // The returned function refers to this object, which must outlive it. Returning true tells the
    // chunker that the task was taken. The mutex guards the vector, so tasks may be handed over
    // from more than one thread.
    FastCDCChunker::TaskRunner runner() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex);
            threads.emplace_back(std::move(task));
            return true;
        };
    }
};

// Segments searched apart must give exactly the cuts of the byte-by-byte search, wherever the
// segment edges fall: inside the first 63 bytes past a chunk's minimum, on a cut, in long runs
// of one byte (no cut until the maximum) or of a short pattern (cuts at every chance).
TEST(ChunkerStreaming, FilesSearchedInSegmentsGiveTheSameChunks) {
    // At 300001 bytes the zeros fill 42857 bytes from position 60000, more than two chunks of the
    // maximum size of floorChunker, so cuts forced by the maximum fall inside the run. The "abc"
    // pattern fills 33333 bytes from 150000.
    const auto mixed = [](std::size_t size) {
        Bytes data = lcgBytes(size, 5);
        for (std::size_t i = size / 5; i < size / 5 + size / 7; ++i) data[i] = 0;
        for (std::size_t i = size / 2; i < size / 2 + size / 9; ++i) data[i] = std::uint8_t("abc"[i % 3]);
        return data;
    };
    // The segment sizes include the minimum chunk size itself, one byte more, and sizes unrelated
    // to any chunk size, so that edges meet the cuts at many different distances. The last column
    // varies how many segments are searched ahead, down to none.
    const struct {
        const FastCDCChunker& chunker;
        Bytes data;
        std::size_t segmentBytes;
        std::size_t segmentsAhead;
    } cases[] = {
        {floorChunker, lcgBytes(200000, 3), 4096, 0},
        {floorChunker, lcgBytes(200000, 3), 4097, 1},
        {floorChunker, mixed(300001), 5000, 2},
        {floorChunker, mixed(300001), 16411, 6},
        {defaultChunker, lcgBytes(9 * 1024 * 1024 + 17, 9), 1 << 20, 3},
        {defaultChunker, mixed(6 * 1024 * 1024), 65536 + 63, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data.size() << " bytes in segments of " << c.segmentBytes);
        test::TempDir dir;
        writeFile(dir / "data", c.data);
        const auto expected = c.chunker.chunk(c.data);
        // With a handful of chunks or fewer, few cuts would lie near a segment edge and the
        // comparison would prove little.
        ASSERT_GT(expected.size(), 4u);

        // The second round uses a runner that refuses every task by returning false. The stream
        // must still finish, with the same chunks and digest as when threads take the work.
        for (const bool elsewhere : {true, false}) {
            ThreadRunner threads;
            FastCDCChunker::ParallelCutting parallel{
                elsewhere ? threads.runner() : [](std::function<void()>) { return false; }, c.segmentBytes,
                c.segmentsAhead};
            std::vector<ChunkSlice> slices;
            const auto digest = c.chunker.streamFile(
                dir / "data", [&](ChunkSlice&& s) { slices.push_back(std::move(s)); }, {}, platform::FileSystem::real(),
                std::nullopt, FastCDCChunker::ChunkDigests::computed, &parallel);
            EXPECT_EQ(slices, expected);
            EXPECT_EQ(digest.fileSHA256Hex, Sha256Hasher::hex(c.data));
            EXPECT_EQ(digest.totalBytes, std::int64_t(c.data.size()));
        }
    }
}

// Content whose first chunk ends at minSize + `past` + 1 exactly, where the top bit of the 64th
// byte back decides the cut: searched byte by byte from minSize on, the hash holds 63 bytes at
// minSize + 62 and all 64 from minSize + 63 on.
Bytes cutJustPastTheMinimum(const FastCDCChunker& chunker, std::int64_t past) {
    const auto& gear = FastCDCChunker::gearTable();
    Bytes data = lcgBytes(std::size_t(4 * chunker.maxSize()), 21);
    const auto min = std::size_t(chunker.minSize());
    // For `past` 62 this is the byte just before minSize, which the hash must not include; for 63
    // it is the one at minSize, which it must include.
    const std::size_t back = min + std::size_t(past) - 63;  // the byte whose top bit decides
    std::uint64_t x = 99;
    for (;;) {
        // Rewrites just the bytes that matter, from one before minSize to the cut. x is not reset,
        // so each try gets new bytes. With 15 one-bits in maskS, as floorChunker has, roughly one
        // try in 65536 succeeds.
        for (std::size_t i = min - 1; i <= min + std::size_t(past); ++i) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            data[i] = std::uint8_t(x >> 56);
        }
        // After 63 shifts only the lowest bit of a gear value is left, at bit 63, which maskS
        // tests. An even value would add nothing there, and wrongly counting or dropping the byte
        // would go unnoticed. An odd one flips the bit, so the mistake loses the cut.
        if ((gear[data[back]] & 1) == 0) continue;
        std::uint64_t hash = 0;
        bool earlier = false;
        for (std::size_t i = min; i < min + std::size_t(past); ++i) {
            hash = (hash << 1) + gear[data[i]];
            // An earlier position that meets the mask would end the chunk before the intended
            // place, so such content is rejected.
            earlier = earlier || (hash & chunker.maskS()) == 0;
        }
        hash = (hash << 1) + gear[data[min + std::size_t(past)]];
        if (!earlier && (hash & chunker.maskS()) == 0) return data;
    }
}

TEST(ChunkerStreaming, SegmentsCutWhereTheHashHistoryEnds) {
    // The cut at minSize + 62 comes from the hash of 63 bytes; the one at minSize + 63 sits at the
    // first byte of a segment, whose search needs the 63 bytes before it. A segment is searched in
    // four stretches side by side: one four times as long has its second stretch start there.
    for (const std::int64_t past : {62, 63}) {
        for (const std::size_t stretches : {1, 4}) {
            SCOPED_TRACE(testing::Message() << past << " past the minimum, segments of " << stretches << " stretches");
            const Bytes data = cutJustPastTheMinimum(floorChunker, past);
            const auto expected = floorChunker.chunk(data);
            // Confirms the constructed content first: with a minimum of 4096 the first chunk has
            // to be 4159 bytes for 62 and 4160 for 63. Otherwise the comparison below could pass
            // without reaching the edge.
            ASSERT_EQ(expected.front().data.size(), std::size_t(floorChunker.minSize() + past + 1));
            test::TempDir dir;
            writeFile(dir / "data", data);
            ThreadRunner threads;
            // For 63, one stretch is 4096 + 63 = 4159 bytes and covers positions 0 to 4158, so the
            // byte that decides the cut, at 4159, is the first of the next segment or stretch.
            FastCDCChunker::ParallelCutting parallel{threads.runner(),
                                                     stretches * std::size_t(floorChunker.minSize() + past), 1};
            std::vector<ChunkSlice> slices;
            floorChunker.streamFile(
                dir / "data", [&](ChunkSlice&& s) { slices.push_back(std::move(s)); }, {}, platform::FileSystem::real(),
                std::nullopt, FastCDCChunker::ChunkDigests::computed, &parallel);
            EXPECT_EQ(lengthsOf(slices), lengthsOf(expected));
        }
    }
}

// A stop ends the wait for a search that has not run, and the search may still run afterwards.
TEST(ChunkerStreaming, StopEndsTheWaitForASegmentSearch) {
    test::TempDir dir;
    writeFile(dir / "data", lcgBytes(100000, 2));
    std::vector<std::function<void()>> held;
    std::mutex mutex;
    std::condition_variable heldOne;
    std::stop_source stop;
    // Accepts the task but leaves it unrun, so the stream is left waiting for a result that does
    // not come.
    FastCDCChunker::ParallelCutting parallel{[&](std::function<void()> task) {
                                                 std::lock_guard lock(mutex);
                                                 held.push_back(std::move(task));
                                                 heldOne.notify_all();
                                                 return true;
                                             },
                                             4096, 2};
    std::jthread stopper([&] {
        std::unique_lock lock(mutex);
        // The stop is requested after a task has been handed over, so it meets a stream already
        // under way. The predicate also covers a task that was stored before this thread began to
        // wait.
        heldOne.wait(lock, [&] { return !held.empty(); });
        stop.request_stop();
    });
    int calls = 0;
    EXPECT_THROW(floorChunker.streamFile(
                     dir / "data", [&](ChunkSlice&&) { ++calls; }, stop.get_token(), platform::FileSystem::real(),
                     std::nullopt, FastCDCChunker::ChunkDigests::computed, &parallel),
                 OperationCancelled);
    stopper.join();
    EXPECT_EQ(calls, 0);
    // streamFile has already thrown and its local variables are gone. A task must therefore keep
    // alive whatever it uses and not refer to the stream that made it.
    for (auto& task : held) task();
}

TEST(ChunkerStreaming, UnreadablePathsFailWithTheFileName) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // On Linux a folder can be opened for reading and fails when it is read, while a missing file
    // fails on opening. Both have to end in the same kind of error.
    for (const auto& path : {dir / "missing.txt", dir / "folder"}) {
        int calls = 0;
        try {
            floorChunker.streamFile(path, [&](ChunkSlice&&) { ++calls; });
            ADD_FAILURE() << "no error for " << path;
        } catch (const BackupError& e) {
            EXPECT_EQ(e.errorCase(), BackupError::Case::ioFailed);
            // The detail starts with the file's name alone, not its path, followed by the reason.
            EXPECT_TRUE(e.detail().starts_with(path.filename().string() + ": ")) << e.detail();
        }
        EXPECT_EQ(calls, 0);
    }
}

TEST(ChunkerStreaming, CallbackErrorAndCancellationEndTheStreamAndCloseTheFile) {
    test::TempDir dir;
    writeFile(dir / "data", lcgBytes(200000, 1));
    const std::size_t descriptorsBefore = openDescriptorCount();

    int calls = 0;
    EXPECT_THROW(floorChunker.streamFile(dir / "data",
                                         [&](ChunkSlice&&) {
                                             // The callback's own exception must come out with its
                                             // type unchanged, not wrapped in a BackupError, and
                                             // no further chunk may be delivered after it.
                                             if (++calls == 2) throw std::logic_error("stop here");
                                         }),
                 std::logic_error);
    EXPECT_EQ(calls, 2);

    std::stop_source stopped;
    // Requested before the stream begins, so not even the first chunk is delivered.
    stopped.request_stop();
    calls = 0;
    EXPECT_THROW(floorChunker.streamFile(dir / "data", [&](ChunkSlice&&) { ++calls; }, stopped.get_token()),
                 OperationCancelled);
    EXPECT_EQ(calls, 0);

    std::stop_source later;
    calls = 0;
    EXPECT_THROW(floorChunker.streamFile(dir / "data",
                                         [&](ChunkSlice&&) {
                                             ++calls;
                                             // Requested from inside the callback: the chunk in
                                             // hand is finished, and the stop takes effect before
                                             // the second is delivered.
                                             later.request_stop();
                                         },
                                         later.get_token()),
                 OperationCancelled);
    EXPECT_EQ(calls, 1);
    // Compared once after all three aborted streams, so a descriptor left open by any of them
    // shows here.
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace vael
