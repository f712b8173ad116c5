/*
 * Times four phases on a single file: sequential write, sequential read, random write and random
 * read. Their order matters, because the later phases work on the blocks that the first one wrote.
 * openFile records whether the file bypasses the page cache, and dropCache uses that between
 * phases to keep reads from being served out of memory. Cancellation is polled before each block
 * or operation and leaves by exception, with the destructors of the buffers and the file doing the
 * cleanup.
 */
#include "VaelDiskCore/Benchmark/DiskBenchmarkEngine.hpp"

#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vael {
namespace {

constexpr std::size_t MiB = 1048576;
constexpr std::size_t pageSize = 4096;
// Fixed, so that the pattern and the random offsets are the same in each run and results can be
// compared.
constexpr std::uint64_t seed = 0x9E3779B97F4A7C15ULL;

// The state must not be zero: shifting and xoring zero gives zero again, and the sequence would
// never leave it.
struct Xorshift {
    std::uint64_t state = seed;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state;
    }
};

using Clock = std::chrono::steady_clock;
// Uses the steady clock, so a change of the system time during a phase cannot distort the result.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the error number as an argument because not every caller has one in errno: writeFully
// passes ENOSPC of its own choice.
[[noreturn]] void throwErrno(const char* what, int err) { throw std::system_error(err, std::generic_category(), what); }

// O_DIRECT needs buffers aligned to the device's logical block size; 4 KiB covers every device.
struct AlignedBuffer {
    explicit AlignedBuffer(std::size_t size) {
        // posix_memalign returns its error instead of setting errno. When this throws, the
        // destructor does not run, and there is nothing to free.
        if (::posix_memalign(&data, pageSize, size) != 0) throw std::bad_alloc();
        // Touching the memory here also makes the kernel supply its pages now and not during a
        // timed phase.
        std::memset(data, 0, size);
    }
    ~AlignedBuffer() { std::free(data); }
    // A copy would hold the same pointer and free it a second time.
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    std::uint8_t* bytes() { return static_cast<std::uint8_t*>(data); }
    void* data = nullptr;
};

// Owns the temporary file from the moment its name is chosen: closes and removes it on every path.
struct TemporaryFile {
    explicit TemporaryFile(std::filesystem::path p) : path(std::move(p)) {}
    ~TemporaryFile() {
        // A negative descriptor means the file was never opened. The removal takes an error code
        // because a destructor that runs during another exception must not throw.
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    std::filesystem::path path;
    int fd = -1;
    // Set by openFile and read by dropCache.
    bool direct = false;
};

// A null token means that the run cannot be cancelled.
void checkCancelled(const std::shared_ptr<VaelProcessCancellation>& token) {
    if (token && token->isCancelled()) throw VaelProcessError::cancelled();
}

// A short write is continued; a write that makes no progress reports ENOSPC rather than a
// meaningless "success" error number.
void writeFully(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            throwErrno("benchmark write", errno);
        }
        if (n == 0) throwErrno("benchmark write", ENOSPC);
        done += std::size_t(n);
    }
}

void openFile(TemporaryFile& file) {
    const int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
    file.fd = ::open(file.path.c_str(), flags | O_DIRECT, 0600);
    // Must be set before the fallback below, which also leaves a valid descriptor but goes through
    // the page cache.
    file.direct = file.fd >= 0;
    // tmpfs and some network file systems refuse O_DIRECT: buffered I/O with the cache dropped
    // between phases is the closest measurement they allow.
    if (file.fd < 0 && errno == EINVAL) file.fd = ::open(file.path.c_str(), flags, 0600);
    // Errors other than EINVAL, such as a missing permission, skip the fallback and end here.
    if (file.fd < 0) throwErrno("benchmark open", errno);
}

