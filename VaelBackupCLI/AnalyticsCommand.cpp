// Where the space of a plan's vault goes: totals over every snapshot and the largest folders and
// file extensions of the newest one.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael::cli {
namespace {

constexpr std::size_t bucketLinesShown = 5;

Json bucketsJSON(const std::vector<VaultStorageBucket>& buckets) {
    Json list = Json::array();
    for (const VaultStorageBucket& bucket : buckets) {
        list.push_back({
            {"name", bucket.name},
            {"files", bucket.fileCount},
            {"logicalBytes", bucket.logicalBytes},
            {"storedBytes", bucket.storedBytes},
        });
    }
    return list;
}

void printBuckets(CLIOutput& output, const std::vector<VaultStorageBucket>& buckets) {
    const std::size_t shown = std::min(buckets.size(), bucketLinesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const VaultStorageBucket& bucket = buckets[i];
        output.line(fmt::format("    {}: {} -> {} ({} files)", escapeControlCharacters(bucket.name),
                                VaelByteFormatter::format(bucket.logicalBytes),
                                VaelByteFormatter::format(bucket.storedBytes), bucket.fileCount));
    }
}

}  // namespace

void runAnalytics(CLIContext& context) {
    VaultAnalyticsReport report;
    const OpenedPlanVault vault = openPlanVault(context, planArgument(context.arguments),
                                                [&](const SnapshotManifestFeed& feed) { report = VaultSpaceAnalyzer::analyze(feed); });

    if (context.jsonMode) {
        printJSON(context.output, Json{
                                      {"snapshots", report.totalSnapshots},
                                      {"uniqueChunks", report.totalUniqueChunks},
                                      {"totalLogicalBytes", report.totalLogicalAcrossAllSnapshots},
                                      {"physicalStoredBytes", report.totalPhysicalStoredBytes},
                                      {"overallDedupPercent", report.overallDedupRatio()},
                                      {"topFolders", bucketsJSON(report.topFolders)},
                                      {"topExtensions", bucketsJSON(report.topExtensions)},
                                  });
        return;
    }

    auto& out = context.output;
    out.line(fmt::format("Vault Storage Analytics for \"{}\":", escapeControlCharacters(vault.plan.name)));
    out.line(fmt::format("  Snapshots: {} · Unique Chunks: {} · Logical: {} · Stored: {} (Saved {:.1f}%)",
                         report.totalSnapshots, report.totalUniqueChunks,
                         VaelByteFormatter::format(report.totalLogicalAcrossAllSnapshots),
                         VaelByteFormatter::format(report.totalPhysicalStoredBytes), report.overallDedupRatio()));
    out.line("  Top Folders:");
    printBuckets(out, report.topFolders);
    out.line("  Top Extensions:");
    printBuckets(out, report.topExtensions);
}

}  // namespace vael::cli
