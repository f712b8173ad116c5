// Getting data and recovery material out of a plan's vault: a whole snapshot restored into a
// folder, and the printable recovery kit written to a file.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/History/EmergencyRecoveryKitGenerator.hpp"
#include "VaelBackupCore/Operations/PlanOperations.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <fmt/format.h>

namespace vael::cli {

void runRestore(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    const auto to = optionValue("--to", context.arguments);
    if (!to || to->empty()) throw CLIUsageError("ERROR: --to <destination-folder> is required.\n");
    const auto snapshotID = optionValue("--snapshot", context.arguments);
    const RestoreConflictPolicy policy = hasFlag("--overwrite", context.arguments) ? RestoreConflictPolicy::overwrite
                                         : hasFlag("--skip", context.arguments)    ? RestoreConflictPolicy::skipExisting
                                                                                   : RestoreConflictPolicy::keepBoth;

    // The manifest restored is decoded once, while the list is made.
    const OpenedPlanVault vault =
        vael::openPlanVault(plan, context.store, *context.services.repositoryOpener, snapshotID);
    if (!snapshotID) warnUnreadableSnapshots(context, vault.unreadableSnapshotIDs);
    // A user without a second copy still wants every intact file: one the vault cannot give back
    // whole is listed and the others are restored.
    RestoreEnvironment environment;
    environment.clock = context.services.clock;
    const RestoreReport report =
        PlanOperations::restore(vault, context.store,
                                {.snapshotID = snapshotID, .destination = platform::expandTilde(*to), .conflictPolicy = policy},
                                {}, {}, environment);
    context.output.line(fmt::format("{} Restored {} SHA-256 verified files ({}) from {} to {}",
                                    report.isPartial() ? "⚠️" : "✅", report.verifiedSHA256Count,
                                    VaelByteFormatter::format(report.bytesRestored),
                                    escapeControlCharacters(report.snapshotID),
                                    escapeControlCharacters(report.destinationPath)));
    // Restored, but not as the snapshot holds them: said, yet no failure.
    if (!report.bitsLeftOff.empty()) {
        std::string lines = fmt::format("NOTE: {} items were restored without some of their permission bits:\n",
                                        report.bitsLeftOff.size());
        for (const std::string& note : report.bitsLeftOff) lines += "  " + escapeControlCharacters(note) + "\n";
        context.output.error(lines);
    }
    // Every warning of a restore names an item it left out (one behind a link on disk, a link
    // without a recorded target): a script must not take the restore for complete.
    if (!report.warnings.empty()) {
        std::string lines = fmt::format("ERROR: {} items were not restored:\n", report.warnings.size());
        for (const std::string& warning : report.warnings) lines += "  " + escapeControlCharacters(warning) + "\n";
        context.output.error(lines);
    }
    if (!report.unrestoredFiles.empty()) {
        std::string lines = fmt::format("ERROR: {} files could not be restored:\n", report.unrestoredFiles.size());
        for (const UnrestoredFile& file : report.unrestoredFiles)
            lines += "  " + escapeControlCharacters(file.relativePath) + " — " + file.error.localizedDescription() + "\n";
        context.output.error(lines);
    }
    if (report.isPartial()) throw CLIExit{1};
}

void runExportRecoveryKit(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    const auto to = optionValue("--to", context.arguments);
    if (!to || to->empty()) throw CLIUsageError("ERROR: Usage: vaelbackup export-recovery-kit [plan] --to <kit.html>\n");

    // The kit needs no unlocked vault; an unreachable one leaves its details and the key out.
    std::optional<RepositoryConfig> config;
    try {
        config = openPlanStore(plan, context.store, *context.services.repositoryOpener)->readConfig();
    } catch (const std::exception&) {
        config.reset();
    }
    // Only a key that opens this vault is printed: the stored one may belong to a vault that
    // stood at the same place before.
    const std::optional<std::string> recoveryKey =
        EmergencyRecoveryKitGenerator::keyThatOpens(config, context.store.loadRecoveryKey(plan.id));
    const std::string html =
        EmergencyRecoveryKitGenerator::generateHTML(plan, config, recoveryKey, VaelLanguage::en, context.services.clock->now());

    const std::filesystem::path file = std::filesystem::absolute(platform::expandTilde(*to));
    EmergencyRecoveryKitGenerator::writeKitFile(file, html);
    // The user has the key now, in the kit.
    if (recoveryKey) context.store.markRecoveryKeySeen(plan.id);
    context.output.line(fmt::format("✅ Exported Printable Emergency Recovery Kit (QR HTML) for \"{}\" -> {}",
                                    escapeControlCharacters(plan.name), escapeControlCharacters(file.string())));
}

}  // namespace vael::cli