// Length 0 means up to the end of the file. The kernel discards clean pages on this advice but not
// dirty ones, so callers flush the file first.
void dropCache(const TemporaryFile& file) {
    if (!file.direct) ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

// A request for 1 becomes 8 and one for 10000 becomes 4096.
int DiskBenchmarkEngine::effectiveSampleSize(int sampleSizeMB) { return std::clamp(sampleSizeMB, 8, 4096); }

// The steps meet without a jump: 63 and 64 both give 256, while 511 gives 2044 and 512 gives 2048.
int DiskBenchmarkEngine::randomOperationCount(int b) {
    if (b < 64) return 256;
    if (b < 512) return 4 * b;
    return 2048;
}

// Gives about a dozen reports per phase: 100 blocks have a stride of 8. Below 12 the division
// would yield 0, and the callers use the result as a modulus.
int DiskBenchmarkEngine::progressStride(int b) { return b >= 12 ? b / 12 : 1; }

std::vector<std::uint64_t> DiskBenchmarkEngine::randomOffsets(int b) {
    Xorshift rng;
    for (std::size_t i = 0; i < MiB; ++i) rng.next();  // the pattern consumes the first 1 MiB of states
    std::vector<std::uint64_t> offsets(std::size_t(randomOperationCount(b)));
    // One MiB holds 256 pages. For 8 MiB that makes 2048 pages, so the highest offset is 2047 *
    // 4096 and its page ends exactly at the end of the file. Whole-page offsets also satisfy the
    // alignment that O_DIRECT asks for.
    const std::uint64_t pages = std::uint64_t(b) * 256;
    for (auto& o : offsets) o = (rng.next() % pages) * pageSize;
    return offsets;
}

DiskBenchmarkResult DiskBenchmarkEngine::runBenchmark(const std::filesystem::path& targetDirectory,
                                                      const std::string& volumeName, int sampleSizeMB,
                                                      std::shared_ptr<VaelProcessCancellation> cancellation,
                                                      ProgressHandler onProgress) const {
    // Both the number of 1 MiB blocks and the size in MiB, which is why b divided by seconds is
    // already a rate in MiB/s.
    const int b = effectiveSampleSize(sampleSizeMB);
    auto report = [&](double fraction, const char* en, const char* tr, double rate) {
        if (onProgress) onProgress(DiskBenchmarkProgress::make(fraction, en, tr, rate));
    };

    struct statvfs vfs {};
    if (::statvfs(targetDirectory.c_str(), &vfs) != 0) throwErrno("benchmark volume capacity", errno);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    const std::int64_t capacity = std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
    // Asks for twice the sample, so 8 MiB needs 16 MiB free. A reported capacity of 0 does not
    // count as too little and passes the check.
    const std::int64_t required = std::int64_t(b) * 2 * std::int64_t(MiB);
    if (capacity > 0 && capacity < required) throw DiskOperationError::insufficientDiskSpace(required, capacity);

    // The random identifier keeps two runs in the same folder from sharing a file.
    TemporaryFile file(targetDirectory / (".vaeldisk-bench-" + Uuid::random().string() + ".tmp"));
    const auto t0 = Clock::now();

    AlignedBuffer pattern(MiB);
    Xorshift rng;
    // Varied bytes instead of zeros, which a compressing file system could store at almost no
    // cost.
    for (std::size_t i = 0; i < MiB; ++i) pattern.bytes()[i] = std::uint8_t(rng.next() * 29);

    openFile(file);
    const int stride = progressStride(b);

    // Sequential write.
    report(0.05, "Sequential Write (1 MiB)…", "Sıralı Yazma (1 MiB)…", 0);
    auto phaseStart = Clock::now();
    for (int k = 0; k < b; ++k) {
        checkCancelled(cancellation);
        writeFully(file.fd, pattern.bytes(), MiB);
        // Reports on every stride-th block and on the last one, so the phase always ends at its
        // full share. With 8 blocks, k = 3 gives 0.05 + 0.35 * 4 / 8 = 0.225.
        if (onProgress && (k % stride == 0 || k == b - 1))
            report(0.05 + 0.35 * double(k + 1) / b, "Sequential Write (1 MiB)…", "Sıralı Yazma (1 MiB)…",
                   double(k + 1) / std::max(secondsSince(phaseStart), 0.001));
    }
    // Part of the timed phase: without the flush, buffered writes would be measured at the speed
    // of memory. It also leaves the pages clean, as dropCache needs.
    if (::fsync(file.fd) != 0) throwErrno("benchmark sync", errno);
    // The lower bound keeps the division below away from zero.
    const double writeTime = std::max(secondsSince(phaseStart), 0.0005);
    const double sequentialWrite = b / writeTime;
    dropCache(file);

    // Sequential read.
    report(0.42, "Sequential Read (1 MiB)…", "Sıralı Okuma (1 MiB)…", 0);
    ::lseek(file.fd, 0, SEEK_SET);
    AlignedBuffer readBuffer(MiB);
    phaseStart = Clock::now();
    std::uint64_t bytesRead = 0;
    for (int k = 0; k < b; ++k) {
        checkCancelled(cancellation);
        const ssize_t n = ::read(file.fd, readBuffer.data, MiB);
        if (n <= 0) break;
        // A read may return less than a full block, so the rate rests on the bytes received and
        // not on the number of blocks.
        bytesRead += std::uint64_t(n);
        if (onProgress && (k % stride == 0 || k == b - 1))
            report(0.42 + 0.33 * double(k + 1) / b, "Sequential Read (1 MiB)…", "Sıralı Okuma (1 MiB)…",
                   double(bytesRead) / MiB / std::max(secondsSince(phaseStart), 0.001));
    }
    const double readTime = std::max(secondsSince(phaseStart), 0.0005);
    const double sequentialRead = std::max(double(bytesRead) / MiB / readTime, 0.0);

    // Random 4 KiB operations, the same offsets for writing and reading.
    const auto offsets = randomOffsets(b);
    // A double, so that the rates below are not cut by integer division. For 8 MiB there are 256
    // operations, together 1 MiB; done in half a second they give 512 IOPS and 2 MiB/s.
    const double n = double(offsets.size());
    report(0.78, "Random 4 KiB Write…", "Rastgele 4 KiB Yazma…", 0);
    phaseStart = Clock::now();
    for (auto offset : offsets) {
        checkCancelled(cancellation);
        [[maybe_unused]] ssize_t ignored = ::pwrite(file.fd, pattern.data, pageSize, off_t(offset));
    }
    ::fdatasync(file.fd);
    // Taken after the flush above, so the time for the data to reach the device counts as writing.
    const double randomWriteTime = std::max(secondsSince(phaseStart), 0.0005);
    // Otherwise the reads, which use the same offsets, could find the pages just written in
    // memory.
    dropCache(file);

    report(0.9, "Random 4 KiB Read…", "Rastgele 4 KiB Okuma…", 0);
    phaseStart = Clock::now();
    for (auto offset : offsets) {
        checkCancelled(cancellation);
        [[maybe_unused]] ssize_t ignored = ::pread(file.fd, readBuffer.data, pageSize, off_t(offset));
    }
    const double randomReadTime = std::max(secondsSince(phaseStart), 0.0005);

    // Counts from before the pattern was filled, so it exceeds the sum of the four phase times.
    const double elapsed = std::max(secondsSince(t0), 0.001);
    report(1.0, "Benchmark complete", "Hız testi tamamlandı", sequentialRead);

    DiskBenchmarkResult result;
    result.id = Uuid::random();
    result.volumeName = volumeName;
    result.targetPath = targetDirectory.string();
    result.sampleSizeMB = b;
    result.sequentialWriteMBps = std::max(sequentialWrite, 0.0);
    result.sequentialReadMBps = sequentialRead;
    result.random4KWriteIOPS = n / randomWriteTime;
    result.random4KWriteMBps = std::max(n * pageSize / MiB / randomWriteTime, 0.0);
    result.random4KReadIOPS = n / randomReadTime;
    result.random4KReadMBps = std::max(n * pageSize / MiB / randomReadTime, 0.0);
    result.elapsedSeconds = elapsed;
    result.timestamp = std::chrono::system_clock::now();
    return result;
}

}  // namespace vael
