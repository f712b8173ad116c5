// Where the space of a plan's vault goes: totals over every snapshot and the largest folders and
// file extensions of the newest one, named with its own totals.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael::cli {
namespace {

constexpr std::size_t bucketLinesShown = 5;

// Carries every bucket of the report in the order given; the five-line cap applies to the text
// output alone. Starting from an explicit array makes an empty bucket list come out as an empty
// array. Names go in as they are and sizes as plain byte counts, so a script need not parse
// formatted units.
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
    // The smaller of the two counts keeps the index in range: 3 buckets print 3 lines, 12 print
    // the first 5, and none print nothing under the caller's heading.
    const std::size_t shown = std::min(buckets.size(), bucketLinesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const VaultStorageBucket& bucket = buckets[i];
        // Folder and extension names come from the backed-up files and may hold control
        // characters, which would otherwise reach the terminal raw. The arrow runs from logical to
        // stored size.
        output.line(fmt::format("    {}: {} -> {} ({} files)", escapeControlCharacters(bucket.name),
                                VaelByteFormatter::format(bucket.logicalBytes),
                                VaelByteFormatter::format(bucket.storedBytes), bucket.fileCount));
    }
}

}  // namespace

void runAnalytics(CLIContext& context) {
    // Declared outside the lambda, which captures it by reference, so the analysis made from the
    // feed is still there once openPlanVault has returned. Both output forms below read this one
    // report.
    VaultAnalyticsReport report;
    const OpenedPlanVault vault = openPlanVault(context, planArgument(context.arguments),
                                                [&](const SnapshotManifestFeed& feed) { report = VaultSpaceAnalyzer::analyze(feed); });

    // An empty ID means the report has no newest snapshot; JSON then lacks the "newestSnapshot"
    // key, and the text drops its line and the heading suffix.
    const bool hasNewest = !report.newestSnapshotID.empty();
    if (context.jsonMode) {
        Json json{
            {"snapshots", report.totalSnapshots},
            {"uniqueChunks", report.totalUniqueChunks},
            {"totalLogicalBytes", report.totalLogicalAcrossAllSnapshots},
            {"physicalStoredBytes", report.totalPhysicalStoredBytes},
            {"overallDedupPercent", report.overallDedupRatio()},
            {"topFolders", bucketsJSON(report.topFolders)},
            {"topExtensions", bucketsJSON(report.topExtensions)},
        };
        // The snapshot the folders and extensions are of.
        if (hasNewest)
            json["newestSnapshot"] = {{"id", report.newestSnapshotID},
                                      {"createdAt", IsoDate::formatSeconds(report.newestSnapshotCreatedAt)},
                                      {"files", report.newestSnapshotFileCount},
                                      {"logicalBytes", report.newestSnapshotLogicalBytes}};
        printJSON(context.output, json);
        // Leaving here keeps the text lines out of the JSON output.
        return;
    }

    auto& out = context.output;
    out.line(fmt::format("Vault Storage Analytics for \"{}\":", escapeControlCharacters(vault.plan.name)));
    // The ratio is printed before the percent sign without scaling, so it has to be a percentage
    // already: 37.5 shows as "37.5%", while 0.375 would show as "0.4%".
    out.line(fmt::format("  Snapshots: {} · Unique Chunks: {} · Logical: {} · Stored: {} (Saved {:.1f}%)",
                         report.totalSnapshots, report.totalUniqueChunks,
                         VaelByteFormatter::format(report.totalLogicalAcrossAllSnapshots),
                         VaelByteFormatter::format(report.totalPhysicalStoredBytes), report.overallDedupRatio()));
    // The totals are of every snapshot; the breakdown is of the newest one alone, said so.
    const std::string of = hasNewest ? " (newest snapshot)" : "";
    if (hasNewest)
        out.line(fmt::format("  Newest snapshot {}: {} in {} files", escapeControlCharacters(report.newestSnapshotID),
                             VaelByteFormatter::format(report.newestSnapshotLogicalBytes),
                             report.newestSnapshotFileCount));
    out.line("  Top Folders" + of + ":");
    printBuckets(out, report.topFolders);
    out.line("  Top Extensions" + of + ":");
    printBuckets(out, report.topExtensions);
}

}  // namespace vael::cli
