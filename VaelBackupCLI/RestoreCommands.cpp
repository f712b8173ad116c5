// Getting data and recovery material out of a plan's vault: a whole snapshot restored into a
// folder, and the printable recovery kit written to a file.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"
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

    const OpenedPlanVault vault = vael::openPlanVault(plan, context.store, *context.services.repositoryOpener);
    const RestoreReport report = PlanOperations::restoreSnapshot(vault, snapshotID, expandingTilde(*to), policy);
    context.output.line(fmt::format("✅ Restored {} SHA-256 verified files ({}) from {} to {}", report.filesRestored,
                                    VaelByteFormatter::format(report.bytesRestored),
                                    escapeControlCharacters(report.snapshotID),
                                    escapeControlCharacters(report.destinationPath)));
}

void runExportRecoveryKit(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    const auto to = optionValue("--to", context.arguments);
    if (!to || to->empty()) throw CLIUsageError("ERROR: Usage: vaelbackup export-recovery-kit [plan] --to <kit.html>\n");

    // The kit needs no unlocked vault; an unreachable one only leaves its details out.
    std::optional<RepositoryConfig> config;
    try {
        config = openPlanStore(plan, context.store, *context.services.repositoryOpener)->readConfig();
    } catch (const std::exception&) {
        config.reset();
    }
    const std::optional<std::string> recoveryKey = context.store.loadRecoveryKey(plan.id);
    const std::string html =
        EmergencyRecoveryKitGenerator::generateHTML(plan, config, recoveryKey, VaelLanguage::en, context.services.clock->now());

    const std::filesystem::path file = std::filesystem::absolute(expandingTilde(*to));
    EmergencyRecoveryKitGenerator::writeKitFile(file, html);
    context.output.line(fmt::format("✅ Exported Printable Emergency Recovery Kit (QR HTML) for \"{}\" -> {}",
                                    escapeControlCharacters(plan.name), escapeControlCharacters(file.string())));
}

}  // namespace vael::cli
