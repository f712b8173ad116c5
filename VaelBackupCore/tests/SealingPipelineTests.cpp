/*
 * Runs SealingPipeline over three real files and checks both of its outputs: the result for each
 * file and the sealed chunks given to the write callback. The test's thread feeds files with
 * addFile, or with queueFile and then collectFile, and calls finish at the end, while the callback
 * runs on the pipeline's own threads. Expected ids come from cutting the same files in memory with
 * the same chunker. Later tests make one step fail, such as a read, the stored check or a write,
 * or stop the run, and check which calls report it and whether the run goes on.
 */
#include "VaelBackupCore/Engine/SealingPipeline.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace vael {
namespace {

namespace fs = std::filesystem;

// The seed fixes the sequence, so the files, their cuts and their chunk ids are the same on each
// run.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = std::uint8_t(random());
    return bytes;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Drops the dot: "a.txt" gives "txt". A name without an extension, such as "c", is handled apart
// because substr(1) on an empty string throws.
std::string extensionOf(const fs::path& path) {
    return path.has_extension() ? path.extension().string().substr(1) : "";
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

struct Written {
    std::string id;
    Bytes sealed;
};

// With chunks of 4096 to 16,384 bytes, where only a file's last may be shorter, 300,000 bytes make
// 19 to 74 chunks and the 500,000 bytes of c make 31 to 123. That is enough to fill small windows
// and to reach a sixth write.
class SealingPipelineTest : public ::testing::Test {
protected:
    SealingPipelineTest() {
        // Three files that share chunks: b repeats a, c starts with a's bytes.
        const Bytes a = randomBytes(300'000, 1);
        const Bytes other = randomBytes(200'000, 2);
        writeFile(dir_ / "a.txt", a);
        writeFile(dir_ / "b.bin", a);
        writeFile(dir_ / "c", concat(a, other));
        files_ = {dir_ / "a.txt", dir_ / "b.bin", dir_ / "c"};
    }

    // The reference result: the file is read whole and cut on the test's own thread, with ids in
    // file order and repeats kept, independent of the pipeline's readers and sealers.
    std::vector<std::string> chunkIDsOf(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> ids;
        for (const auto& slice : chunker_.chunk(data)) ids.push_back(slice.sha256Hex);
        return ids;
    }

    test::TempDir dir_;
    std::vector<fs::path> files_;
    const FastCDCChunker chunker_{4096, 8192, 16384};
    // The pipelines get this key as a raw pointer, so it has to outlive them, which a fixture
    // member does.
    const BackupVaultCrypto::InitializedVaultSecrets secrets_ =
        BackupVaultCrypto::initializeRepository(true, "pipeline", 1000);
};

TEST_F(SealingPipelineTest, WritesEachNewChunkOnceInTheOrderItWasCut) {
    // The one chunk that the stored check claims to have in the cases with someStored.
    const std::vector<std::string> firstOfA = {chunkIDsOf(files_[0]).front()};
    struct Case {
        std::size_t workers, ahead;
        bool someStored;
        // Read on readers: the first file is added in its turn while the others are read ahead,
        // with at most `filesAhead` files and `bytesAhead` bytes waiting.
        bool readAhead = false;
        std::size_t filesAhead = 512, bytesAhead = 32 << 20;
        // Chunks past this many bytes of a read-ahead file are hashed on the sealers' threads.
        std::size_t hashedByReader = 4 << 20;
        // Queued files go to a reader this many at a time, or when the calling thread waits.
        std::size_t readBatch = 8;
        // A read-ahead file longer than two of these is searched for cuts in segments this long.
        std::size_t cutSegment = 4 << 20;
        // Written by the sealers, several at once, in no set order.
        bool whereSealed = false;
    };
    // Values are positional. Case{3, 192, true, true, 512, 32 << 20, 0, 8, 4096} leaves all
    // hashing of read-ahead files to the sealers' threads and searches in 4096-byte segments:
    // 300,000 bytes make about 74 of them, and one chunk may span several. With the default
    // segment of 4 MiB these files are too short to be split.
    for (const Case& c :
         {Case{1, 1, false}, Case{4, 3, true}, Case{6, 192, false}, Case{3, 192, true}, Case{2, 4, true, true, 1, 1},
          Case{1, 1, false, true, 2, 20'000}, Case{4, 192, false, true}, Case{3, 192, true, true, 512, 32 << 20, 0},
          Case{1, 2, false, true, 1, 20'000, 100'000}, Case{6, 8, true, true, 3, 1, 0},
          Case{2, 192, false, true, 512, 32 << 20, 4 << 20, 1}, Case{3, 4, true, true, 2, 1, 0, 2},
          Case{3, 192, true, true, 512, 32 << 20, 0, 8, 4096}, Case{2, 4, false, true, 2, 1, 20'000, 1, 5000},
          Case{1, 1, false, false, 512, 32 << 20, 4 << 20, 8, 4 << 20, true},
          Case{4, 3, true, false, 512, 32 << 20, 4 << 20, 8, 4 << 20, true},
          Case{6, 192, false, true, 512, 32 << 20, 0, 8, 4096, true},
          Case{3, 4, true, true, 2, 1, 20'000, 1, 5000, true}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.ahead << " ahead, read ahead " << c.readAhead
                                        << " " << c.filesAhead << "/" << c.bytesAhead << ", hashed by reader "
                                        << c.hashedByReader << ", " << c.readBatch << " files a read, segments of "
                                        << c.cutSegment << ", written where sealed " << c.whereSealed);
        const std::set<std::string> stored =
            c.someStored ? std::set<std::string>(firstOfA.begin(), firstOfA.end()) : std::set<std::string>{};
        // Needed for the cases written by the sealers, where callbacks may overlap. The lock and
        // the vectors stand outside the inner scope, so they outlive the pipeline and are checked
        // after it is gone.
        std::mutex writing;
        std::vector<Written> written;
        std::vector<SealingPipeline::FileResult> results;
        {
            SealingPipeline pipeline(
                chunker_, secrets_.sessionKey.get(),
                [&](const std::string& id, Bytes&& sealed) {
                    std::lock_guard lock(writing);
                    written.push_back({id, std::move(sealed)});
                },
                [&](const std::string& id) { return stored.contains(id); },
                SealingPipelineOptions{.sealWorkers = c.workers,
                                       .maxChunksAhead = c.ahead,
                                       .readers = c.workers,
                                       .maxFilesAhead = c.filesAhead,
                                       .readBatchFiles = c.readBatch,
                                       .maxBytesAhead = c.bytesAhead,
                                       .hashedByReaderBytes = c.hashedByReader,
                                       .cutSegmentBytes = c.cutSegment,
                                       .writeWhereSealed = c.whereSealed,
                                       .readAttributes = [](const fs::path& file) {
                                           // The map names the file it was read for, so attributes
                                           // attached to the wrong file's result would show up
                                           // below.
                                           return std::optional(MacOSMetadataHelper::AttributeMap{
                                               {"of", file.filename().string()}});
                                       }});
            if (c.readAhead) {
                std::size_t queued = 1;
                // Queues until queueFile refuses. With filesAhead at 1, b is queued and c refused;
                // once b is collected, the next round queues c. The first file is left out, as
                // addFile takes it directly.
                const auto queueMore = [&] {
                    while (queued < files_.size() && pipeline.queueFile(files_[queued], extensionOf(files_[queued])))
                        ++queued;
                };
                queueMore();
                results.push_back(pipeline.addFile(files_[0]));
                for (std::size_t f = 1; f < files_.size(); ++f) {
                    // Refilled before each collect, since collectFile throws when nothing is
                    // queued.
                    queueMore();
                    results.push_back(pipeline.collectFile());
                }
                EXPECT_EQ(pipeline.filesQueued(), 0u);
            } else {
                for (const auto& file : files_) results.push_back(pipeline.addFile(file));
            }
            pipeline.finish();
        }

        std::vector<std::string> expectedOrder;
        // Replays the files in order against the chunks already stored: an id is expected to be
        // written at its first sighting only. When the first chunk of a counts as stored, the
        // expected order starts with the chunk after it.
        std::set<std::string> seen(stored);
        std::int64_t totalNew = 0, totalReused = 0, totalChunks = 0;
        for (std::size_t f = 0; f < files_.size(); ++f) {
            const auto ids = chunkIDsOf(files_[f]);
            EXPECT_EQ(results[f].chunkIDs, ids);
            EXPECT_EQ(results[f].digest.totalBytes, std::int64_t(fs::file_size(files_[f])));
            for (const auto& id : ids)
                if (seen.insert(id).second) expectedOrder.push_back(id);
            totalNew += results[f].newChunks;
            totalReused += results[f].reusedChunks;
            totalChunks += std::int64_t(ids.size());
            EXPECT_EQ(results[f].newChunks + results[f].reusedChunks, std::int64_t(ids.size()));
        }
        EXPECT_EQ(results[1].newChunks, 0);  // b is a again
        EXPECT_EQ(totalNew, std::int64_t(expectedOrder.size()));
        EXPECT_EQ(totalReused, totalChunks - totalNew);
        ASSERT_EQ(written.size(), expectedOrder.size());
        // Sealers finish in no set order here, so both lists are sorted by id; the expected ids
        // are unique and pair up one to one.
        if (c.whereSealed) {
            std::sort(expectedOrder.begin(), expectedOrder.end());
            std::sort(written.begin(), written.end(), [](const Written& a, const Written& b) { return a.id < b.id; });
        }
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].id, expectedOrder[i]) << i;
            // Opening under "chunk:" plus the id and hashing the plain bytes shows that the right
            // content was sealed under the right id.
            const Bytes plain =
                BackupVaultCrypto::openObject(written[i].sealed, "chunk:" + written[i].id, secrets_.sessionKey.get());
            EXPECT_EQ(Sha256Hasher::hex(plain), written[i].id);
        }
        for (std::size_t f = 0; f < files_.size(); ++f) {
            std::ifstream in(files_[f], std::ios::binary);
            const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(results[f].digest.fileSHA256Hex, Sha256Hasher::hex(data)) << f;
            // Read by the reader of a file read ahead, and left to the caller for one added.
            const bool readAhead = c.readAhead && f > 0;
            EXPECT_EQ(results[f].attributes.has_value(), readAhead) << f;
            if (readAhead && results[f].attributes)
                EXPECT_EQ(*results[f].attributes,
                          std::optional(MacOSMetadataHelper::AttributeMap{{"of", files_[f].filename().string()}}));
        }
    }
}

// Chunks go to the sealers in batches: a batch larger than the window, or one still gathering
// while the calling thread waits for a reader or for finish, must still reach the writer whole
// and in order.
TEST_F(SealingPipelineTest, BatchesOfAnySizeReachTheWriterWholeAndInOrder) {
    std::vector<std::string> expectedOrder;
    std::set<std::string> seen;
    for (const auto& file : files_)
        for (const auto& id : chunkIDsOf(file))
            if (seen.insert(id).second) expectedOrder.push_back(id);
    struct Case {
        std::size_t batchChunks, batchBytes, ahead, workers;
    };
    // The three files hold at most 271 chunks and 1.1 million bytes, so the first two cases never
    // fill a batch of 1000 chunks or 1 GiB; their batches have to be passed on before they are
    // full. The third case asks for batches of 5 while only 3 chunks may be ahead.
    for (const Case c : {Case{1000, std::size_t(1) << 30, 2, 1}, Case{1000, std::size_t(1) << 30, 192, 3},
                         Case{5, 20'000, 3, 2}, Case{1, 1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.batchChunks << "/" << c.batchBytes << " per batch, " << c.ahead
                                        << " ahead, " << c.workers << " workers");
        // Needs no lock: without writeWhereSealed the callback runs on the one writer thread, and
        // the vector is compared after finish.
        std::vector<std::string> written;
        SealingPipeline pipeline(
            chunker_, secrets_.sessionKey.get(),
            [&](const std::string& id, Bytes&& sealed) {
                EXPECT_EQ(Sha256Hasher::hex(BackupVaultCrypto::openObject(sealed, "chunk:" + id,
                                                                          secrets_.sessionKey.get())),
                          id);
                written.push_back(id);
            },
            {},
            SealingPipelineOptions{.sealWorkers = c.workers,
                                   .sealBatchChunks = c.batchChunks,
                                   .sealBatchBytes = c.batchBytes,
                                   .maxChunksAhead = c.ahead,
                                   .readers = 2,
                                   .maxFilesAhead = 1,
                                   .maxBytesAhead = 10'000});
        // With maxFilesAhead at 1, each file is collected before the next is queued, so that
        // queueFile has room to accept it.
        for (const auto& file : files_) {
            ASSERT_TRUE(pipeline.queueFile(file, extensionOf(file)));
            pipeline.collectFile();
        }
        pipeline.finish();
        EXPECT_EQ(written, expectedOrder);
    }
}

TEST_F(SealingPipelineTest, UnreadableFileFailsAloneAndThePipelineGoesOn) {
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead);
        std::vector<std::string> written;
        SealingPipeline pipeline(chunker_, secrets_.sessionKey.get(),
                                 [&](const std::string& id, Bytes&&) { written.push_back(id); });
        if (readAhead) {
            // Queueing a missing file succeeds; the error surfaces when collectFile reaches its
            // turn, and the file queued behind it must still come through.
            ASSERT_TRUE(pipeline.queueFile(dir_ / "missing", ""));
            ASSERT_TRUE(pipeline.queueFile(files_[0], "txt"));
        }
        try {
            readAhead ? pipeline.collectFile() : pipeline.addFile(dir_ / "missing");
            FAIL() << "a missing file was read";
        } catch (const BackupError& e) {
            EXPECT_EQ(e.errorCase(), BackupError::Case::ioFailed);
        }
        EXPECT_FALSE(pipeline.stopped());
        const auto result = readAhead ? pipeline.collectFile() : pipeline.addFile(files_[0]);
        pipeline.finish();
        EXPECT_EQ(written, result.chunkIDs);
    }
    SealingPipeline pipeline(chunker_, secrets_.sessionKey.get(), [](const std::string&, Bytes&&) {});
    // With nothing queued, collectFile reports a mistake by the caller instead of waiting for a
    // file.
    EXPECT_THROW(pipeline.collectFile(), std::logic_error);
}

// A file given up on must not leave chunks the run believes stored: the next file that holds
// them writes them.
TEST_F(SealingPipelineTest, AFailedStoredCheckLeavesTheChunkToBeAskedAgain) {
    // Read ahead, the failing file's unread rest is dropped and the next file is collected whole,
    // even when the failing one filled the bytes allowed ahead.
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead);
        std::vector<std::string> written;
        bool failCheck = true;
        SealingPipeline pipeline(
            chunker_, secrets_.sessionKey.get(), [&](const std::string& id, Bytes&&) { written.push_back(id); },
            [&](const std::string&) {
                // Fails the first check only and answers "not stored" from then on.
                if (std::exchange(failCheck, false)) throw BackupError::ioFailed("listing timed out");
                return false;
            },
            SealingPipelineOptions{.maxBytesAhead = 20'000});
        if (readAhead) {
            // The first file has 300,000 bytes against 20,000 allowed ahead, so it can use up the
            // room; the second comes through only if that room is given back after the failure.
            ASSERT_TRUE(pipeline.queueFile(files_[0], "txt"));
            ASSERT_TRUE(pipeline.queueFile(files_[1], "bin"));
        }
        EXPECT_THROW(readAhead ? pipeline.collectFile() : pipeline.addFile(files_[0]), BackupError);
        EXPECT_FALSE(pipeline.stopped());
        const auto again = readAhead ? pipeline.collectFile() : pipeline.addFile(files_[1]);  // the same bytes
        pipeline.finish();
        // Both files hold the same bytes. An id left marked as seen by the failed file would count
        // as reused here and be missing from written.
        EXPECT_EQ(again.newChunks, std::int64_t(again.chunkIDs.size()));
        EXPECT_EQ(again.chunkIDs, chunkIDsOf(files_[1]));
        EXPECT_EQ(written, again.chunkIDs);
    }
}

TEST_F(SealingPipelineTest, FirstWriteFailureStopsTheRunAndIsRethrown) {
    // Read ahead, the readers wait for room (a few KB allowed ahead) when the failure comes, with
    // chunks hashed by the readers or still being hashed on the sealers' threads.
    // Written where sealed, on one sealer, so that which write fails stays the same.
    struct Case {
        // Counted from 0: with 5, five writes succeed and the sixth throws.
        std::size_t failingWrite;
        bool readAhead;
        std::size_t hashedByReader = 4 << 20;
        bool whereSealed = false;
    };
    for (const Case c : {Case{0, false}, Case{5, false}, Case{0, true}, Case{5, true}, Case{0, true, 0},
                         Case{5, true, 50'000}, Case{0, false, 4 << 20, true}, Case{5, true, 50'000, true}}) {
        const std::size_t failingWrite = c.failingWrite;
        const bool readAhead = c.readAhead;
        SCOPED_TRACE(testing::Message() << failingWrite << " " << readAhead << " " << c.hashedByReader << " "
                                        << c.whereSealed);
        // A plain counter is enough, as one thread does all the writing: the writer thread, or the
        // single sealer.
        std::size_t writes = 0;
        SealingPipelineOptions options{
            .maxBytesAhead = 10'000, .hashedByReaderBytes = c.hashedByReader, .writeWhereSealed = c.whereSealed};
        if (c.whereSealed) options.sealWorkers = 1;
        SealingPipeline pipeline(
            chunker_, secrets_.sessionKey.get(),
            [&](const std::string&, Bytes&&) {
                if (writes++ == failingWrite) throw std::runtime_error("disk full");
            },
            {}, options);
        if (readAhead) {
            // All three are accepted although only 10,000 bytes may be ahead: that limit holds
            // back the readers, not the queueing.
            for (const auto& file : files_) ASSERT_TRUE(pipeline.queueFile(file, ""));
        }
        // Which call first meets the failure depends on timing. If all the files are through
        // before the failure is noticed, firstError stays empty, value_or supplies the text, and
        // finish is left to report it.
        std::optional<std::string> firstError;
        for (const auto& file : files_) {
            try {
                readAhead ? pipeline.collectFile() : pipeline.addFile(file);
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(pipeline.stopped());
                if (!firstError) firstError = e.what();
            }
        }
        // finish throws even when an earlier call has already reported the failure, and so does an
        // addFile after it.
        EXPECT_THROW(pipeline.finish(), std::runtime_error);
        EXPECT_EQ(firstError.value_or("disk full"), "disk full");
        EXPECT_EQ(writes, failingWrite + 1);  // nothing written after the failure
        EXPECT_THROW(pipeline.addFile(files_[0]), std::runtime_error);
    }
}

TEST_F(SealingPipelineTest, StopFromTheCallerEndsTheRunAsCancelled) {
    // Written where sealed, on one sealer, which the first write holds as the writer thread would.
    for (const bool whereSealed : {false, true}) {
        SCOPED_TRACE(whereSealed);
        std::stop_source caller;
        // Declared before the pipeline, so these outlive it and the threads that run the callback.
        std::mutex mutex;
        std::condition_variable changed;
        bool writerInside = false, release = false;
        std::size_t writes = 0;
        SealingPipelineOptions options{.writeWhereSealed = whereSealed};
        if (whereSealed) options.sealWorkers = 1;
        SealingPipeline pipeline(
            chunker_, secrets_.sessionKey.get(),
            [&](const std::string&, Bytes&&) {
                // The first write is held open until release is set. The wait gives up the mutex
                // meanwhile, so the test can take it to look at writerInside.
                std::unique_lock lock(mutex);
                ++writes;
                writerInside = true;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            },
            {}, options, caller.get_token());
        // This has to return while the first write is still held, because release is set further
        // down; the default window must therefore have room for the file's chunks, 123 at most.
        pipeline.addFile(files_[2]);  // many chunks: the writer holds the first
        {
            std::unique_lock lock(mutex);
            // Makes sure the first write has begun before the stop, so that the count is 1 however
            // the threads are scheduled.
            changed.wait(lock, [&] { return writerInside; });
        }
        // The stop comes before the release. The other way round, the writer could start a second
        // write before the stop arrives.
        caller.request_stop();
        {
            std::lock_guard lock(mutex);
            // Set under the mutex, so the callback cannot miss the change between testing release
            // and going to sleep.
            release = true;
            changed.notify_all();
        }
        EXPECT_TRUE(pipeline.stopped());
        EXPECT_THROW(pipeline.addFile(files_[0]), OperationCancelled);
        EXPECT_THROW(pipeline.finish(), OperationCancelled);
        EXPECT_EQ(writes, 1u);
    }
}

}  // namespace
}  // namespace vael
