/*
 * Reports the version, help, protection status, plans, run history and local btrfs snapshots
 * without opening a vault. The commands draw on the run's store and on the replaceable services,
 * then print through the shared output. In status and plans the JSON branch returns early, so no
 * text line mixes with the document. Plan names, destinations, tips and snapshot paths are escaped
 * in the text form because they may hold characters that a terminal would act on.
 */
#include "VaelBackupCLI/InformationCommands.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLIUsage.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael::cli {
void runVersion(CLIContext& context) {
    context.output.line("vaelbackup " + context.services.version());
}

void runHelp(CLIContext& context) {
    // The output adds a newline of its own, so the last one of each text is cut off to avoid a
    // blank line. Both texts must be non-empty, as size() - 1 would wrap around at zero.
    context.output.line(usageText.substr(0, usageText.size() - 1));
    context.output.line(secretsHelpText.substr(0, secretsHelpText.size() - 1));
}

// Gathers all figures before choosing the output form, so JSON and text are made from the same
// readings. An unreadable plans file ends the command instead of scoring an empty list. The clock
// service must be set, as it is dereferenced without a fallback.
void runStatus(CLIContext& context) {
    const std::vector<BackupPlan> plans = loadPlansOrExplain(context.store);
    const std::vector<NVMeSmartReport> reports = context.services.readSmartReports();
    const BackupHealthSummary health =
        BackupHealthAdvisor::evaluate(plans, reports, context.services.clock->now(), context.store.loadVaultDamage());
    const auto enabled = std::count_if(plans.begin(), plans.end(), [](const BackupPlan& p) { return p.isEnabled; });
    const bool fullDiskAccess = context.services.hasFullDiskAccess();

    if (context.jsonMode) {
        Json status = {
            {"version", context.services.version()},
            {"healthScore", health.score},
            {"plansTotal", plans.size()},
            {"plansEnabled", enabled},
            {"encryptedPlans", health.encryptedPlansCount},
            {"totalLogicalBytes", health.totalLogicalBytes},
            {"totalStoredBytes", health.totalStoredBytes},
            {"dedupSavingsPercent", health.dedupSavingsPercent()},
            {"fullDiskAccess", fullDiskAccess},
            {"tips", health.advisorTipsEN},
        };
        printJSON(context.output, status);
        return;
    }

    auto& out = context.output;
    out.line(fmt::format("VaelBackup Status · Protection Score: {}/100 · Home Folder: {}", health.score,
                         fullDiskAccess ? "Readable" : "Not Readable"));
    out.line(fmt::format("Plans: {} total ({} enabled, {} AES-256 encrypted)", plans.size(), enabled,
                         health.encryptedPlansCount));
    // The percentage is rounded for reading: 41.27 prints as 41.3%, while the JSON form passes on
    // the value as computed.
    out.line(fmt::format("Logical: {} · Stored: {} · Saved: {:.1f}%", VaelByteFormatter::format(health.totalLogicalBytes),
                         VaelByteFormatter::format(health.totalStoredBytes), health.dedupSavingsPercent()));
    for (const std::string& tip : health.advisorTipsEN) out.line("  • " + escapeControlCharacters(tip));
}

namespace {

// A mirror copies files as they are, whatever its encryption flag says.
const char* storageLabel(const BackupPlan& plan) {
    if (plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet) return "MIRROR";
    return plan.encryptionEnabled ? "AES-256" : "RAW";
}

}  // namespace

