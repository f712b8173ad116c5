/*
 * Sorts the previous paths into present, moved and deleted, collects suspicious extensions and
 * high-entropy samples, and then turns these findings into reasons and a risk level. evaluate only
 * converts its arguments to views; the rules themselves are in evaluateByPath. The level can only
 * rise while the rules run, and a last step lowers a block to a warning when there were no
 * previous files. The way forward is chosen at the end because it depends on which rules fired.
 */
#include "VaelBackupCore/Engine/RansomwareAnomalyGuard.hpp"

#include "Platform/FileIO.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

namespace vael {
namespace {

constexpr std::size_t sampleBytes = 16'384;
// A sample of n bytes cannot measure more than log2(n) bits per byte, 7 for 128 bytes, so very
// short files say little about randomness.
constexpr std::size_t minimumSampleBytes = 512;
constexpr int maxSampledFiles = 40;
// Close to the maximum of 8. Plain text usually measures far lower, while encrypted data in a full
// sample comes to about 7.99.
constexpr double spikeEntropy = 7.75;
// With fewer previous files the deletion rule stays silent: one file deleted out of three would
// already be 33%.
constexpr std::int64_t minimumPreviousFiles = 10;
// Lower limits are raised to this. A limit of 0 would otherwise block even when nothing vanished,
// since 0% reaches 0.
constexpr std::int64_t minimumThreshold = 10;

// Only these types are sampled. Compressed formats such as images and archives look random in
// normal use and would raise false alarms.
const std::unordered_set<std::string>& normallyLowEntropyExtensions() {
    static const std::unordered_set<std::string> set = {
        "txt", "md", "markdown", "json", "yaml", "yml", "xml", "csv", "tsv", "swift", "ts", "tsx", "js", "jsx", "py",
        "php", "rb", "go", "rs", "c", "h", "cpp", "java", "kt", "html", "css", "sql", "sh", "rtf", "svg",
    };
    return set;
}

// The text after the last dot of the last component, lower-cased; empty without a dot.
std::string lowerExtension(std::string_view path) {
    // The dot is searched after the last slash, so "a.b/readme" has no extension.
    // "x/archive.tar.GZ" gives "gz" and ".gitignore" gives "gitignore".
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view ext = name.substr(dot + 1);
    // File names may hold bytes that are not valid UTF-8; those get only their ASCII letters
    // lowered.
    return text::isValidUtf8(ext) ? text::lowercased(ext) : text::asciiLowercased(ext);
}

// The plan editor offers deletion limits up to this share.
constexpr double highestEditableLimit = 90;

std::string missingSourceReason(const RansomwareAnomalyGuard::MissingSource& source, std::int64_t files,
                                std::int64_t previousFiles) {
    const std::string where =
        source.drive.mounted
            ? fmt::format(
                  "Source folder {} is missing, though the drive it is on is mounted at {}: it was moved, "
                  "renamed or deleted.",
                  source.path, source.drive.mountPoint.string())
            : fmt::format("Source folder {} is missing: no drive is mounted at {}.", source.path,
                          source.drive.mountPoint.string());
    return fmt::format("{} {} of the {} files of the previous snapshot were in it.", where, files, previousFiles);
}

// `files` runs parallel to `sources` and must be as long. A missing folder that held no file of
// the previous snapshot is left out of the wording, and one unmounted drive among the others is
// enough to advise mounting.
std::string missingSourceWayForward(const std::vector<RansomwareAnomalyGuard::MissingSource>& sources,
                                    const std::vector<std::int64_t>& files) {
    bool anyUnmounted = false;
    std::size_t folders = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (files[i] == 0) continue;
        ++folders;
        anyUnmounted = anyUnmounted || !sources[i].drive.mounted;
    }
    const bool one = folders == 1;
    const std::string them = one ? "it" : "them";
    return fmt::format(
        "{}, then run again; to back up without {}, remove {} from the plan's sources in the plan editor.",
        anyUnmounted ? (one ? "Mount the drive" : "Mount the drives")
                     : (one ? "Put the folder back" : "Put the folders back"),
        them, them);
}

// What lets a held run go on: a deletion limit above the share that vanished, when the editor
// offers one, else the guard off for the run.
std::string guardWayForward(std::optional<double> deletedPercent) {
    std::string change = "turn the guard off";
    // The block applies from the limit upwards, so the advice must lie above the share: 42.7% and
    // 42.0% both give 43. A share of 90% would need 91, which the editor does not offer, so only
    // turning the guard off is named. The second test of deletedPercent is needed because the
    // fallback 0 would pass the comparison.
    if (const double limit = deletedPercent ? std::floor(*deletedPercent) + 1 : 0;
        deletedPercent && limit <= highestEditableLimit)
        change = fmt::format("raise the deletion limit to {:.0f}% or more, or turn the guard off", limit);
    return "If these changes are yours, " + change + " in the plan editor, then run again.";
}

}  // namespace

