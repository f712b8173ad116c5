#pragma once
// The mass-deletion guard: before a run stores anything it compares the sources now with the
// previous state and looks for files with ransomware extensions, a large share of vanished files
// and text or code documents whose first bytes suddenly look random. It never throws and only
// reads the first bytes of some files.

#include "Platform/FileSystem.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vael {

enum class RansomwareRiskLevel { clean, warning, blocked };

std::string_view rawValue(RansomwareRiskLevel level);
std::optional<RansomwareRiskLevel> ransomwareRiskLevelFromRawValue(std::string_view text);

struct RansomwareGuardReport {
    RansomwareRiskLevel riskLevel = RansomwareRiskLevel::clean;
    std::int64_t previousFileCount = 0;
    std::int64_t currentFileCount = 0;
    std::int64_t deletedFileCount = 0;
    double deletedPercent = 0;
    std::vector<std::string> suspiciousExtensionFiles;
    std::vector<std::string> highEntropySpikeFiles;  // "notes/plan.md (7.93 b/B)"
    std::vector<std::string> reasons;                // English, in rule order

    bool shouldBlockBackup() const { return riskLevel == RansomwareRiskLevel::blocked; }
    bool operator==(const RansomwareGuardReport&) const = default;
};

namespace RansomwareAnomalyGuard {

struct ModifiedFile {
    std::string relativePath;
    std::filesystem::path fullURL;
};
// The same, naming what the caller holds: a run's first backup lists every file it has.
struct ModifiedFileView {
    std::string_view relativePath;
    const std::filesystem::path* fullURL;
};

// Lower-case extensions without the dot.
const std::unordered_set<std::string>& suspiciousExtensions();

// `previousFiles`: the previous state's records (only regular files count); `currentRelativePaths`:
// the relative paths found now; `modifiedFileURLs`: new or changed files, of which at most 40
// text or code documents are sampled. The deletion threshold is `maxAllowedDeletePercent`, at
// least 10. Files with ransomware extensions are listed in byte order of their paths. Samples
// are read from `fileSystem`.
RansomwareGuardReport evaluate(const std::vector<BackupFileRecord>& previousFiles,
                               const std::unordered_set<std::string>& currentRelativePaths,
                               const std::vector<ModifiedFile>& modifiedFileURLs, std::int64_t maxAllowedDeletePercent,
                               platform::FileSystem& fileSystem = platform::FileSystem::real());

// The same, from the relative paths of the previous state's regular files alone.
RansomwareGuardReport evaluateByPath(std::span<const std::string_view> previousFilePaths,
                               const std::unordered_set<std::string_view>& currentRelativePaths,
                               std::span<const ModifiedFileView> modifiedFileURLs, std::int64_t maxAllowedDeletePercent,
                               platform::FileSystem& fileSystem = platform::FileSystem::real());

// Bits per byte, 0 to 8; 0 for no bytes.
double shannonEntropy(std::span<const std::uint8_t> bytes);

}  // namespace RansomwareAnomalyGuard
}  // namespace vael
