// Browsing a plan's vault: the snapshot list, the difference of two snapshots, the search across
// every snapshot and one file's revisions. Each reads the whole vault and writes nothing.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"
#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"
#include "VaelBackupCore/History/SavingsPercentText.hpp"
#include "VaelBackupCore/Vault/SnapshotDiffSummary.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <algorithm>

namespace vael::cli {
namespace {

constexpr std::size_t maximumDiffLines = 200;
constexpr std::size_t searchLimit = 250;

std::string_view diffTag(SnapshotDiffKind kind) {
    switch (kind) {
    case SnapshotDiffKind::added: return "A";
    case SnapshotDiffKind::modified: return "M";
    case SnapshotDiffKind::deleted: return "D";
    case SnapshotDiffKind::attributes: return "P";
    }
    return "?";
}

// The list decodes every manifest of the vault, tens of megabytes each on a large vault, one after
// another on each worker, and keeps only a few figures of each. By default every such buffer is
// mapped for itself and unmapped when freed, so the next one pays a page fault and the kernel's
// zeroing for each of its pages again; kept in the heap they are reused, which takes about a
// quarter off the listing of a large vault. The program ends after the list and returns it all.
// (Commands that keep what they decode, such as search and analytics, would only hold more
// memory for less.)
void reuseLargeBuffers() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

void runSnapshots(CLIContext& context) {
    reuseLargeBuffers();
    const OpenedPlanVault vault = openPlanVault(context, planArgument(context.arguments), false);
    const auto& snapshots = vault.snapshots;

    if (context.jsonMode) {
        warnUnreadableSnapshots(context, vault.unreadableSnapshotIDs);
        Json list = Json::array();
        for (const SnapshotSummary& s : snapshots) {
            list.push_back({
                {"id", s.id},
                {"createdAt", json::date(s.createdAt)},
                {"isPinned", s.isPinned},
                {"note", s.note},
                {"totalFileCount", s.totalFileCount},
                {"totalLogicalBytes", s.totalLogicalBytes},
                {"newlyStoredBytes", s.newlyStoredBytes},
                {"dedupSavingsPercent", s.dedupSavingsPercent},
                {"btrfsSnapshotName", s.apfsSnapshotName ? Json(*s.apfsSnapshotName) : Json(nullptr)},
            });
        }
        printJSON(context.output, list);
        return;
    }

    context.output.line(fmt::format("Snapshots for \"{}\" ({}):", escapeControlCharacters(vault.plan.name),
                                    snapshots.size()));
    for (const SnapshotSummary& s : snapshots) {
        // Saved by deduplication and compression together, as the desktop program shows it.
        std::string line = fmt::format("  {}{}  files={}  logical={}  new=+{}  saved={}", escapeControlCharacters(s.id),
                                       s.isPinned ? " [PIN]" : "", s.totalFileCount,
                                       VaelByteFormatter::format(s.totalLogicalBytes),
                                       VaelByteFormatter::format(s.newlyStoredBytes),
                                       savingsPercentText(s.dedupSavingsPercent, VaelLanguage::en));
        if (s.apfsSnapshotName) line += "  btrfs=" + escapeControlCharacters(*s.apfsSnapshotName);
        if (!s.note.empty()) line += " \"" + escapeControlCharacters(s.note) + "\"";
        context.output.line(line);
    }
    for (const std::string& id : vault.unreadableSnapshotIDs)
        context.output.line("  " + escapeControlCharacters(id) + "  UNREADABLE");
}

void runDiff(CLIContext& context) {
    const OpenedPlanVault vault = openPlanVault(context, planArgument(context.arguments));
    const auto& snapshots = vault.snapshots;

    // A named snapshot that is not in the vault is an error: comparing other snapshots than the
    // ones asked for would answer a different question without saying so.
    const auto targetID = optionValue("--target", context.arguments);
    const auto baseID = optionValue("--base", context.arguments);
    const SnapshotSummary* target = nullptr;
    if (targetID) {
        target = &snapshotWithID(snapshots, *targetID);
    } else if (!snapshots.empty()) {
        target = &snapshots.front();
    }
    if (!target) {
        context.output.line("No snapshots available to diff.");
        return;
    }

    const SnapshotSummary* base = nullptr;
    if (baseID) {
        base = &snapshotWithID(snapshots, *baseID);
    } else {
        const auto position = std::find_if(snapshots.begin(), snapshots.end(),
                                           [&](const SnapshotSummary& s) { return s.id == target->id; });
        if (position != snapshots.end() && std::next(position) != snapshots.end()) base = &*std::next(position);
    }

    const BackupSnapshotManifest targetManifest = vault.openSnapshot(target->id);
    std::optional<BackupSnapshotManifest> baseManifest;
    if (base) baseManifest = vault.openSnapshot(base->id);
    const SnapshotDiffSummary summary = SnapshotDiffSummary::compute(baseManifest ? &*baseManifest : nullptr, targetManifest);
    const std::int64_t attributes = summary.attributesCount();
    context.output.line(fmt::format("Diff {} -> {}: +{} added, ~{} modified, -{} deleted{}",
                                    base ? escapeControlCharacters(base->id) : std::string("(initial)"),
                                    escapeControlCharacters(target->id), summary.addedCount(), summary.modifiedCount(),
                                    summary.deletedCount(),
                                    attributes > 0 ? fmt::format(", {} with new permissions or times only", attributes)
                                                   : std::string()));
    const std::size_t shown = std::min(summary.items.size(), maximumDiffLines);
    for (std::size_t i = 0; i < shown; ++i) {
        const SnapshotDiffItem& item = summary.items[i];
        context.output.line(fmt::format("  [{}] {}", diffTag(item.kind), escapeControlCharacters(item.relativePath)));
    }
}

void runSearch(CLIContext& context) {
    const PlanAndOperand arguments = planAndOperand(context.arguments);
    const std::string query = arguments.operand.value_or("");
    const bool deletedOnly = hasFlag("--deleted-only", context.arguments);
    std::vector<GlobalVaultSearchHit> hits;
    const OpenedPlanVault vault = openPlanVault(context, arguments.plan, [&](const SnapshotManifestFeed& feed) {
        hits = GlobalVaultSearchEngine::search(query, feed, deletedOnly, searchLimit);
    });
    if (context.jsonMode) {
        Json list = Json::array();
        for (const GlobalVaultSearchHit& hit : hits) {
            list.push_back({
                {"relativePath", hit.relativePath},
                {"latestSnapshotID", hit.latestSnapshotID},
                {"existsInLatest", hit.existsInLatestSnapshot},
                {"revisions", hit.revisionCount},
                {"sizeBytes", hit.latestSizeBytes},
            });
        }
        printJSON(context.output, list);
        return;
    }

    context.output.line(fmt::format("Global Vault Search \"{}\" in \"{}\" ({} hits):", escapeControlCharacters(query),
                                    escapeControlCharacters(vault.plan.name), hits.size()));
    for (const GlobalVaultSearchHit& hit : hits) {
        context.output.line(fmt::format("  [{}] {}  snap={}  revs={}  size={}",
                                        hit.existsInLatestSnapshot ? "ACTIVE " : "DELETED",
                                        escapeControlCharacters(hit.relativePath),
                                        escapeControlCharacters(hit.latestSnapshotID), hit.revisionCount,
                                        VaelByteFormatter::format(hit.latestSizeBytes)));
    }
}

void runVersions(CLIContext& context) {
    const PlanAndOperand arguments = planAndOperand(context.arguments);
    if (!arguments.operand) throw CLIUsageError("ERROR: Usage: vaelbackup versions [plan] <relative-path>\n");
    const std::string& path = *arguments.operand;
    const OpenedPlanVault vault = openPlanVault(context, arguments.plan);

    const auto entries = FileVersionTimelineEngine::versions(path, vault.manifestFeed());
    context.output.line(fmt::format("Version Timeline for {} ({} distinct revisions):", escapeControlCharacters(path),
                                    entries.size()));
    for (const FileVersionEntry& entry : entries) {
        context.output.line(fmt::format("  {}  size={}  sha={}…", escapeControlCharacters(entry.snapshotID),
                                        VaelByteFormatter::format(entry.record.sizeBytes),
                                        escapeControlCharacters(entry.record.sha256.substr(0, 12))));
    }
}

}  // namespace vael::cli
