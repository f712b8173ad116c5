#pragma once
// Sequential (1 MiB blocks) and random (4 KiB) throughput of a volume, measured on one temporary
// file in a caller-chosen folder with the page cache bypassed. The file is always removed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VaelDiskCore/Models/SmartAndBenchmarkModels.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

namespace vael {

class DiskBenchmarkEngine {
public:
    using ProgressHandler = std::function<void(const DiskBenchmarkProgress&)>;

    // Throws VaelProcessError::cancelled, DiskOperationError::insufficientDiskSpace, or
    // std::system_error for a folder whose volume cannot be read or a file that cannot be written.
    DiskBenchmarkResult runBenchmark(const std::filesystem::path& targetDirectory, const std::string& volumeName,
                                     int sampleSizeMB,
                                     std::shared_ptr<VaelProcessCancellation> cancellation = nullptr,
                                     ProgressHandler onProgress = nullptr) const;

    // The sample size actually used (8...4096 MiB), the number of random operations for it, the
    // progress stride of the sequential phases and the random page offsets (same for every run).
    static int effectiveSampleSize(int sampleSizeMB);
    static int randomOperationCount(int effectiveMB);
    static int progressStride(int effectiveMB);
    static std::vector<std::uint64_t> randomOffsets(int effectiveMB);
};

}  // namespace vael
