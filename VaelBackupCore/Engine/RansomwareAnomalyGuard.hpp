#pragma once
// The mass-deletion guard: before a run stores anything it compares the sources now with the
// previous state and looks for files with ransomware extensions, a large share of vanished files
// and text or code documents whose first bytes suddenly look random. It never throws and only
// reads the first bytes of some files.

#include "Platform/FileSystem.hpp"
#include "Platform/Mounts.hpp"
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
    std::int64_t deletedFileCount = 0;  // moved files left out
    double deletedPercent = 0;
    // Previous files whose path is gone but whose content is at a new path: renamed or moved.
    std::int64_t movedFileCount = 0;
    std::vector<std::string> suspiciousExtensionFiles;
    std::vector<std::string> highEntropySpikeFiles;  // "notes/plan.md (7.93 b/B)"
    std::vector<std::string> reasons;                // English, in rule order
    // What the user can do about a blocked run, in English; empty unless blocked.
    std::string wayForward;

    bool shouldBlockBackup() const { return riskLevel == RansomwareRiskLevel::blocked; }
    // What a held run says: the reasons, then the way forward.
    std::string blockMessage() const;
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

// A source folder that is missing at this run.
struct MissingSource {
    std::string path;    // tilde expanded
    std::string prefix;  // what the relative paths of its files start with: its root name and "/"
    platform::DriveOfPath drive;
    bool operator==(const MissingSource&) const = default;
};

// What the warning of a missing source folder adds of its drive: where nothing is mounted, if
// that is where it was; nothing when its drive is mounted.
std::string unmountedDriveNote(const platform::DriveOfPath& drive);

// What the run knows beyond the paths.
struct RunFacts {
    // Paths of previous files found again at another path with the same content.
    std::unordered_set<std::string_view> moved;
    std::vector<MissingSource> missingSources;
    // Current paths of files unchanged since the previous state; absent: none known. Such a file
    // was there, as it is, when the previous state was taken: its extension is no new sign.
    const std::unordered_set<std::string_view>* unchanged = nullptr;
};

// Lower-case extensions without the dot.
const std::unordered_set<std::string>& suspiciousExtensions();
// Whether the extension of the path's last component, in lower case, is one of them.
bool hasSuspiciousExtension(std::string_view relativePath);

// `previousFiles`: the previous state's records (only regular files count); `currentRelativePaths`:
// the relative paths found now; `modifiedFileURLs`: new or changed files, of which at most 40
// text or code documents are sampled. The deletion threshold is `maxAllowedDeletePercent`, at
// least 10. Files with ransomware extensions are listed in byte order of their paths. Samples
// are read from `fileSystem`.
//
// A file unchanged since the previous state is not listed for its extension. Moved files do not
// count as deleted. Files in a missing source folder count as deleted, but a
// block names the folder and its drive rather than a mass deletion where they are all that
// vanished. Without previous files there is nothing to protect: what would block only warns.
RansomwareGuardReport evaluate(const std::vector<BackupFileRecord>& previousFiles,
                               const std::unordered_set<std::string>& currentRelativePaths,
                               const std::vector<ModifiedFile>& modifiedFileURLs, std::int64_t maxAllowedDeletePercent,
                               platform::FileSystem& fileSystem = platform::FileSystem::real(),
                               const RunFacts& facts = {});

// The same, from the relative paths of the previous state's regular files alone.
RansomwareGuardReport evaluateByPath(std::span<const std::string_view> previousFilePaths,
                                     const std::unordered_set<std::string_view>& currentRelativePaths,
                                     std::span<const ModifiedFileView> modifiedFileURLs,
                                     std::int64_t maxAllowedDeletePercent,
                                     platform::FileSystem& fileSystem = platform::FileSystem::real(),
                                     const RunFacts& facts = {});

// Whether `deleted` of `previous` files is a share that blocks under `maxAllowedDeletePercent`.
bool vanishedShareBlocks(std::int64_t previous, std::int64_t deleted, std::int64_t maxAllowedDeletePercent);

// Bits per byte, 0 to 8; 0 for no bytes.
double shannonEntropy(std::span<const std::uint8_t> bytes);

}  // namespace RansomwareAnomalyGuard
}  // namespace vael