void runPlans(CLIContext& context) {
    const std::vector<BackupPlan> plans = loadPlansOrExplain(context.store);
    // Comes before the check for no plans, so a script gets an empty array, not the sentence meant
    // for people.
    if (context.jsonMode) {
        Json list = Json::array();
        for (const BackupPlan& plan : plans) list.push_back(plan.toJson());
        printJSON(context.output, list);
        return;
    }
    if (plans.empty()) {
        context.output.line("No backup plans configured. Create one in VaelBackup.app or run: vaelbackup demo");
        return;
    }
    for (const BackupPlan& plan : plans) {
        const std::string lastRun = plan.lastRunAt ? IsoDate::formatSeconds(*plan.lastRunAt) : "never";
        // "ON " carries a trailing space to match the width of "OFF" and keep the names aligned.
        // The eight characters shown can be passed back as a plan argument, since plans are also
        // found by the start of their identifier.
        context.output.line(fmt::format("[{}] {} ({})", plan.isEnabled ? "ON " : "OFF", escapeControlCharacters(plan.name),
                                        plan.id.string().substr(0, 8)));
        context.output.line(fmt::format("      {} sources -> {} [{} · {} · last: {}]", plan.sourcePaths.size(),
                                        escapeControlCharacters(plan.destination.summaryText()),
                                        storageLabel(plan), rawValue(plan.compression), lastRun));
    }
}

void runExportHistory(CLIContext& context) {
    // Lowercased so that "JSON" and "json" choose the same branch; without the option the export
    // is CSV.
    const std::string format = text::lowercased(optionValue("--format", context.arguments).value_or("csv"));
    const auto to = optionValue("--to", context.arguments);
    // Checked before the history is loaded, so a usage error writes nothing.
    if (!to || to->empty()) throw CLIUsageError("ERROR: --to <output-file> is required.\n");

    const std::vector<BackupRunHistoryRecord> history = context.store.loadHistory();
    // Made absolute so the closing message names the full location: "out.csv" given in
    // /srv/reports is reported as /srv/reports/out.csv.
    const std::filesystem::path file = std::filesystem::absolute(platform::expandTilde(*to));
    if (format == "json") {
        platform::writeFileAtomically(platform::FileSystem::real(), file,
                                      BackupSystemAndExport::exportHistoryJSON(history), 0644);
    } else {
        platform::writeFileAtomically(platform::FileSystem::real(), file,
                                      BackupSystemAndExport::exportHistoryCSV(history), 0644);
    }
    context.output.line(fmt::format("✅ Exported {} history records ({}) to {}", history.size(), text::uppercased(format),
                                    file.string()));
}

// Snapshots of the btrfs subvolumes holding the plans' sources (of "/" without plans), as runs
// that ask for one make them; each listed by its path, where the user finds and deletes it.
void runBtrfsSnapshots(CLIContext& context) {
    const std::vector<std::string> folders = APFSSnapshotHelper::snapshotFolders(context.store.loadPlans());
    if (hasFlag("--create", context.arguments)) {
        const APFSSnapshotHelper::LocalSnapshotOutcome outcome = context.services.createLocalSnapshot(folders);
        // The name decides whether creation succeeded. On failure the warnings are joined to the
        // error as its explanation, and the command ends with status 1 before listing anything.
        if (!outcome.name) {
            std::string message = "ERROR: Could not create local btrfs snapshot.\n";
            for (const auto& warning : outcome.warnings) message += "  " + escapeControlCharacters(warning) + "\n";
            context.output.error(message);
            throw CLIExit{1};
        }
        for (const auto& snapshot : outcome.snapshots)
            context.output.line("✅ Created local btrfs snapshot: " + escapeControlCharacters(snapshot.string()));
        // A successful creation may still carry warnings; they go to standard error and leave the
        // status alone.
        for (const auto& warning : outcome.warnings) context.output.error("⚠️ " + escapeControlCharacters(warning) + "\n");
    }
    // Asked for after any creation, so the list is taken once the new snapshots have been made.
    const std::vector<std::string> snapshots = context.services.listLocalSnapshots(folders);
    if (context.jsonMode) {
        printJSON(context.output, Json(snapshots));
        return;
    }
    context.output.line(fmt::format("Local btrfs Snapshots ({}):", snapshots.size()));
    for (const std::string& path : snapshots) context.output.line("  • " + escapeControlCharacters(path));
}

}  // namespace vael::cli