std::string RansomwareGuardReport::blockMessage() const {
    std::string message = fmt::format("{}", fmt::join(reasons, " "));
    if (!wayForward.empty()) message += (message.empty() ? "" : " ") + wayForward;
    return message;
}

std::string_view rawValue(RansomwareRiskLevel level) {
    switch (level) {
        case RansomwareRiskLevel::clean: return "clean";
        case RansomwareRiskLevel::warning: return "warning";
        case RansomwareRiskLevel::blocked: return "blocked";
    }
    // Reached only by a value outside the enum.
    return "clean";
}

std::optional<RansomwareRiskLevel> ransomwareRiskLevelFromRawValue(std::string_view text) {
    // Compares with the output of rawValue, so the two directions cannot drift apart. The match is
    // exact, including case, and a new level must be added to this list to be readable.
    for (auto level : {RansomwareRiskLevel::clean, RansomwareRiskLevel::warning, RansomwareRiskLevel::blocked})
        if (rawValue(level) == text) return level;
    return std::nullopt;
}

namespace RansomwareAnomalyGuard {

// The note begins with a space so that it can be appended directly to a sentence.
std::string unmountedDriveNote(const platform::DriveOfPath& drive) {
    return drive.mounted ? std::string() : " (no drive is mounted at " + drive.mountPoint.string() + ")";
}

// Entries must be in lower case, because they are compared with an extension already lowered.
const std::unordered_set<std::string>& suspiciousExtensions() {
    static const std::unordered_set<std::string> set = {
        "locked", "lockbit", "encrypted", "crypt", "crypto", "crypted", "ryuk",  "wannacry", "wncry", "wcry",
        "blackcat", "alphv", "akira",   "conti", "revil",  "sodinokibi", "maze", "dharma", "phobos", "stop",
        "djvu", "clop", "hive", "play", "royal", "medusa", "zepto", "cerber",
    };
    return set;
}

// The whole last extension must match: "report.docx.LOCKED" is suspicious, "report.locked.docx" is
// not.
bool hasSuspiciousExtension(std::string_view relativePath) {
    return suspiciousExtensions().contains(lowerExtension(relativePath));
}

// Shannon's formula over the byte counts: two values equally often give 1 bit, all 256 equally
// often give 8.
double shannonEntropy(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    std::array<std::size_t, 256> counts{};
    for (auto b : bytes) ++counts[b];
    const double total = double(bytes.size());
    double sum = 0;
    for (auto c : counts) {
        // An absent value adds nothing and must be skipped, as log2(0) is minus infinity and 0
        // times that is not a number.
        if (c == 0) continue;
        const double p = double(c) / total;
        sum -= p * std::log2(p);
    }
    return sum;
}

RansomwareGuardReport evaluate(const std::vector<BackupFileRecord>& previousFiles,
                               const std::unordered_set<std::string>& currentRelativePaths,
                               const std::vector<ModifiedFile>& modifiedFileURLs, std::int64_t maxAllowedDeletePercent,
                               platform::FileSystem& fileSystem, const RunFacts& facts) {
    std::vector<std::string_view> previousFilePaths;
    previousFilePaths.reserve(previousFiles.size());
    // Directories and other kinds stay out, so that they do not dilute the share of deleted files.
    for (const auto& record : previousFiles)
        if (record.kind == BackupEntryKind::file) previousFilePaths.push_back(record.relativePath);
    const std::unordered_set<std::string_view> current(currentRelativePaths.begin(), currentRelativePaths.end());
    std::vector<ModifiedFileView> modified;
    modified.reserve(modifiedFileURLs.size());
    // Holds views and pointers into the arguments, which live until the call below has returned;
    // the report keeps its own strings.
    for (const auto& file : modifiedFileURLs) modified.push_back({file.relativePath, &file.fullURL});
    return evaluateByPath(previousFilePaths, current, modified, maxAllowedDeletePercent, fileSystem, facts);
}

bool vanishedShareBlocks(std::int64_t previous, std::int64_t deleted, std::int64_t maxAllowedDeletePercent) {
    // Also keeps the division below from meeting a zero.
    if (previous < minimumPreviousFiles) return false;
    // Reaching the limit is enough: at 25, 25 of 100 files block and 24 do not. At a limit of 5
    // the floor applies, so 10 of 100 are needed.
    return double(deleted) / double(previous) * 100.0 >= double(std::max(maxAllowedDeletePercent, minimumThreshold));
}

RansomwareGuardReport evaluateByPath(std::span<const std::string_view> previousFilePaths,
                                     const std::unordered_set<std::string_view>& currentRelativePaths,
                                     std::span<const ModifiedFileView> modifiedFileURLs,
                                     std::int64_t maxAllowedDeletePercent, platform::FileSystem& fileSystem,
                                     const RunFacts& facts) {
    RansomwareGuardReport report;
    report.currentFileCount = std::int64_t(currentRelativePaths.size());

    // Deleted files per missing source, by the same index as facts.missingSources.
    std::vector<std::int64_t> deletedInMissing(facts.missingSources.size());
    for (const std::string_view path : previousFilePaths) {
        ++report.previousFileCount;
        // The order matters: a path still present is neither moved nor deleted, and a moved one
        // must leave the loop before the deletions are counted.
        if (currentRelativePaths.contains(path)) continue;
        if (facts.moved.contains(path)) {
            ++report.movedFileCount;
            continue;
        }
        ++report.deletedFileCount;
        // The prefix ends in a slash, so "Photos/" does not claim the files of "Photos2/".
        for (std::size_t i = 0; i < facts.missingSources.size(); ++i)
            if (path.starts_with(facts.missingSources[i].prefix)) ++deletedInMissing[i];
    }
    if (report.previousFileCount > 0)
        report.deletedPercent = double(report.deletedFileCount) / double(report.previousFileCount) * 100.0;

    for (const std::string_view path : currentRelativePaths) {
        // Without the set of unchanged files, every current path is checked for its extension.
        const bool wasThere = facts.unchanged && facts.unchanged->contains(path);
        if (!wasThere && hasSuspiciousExtension(path)) report.suspiciousExtensionFiles.emplace_back(path);
    }
    // The set has no fixed order; sorting makes the list, and the example named in the reason, the
    // same on each run.
    std::sort(report.suspiciousExtensionFiles.begin(), report.suspiciousExtensionFiles.end());

    int sampled = 0;
    for (const auto& file : modifiedFileURLs) {
        if (sampled >= maxSampledFiles) break;
        if (!normallyLowEntropyExtensions().contains(lowerExtension(file.fullURL->native()))) continue;
        // Up to `sampleBytes` from the start; never waits on a FIFO that took the file's place.
        const auto sample = platform::readFileHead(fileSystem, *file.fullURL, sampleBytes, {.nonBlocking = true});
        if (!sample || sample->size() < minimumSampleBytes) continue;
        // Only files actually measured use up the limit; those of another type, unreadable or too
        // short do not.
        ++sampled;
        const double entropy = shannonEntropy(*sample);
        if (entropy >= spikeEntropy)
            report.highEntropySpikeFiles.push_back(fmt::format("{} ({:.2f} b/B)", file.relativePath, entropy));
    }

    // Relies on the enum being declared from clean to blocked: the larger value wins, so a later
    // warning cannot lower a block.
    auto raise = [&](RansomwareRiskLevel level) { report.riskLevel = std::max(report.riskLevel, level); };
    if (!report.suspiciousExtensionFiles.empty()) {
        report.reasons.push_back(fmt::format(
            "Detected {} with known ransomware extensions, such as {}.",
            vaelCount(std::int64_t(report.suspiciousExtensionFiles.size()), {"file", "files", ""}, VaelLanguage::en),
            report.suspiciousExtensionFiles.front()));
        raise(RansomwareRiskLevel::blocked);
    }
    // Files in missing folders count here too; they change the explanation, not whether the run is
    // held.
    const bool vanishedBlocks =
        vanishedShareBlocks(report.previousFileCount, report.deletedFileCount, maxAllowedDeletePercent);
    std::int64_t explainedByMissing = 0;
    if (vanishedBlocks) {
        for (std::size_t i = 0; i < facts.missingSources.size(); ++i) {
            if (deletedInMissing[i] == 0) continue;
            report.reasons.push_back(
                missingSourceReason(facts.missingSources[i], deletedInMissing[i], report.previousFileCount));
            explainedByMissing += deletedInMissing[i];
        }
        // Mass deletion is named only if files vanished outside the missing folders. If 60 of 100
        // files vanished, all from one missing folder, only that folder is named; if 50 were in
        // it, both reasons appear, and this one states the full 60.
        if (report.deletedFileCount > explainedByMissing)
            report.reasons.push_back(
                fmt::format("Mass deletion detected: {} of {} files ({:.0f}%) vanished since the previous snapshot.",
                            report.deletedFileCount, report.previousFileCount, report.deletedPercent));
        raise(RansomwareRiskLevel::blocked);
    }
    const std::size_t spikes = report.highEntropySpikeFiles.size();
    // One or two random-looking documents may have a harmless cause and only warn; three or more
    // block.
    if (spikes >= 3) {
        report.reasons.push_back(fmt::format(
            "Sudden high-entropy encryption spike detected in {} text/code documents, such as {}.", spikes,
            report.highEntropySpikeFiles.front()));
        raise(RansomwareRiskLevel::blocked);
    } else if (spikes > 0) {
        report.reasons.push_back(fmt::format("Unusually high entropy observed in {}: {}.",
                                             vaelCount(std::int64_t(spikes), {"document", "documents", ""},
                                                       VaelLanguage::en),
                                             fmt::join(report.highEntropySpikeFiles, ", ")));
        raise(RansomwareRiskLevel::warning);
    }

    if (report.riskLevel != RansomwareRiskLevel::blocked) return report;
    // Only extensions or entropy can have blocked here, as the deletion rule needs previous files.
    // Their reasons stay in the report.
    if (report.previousFileCount == 0) {
        // Holding the run back protects nothing: there is no earlier copy the run could spoil.
        report.riskLevel = RansomwareRiskLevel::warning;
        report.reasons.push_back("The run went on: there is no earlier copy of these files to protect yet.");
        return report;
    }
    // For a block with no suspicious extension and fewer than three spikes, the deletion rule must
    // have fired, so equal counts mean that missing folders explain every deletion.
    const bool onlyMissingSources =
        report.suspiciousExtensionFiles.empty() && spikes < 3 && explainedByMissing == report.deletedFileCount;
    report.wayForward =
        onlyMissingSources
            ? missingSourceWayForward(facts.missingSources, deletedInMissing)
            : guardWayForward(vanishedBlocks ? std::optional<double>(report.deletedPercent) : std::nullopt);
    return report;
}

}  // namespace RansomwareAnomalyGuard
}  // namespace vael
