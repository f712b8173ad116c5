#include "VaelBackupCore/Engine/RansomwareAnomalyGuard.hpp"

#include "Platform/FileIO.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

namespace vael {
namespace {

constexpr std::size_t sampleBytes = 16'384;
constexpr std::size_t minimumSampleBytes = 512;
constexpr int maxSampledFiles = 40;
constexpr double spikeEntropy = 7.75;
constexpr std::int64_t minimumPreviousFiles = 10;
constexpr std::int64_t minimumThreshold = 10;

const std::unordered_set<std::string>& normallyLowEntropyExtensions() {
    static const std::unordered_set<std::string> set = {
        "txt", "md", "markdown", "json", "yaml", "yml", "xml", "csv", "tsv", "swift", "ts", "tsx", "js", "jsx", "py",
        "php", "rb", "go", "rs", "c", "h", "cpp", "java", "kt", "html", "css", "sql", "sh", "rtf", "svg",
    };
    return set;
}

// The text after the last dot of the last component, lower-cased; empty without a dot.
std::string lowerExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view ext = name.substr(dot + 1);
    return text::isValidUtf8(ext) ? text::lowercased(ext) : text::asciiLowercased(ext);
}

}  // namespace

std::string_view rawValue(RansomwareRiskLevel level) {
    switch (level) {
        case RansomwareRiskLevel::clean: return "clean";
        case RansomwareRiskLevel::warning: return "warning";
        case RansomwareRiskLevel::blocked: return "blocked";
    }
    return "clean";
}

std::optional<RansomwareRiskLevel> ransomwareRiskLevelFromRawValue(std::string_view text) {
    for (auto level : {RansomwareRiskLevel::clean, RansomwareRiskLevel::warning, RansomwareRiskLevel::blocked})
        if (rawValue(level) == text) return level;
    return std::nullopt;
}

namespace RansomwareAnomalyGuard {

const std::unordered_set<std::string>& suspiciousExtensions() {
    static const std::unordered_set<std::string> set = {
        "locked", "lockbit", "encrypted", "crypt", "crypto", "crypted", "ryuk",  "wannacry", "wncry", "wcry",
        "blackcat", "alphv", "akira",   "conti", "revil",  "sodinokibi", "maze", "dharma", "phobos", "stop",
        "djvu", "clop", "hive", "play", "royal", "medusa", "zepto", "cerber",
    };
    return set;
}

double shannonEntropy(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    std::array<std::size_t, 256> counts{};
    for (auto b : bytes) ++counts[b];
    const double total = double(bytes.size());
    double sum = 0;
    for (auto c : counts) {
        if (c == 0) continue;
        const double p = double(c) / total;
        sum -= p * std::log2(p);
    }
    return sum;
}

RansomwareGuardReport evaluate(const std::vector<BackupFileRecord>& previousFiles,
                               const std::unordered_set<std::string>& currentRelativePaths,
                               const std::vector<ModifiedFile>& modifiedFileURLs, std::int64_t maxAllowedDeletePercent,
                               platform::FileSystem& fileSystem) {
    std::vector<std::string_view> previousFilePaths;
    previousFilePaths.reserve(previousFiles.size());
    for (const auto& record : previousFiles)
        if (record.kind == BackupEntryKind::file) previousFilePaths.push_back(record.relativePath);
    const std::unordered_set<std::string_view> current(currentRelativePaths.begin(), currentRelativePaths.end());
    std::vector<ModifiedFileView> modified;
    modified.reserve(modifiedFileURLs.size());
    for (const auto& file : modifiedFileURLs) modified.push_back({file.relativePath, &file.fullURL});
    return evaluateByPath(previousFilePaths, current, modified, maxAllowedDeletePercent, fileSystem);
}

RansomwareGuardReport evaluateByPath(std::span<const std::string_view> previousFilePaths,
                               const std::unordered_set<std::string_view>& currentRelativePaths,
                               std::span<const ModifiedFileView> modifiedFileURLs, std::int64_t maxAllowedDeletePercent,
                               platform::FileSystem& fileSystem) {
    RansomwareGuardReport report;
    report.currentFileCount = std::int64_t(currentRelativePaths.size());

    for (const std::string_view path : previousFilePaths) {
        ++report.previousFileCount;
        if (!currentRelativePaths.contains(path)) ++report.deletedFileCount;
    }
    if (report.previousFileCount > 0)
        report.deletedPercent = double(report.deletedFileCount) / double(report.previousFileCount) * 100.0;

    for (const std::string_view path : currentRelativePaths)
        if (suspiciousExtensions().contains(lowerExtension(path)))
            report.suspiciousExtensionFiles.emplace_back(path);
    std::sort(report.suspiciousExtensionFiles.begin(), report.suspiciousExtensionFiles.end());

    int sampled = 0;
    for (const auto& file : modifiedFileURLs) {
        if (sampled >= maxSampledFiles) break;
        if (!normallyLowEntropyExtensions().contains(lowerExtension(file.fullURL->native()))) continue;
        // Up to `sampleBytes` from the start; never waits on a FIFO that took the file's place.
        const auto sample = platform::readFileHead(fileSystem, *file.fullURL, sampleBytes, {.nonBlocking = true});
        if (!sample || sample->size() < minimumSampleBytes) continue;
        ++sampled;
        const double entropy = shannonEntropy(*sample);
        if (entropy >= spikeEntropy)
            report.highEntropySpikeFiles.push_back(fmt::format("{} ({:.2f} b/B)", file.relativePath, entropy));
    }

    auto raise = [&](RansomwareRiskLevel level) { report.riskLevel = std::max(report.riskLevel, level); };
    if (!report.suspiciousExtensionFiles.empty()) {
        report.reasons.push_back(fmt::format("Detected {} file(s) with known ransomware extensions (e.g. {}).",
                                             report.suspiciousExtensionFiles.size(),
                                             report.suspiciousExtensionFiles.front()));
        raise(RansomwareRiskLevel::blocked);
    }
    const std::int64_t threshold = std::max(maxAllowedDeletePercent, minimumThreshold);
    if (report.previousFileCount >= minimumPreviousFiles && report.deletedPercent >= double(threshold)) {
        report.reasons.push_back(
            fmt::format("Mass deletion detected: {} of {} files ({:.0f}%) vanished since the previous snapshot.",
                        report.deletedFileCount, report.previousFileCount, report.deletedPercent));
        raise(RansomwareRiskLevel::blocked);
    }
    const std::size_t spikes = report.highEntropySpikeFiles.size();
    if (spikes >= 3) {
        report.reasons.push_back(fmt::format(
            "Sudden high-entropy encryption spike detected in {} text/code documents (e.g. {}).", spikes,
            report.highEntropySpikeFiles.front()));
        raise(RansomwareRiskLevel::blocked);
    } else if (spikes > 0) {
        report.reasons.push_back(fmt::format("Unusually high entropy observed in {} document(s): {}.", spikes,
                                             fmt::join(report.highEntropySpikeFiles, ", ")));
        raise(RansomwareRiskLevel::warning);
    }
    return report;
}

}  // namespace RansomwareAnomalyGuard
}  // namespace vael
