/*
 * Checks a disk benchmark from its sizing arithmetic up to complete runs on real folders. The plan
 * test pins sizes, operation counts, strides and offsets without running a benchmark; the run
 * tests follow the progress records, cancel midway, try a missing folder and use tmpfs. Speeds
 * depend on the machine, so they are only required to be positive. After the runs the target
 * folder is searched for scratch files.
 */
#include "VaelDiskCore/Benchmark/DiskBenchmarkEngine.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "testsupport/TestSupport.hpp"

using namespace vael;

namespace {

// Looks at direct entries only. The prefix has to match the names the benchmark gives its scratch
// files, or the check could not find them.
bool leftoverFiles(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".vaeldisk-bench-")) return true;
    return false;
}

}  // namespace

TEST(DiskBenchmarkPlan, SizesOperationCountsAndStrides) {
    struct Case { int requested, effective, operations, stride; };
    // Sizes are held to 8...4096. Operations are four per MB within 256...2048: 63 would give 252
    // and gets 256, 511 gives 2044. The stride is size / 12 rounded down, at least 1: 511 gives
    // 42, 4096 gives 341.
    const Case cases[] = {{0, 8, 256, 1},      {1, 8, 256, 1},      {8, 8, 256, 1},       {24, 24, 256, 2},
                          {63, 63, 256, 5},    {64, 64, 256, 5},    {511, 511, 2044, 42}, {512, 512, 2048, 42},
                          {10000, 4096, 2048, 341}};
    for (const auto& c : cases) {
        const int b = DiskBenchmarkEngine::effectiveSampleSize(c.requested);
        EXPECT_EQ(b, c.effective) << c.requested;
        EXPECT_EQ(DiskBenchmarkEngine::randomOperationCount(b), c.operations) << c.requested;
        EXPECT_EQ(DiskBenchmarkEngine::progressStride(b), c.stride) << c.requested;
    }
    const auto offsets = DiskBenchmarkEngine::randomOffsets(8);
    // Two calls with the same size must agree, so the offsets have to be reproducible.
    EXPECT_EQ(offsets, DiskBenchmarkEngine::randomOffsets(8));
    for (auto o : offsets) {
        // A multiple of 4096 below 8 MiB also leaves room for the whole 4 KiB block before the end
        // of the file.
        EXPECT_EQ(o % 4096, 0u);
        EXPECT_LT(o, 8u * 1048576u);
    }
}

TEST(DiskBenchmarkRun, MeasuresOnATemporaryFileAndReportsPhases) {
    test::TempDir dir("vael-bench");
    std::vector<DiskBenchmarkProgress> progress;
    const auto result = DiskBenchmarkEngine().runBenchmark(dir.path(), "Scratch", 24, nullptr,
                                                           [&](const DiskBenchmarkProgress& p) { progress.push_back(p); });
    EXPECT_EQ(result.sampleSizeMB, 24);
    EXPECT_EQ(result.volumeName, "Scratch");
    EXPECT_EQ(result.targetPath, dir.path().string());
    for (double rate : {result.sequentialWriteMBps, result.sequentialReadMBps, result.random4KWriteMBps,
                        result.random4KReadMBps, result.random4KWriteIOPS, result.random4KReadIOPS})
        EXPECT_GT(rate, 0);
    EXPECT_GE(result.elapsedSeconds, 0.001);
    EXPECT_FALSE(leftoverFiles(dir.path()));

    // 1 opening + 13 block records (blocks 0, 2, ... 22 and 23) per sequential phase, one record
    // for each random phase, and the final one.
    ASSERT_EQ(progress.size(), 1u + 13u + 1u + 13u + 1u + 1u + 1u);
    // The 31 records are: 0 opens writing, 1 to 13 are its blocks, 14 opens reading, 15 to 27 are
    // its blocks, 28 and 29 are the random phases and 30 is the final one. The ASSERT above keeps
    // these indexes in range.
    EXPECT_EQ(progress[0].phaseEN, "Sequential Write (1 MiB)…");
    // Sequential writing covers 0.05 to 0.40, so one block of 24 gives 0.05 + 0.35 / 24, about
    // 0.0646, and the last gives 0.40.
    EXPECT_DOUBLE_EQ(progress[1].fraction, 0.05 + 0.35 / 24);
    EXPECT_DOUBLE_EQ(progress[13].fraction, 0.40);
    EXPECT_EQ(progress[14].phaseTR, "Sıralı Okuma (1 MiB)…");
    EXPECT_EQ(progress[28].phaseEN, "Random 4 KiB Write…");
    EXPECT_EQ(progress[29].phaseEN, "Random 4 KiB Read…");
    EXPECT_EQ(progress.back(), DiskBenchmarkProgress::make(1.0, "Benchmark complete", "Hız testi tamamlandı",
                                                          result.sequentialReadMBps));
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].fraction, progress[i - 1].fraction);
    // Encoding, decoding and encoding again must give the same text.
    EXPECT_EQ(DiskBenchmarkResult::decode(result.encode()).encode(), result.encode());
}

TEST(DiskBenchmarkRun, CancellationAndMissingFolderLeaveNothingBehind) {
    test::TempDir dir("vael-bench");
    auto token = std::make_shared<VaelProcessCancellation>();
    int records = 0;
    try {
        DiskBenchmarkEngine().runBenchmark(dir.path(), "x", 8, token, [&](const DiskBenchmarkProgress& p) {
            // Cancel once the random read phase has begun.
            if (++records && p.phaseEN == "Random 4 KiB Read…") token->cancel();
        });
        // Reached only if the run returns normally; cancellation has to surface as a
        // VaelProcessError, since another exception type would escape the handler and fail the
        // test.
        FAIL() << "not cancelled";
    } catch (const VaelProcessError& e) {
        EXPECT_EQ(e.kind(), VaelProcessError::Kind::cancelled);
    }
    EXPECT_FALSE(leftoverFiles(dir.path()));
    EXPECT_THROW(DiskBenchmarkEngine().runBenchmark(dir / "missing", "x", 8), std::system_error);
}

TEST(DiskBenchmarkRecords, ProgressIsClamped) {
    EXPECT_EQ(DiskBenchmarkProgress::make(1.5, "a", "b", -3).fraction, 1.0);
    // NaN fails ordered comparisons, so a plain range check can let it through. It has to become 0
    // here, because a NaN left in the record would also make this equality fail.
    EXPECT_EQ(DiskBenchmarkProgress::make(std::nan(""), "a", "b", std::nan("")),
              DiskBenchmarkProgress::make(0, "a", "b", 0));
}

TEST(DiskBenchmarkRun, BufferedFallbackWhereDirectIoIsRefused) {
    // tmpfs refuses O_DIRECT; the run still measures and cleans up.
    const std::filesystem::path shm = "/dev/shm";
    // Without a writable tmpfs the test is skipped, so it does not fail on machines that lack one.
    if (!std::filesystem::is_directory(shm) || ::access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable tmpfs at /dev/shm";
    // 8 is the smallest effective size, which keeps the memory taken from tmpfs low.
    const auto result = DiskBenchmarkEngine().runBenchmark(shm, "tmpfs", 8);
    EXPECT_EQ(result.sampleSizeMB, 8);
    EXPECT_GT(result.sequentialReadMBps, 0);
    EXPECT_FALSE(leftoverFiles(shm));
}
