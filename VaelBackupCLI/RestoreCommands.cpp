// Getting data and recovery material out of a plan's vault: a whole snapshot restored into a
// folder, and the printable recovery kit written to a file.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/History/EmergencyRecoveryKitGenerator.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <fmt/format.h>

namespace vael::cli {

void runRestore(CLIContext& context) {
    BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    const auto to = optionValue("--to", context.arguments);
    if (!to || to->empty()) throw CLIUsageError("ERROR: --to <destination-folder> is required.\n");
    const auto snapshotID = optionValue("--snapshot", context.arguments);
    const RestoreConflictPolicy policy = hasFlag("--overwrite", context.arguments) ? RestoreConflictPolicy::overwrite
                                         : hasFlag("--skip", context.arguments)    ? RestoreConflictPolicy::skipExisting
                                                                                   : RestoreConflictPolicy::keepBoth;

    PreparedVault prepared = prepareVault(plan, context.store, *context.services.repositoryOpener);
    const UnlockedVault vault = unlockVault(*prepared.backend, prepared.passphrase);
    const std::vector<SnapshotSummary> snapshots = loadSnapshotSummaries(*prepared.backend, vault);

    // A named snapshot must exist: restoring another one in its place would hand back data from
    // a different point in time without saying so.
    std::string chosen;
    if (snapshotID) {
        chosen = snapshotWithID(snapshots, *snapshotID).id;
    } else if (!snapshots.empty()) {
        chosen = snapshots.front().id;
    } else {
        throw BackupError::snapshotNotFound("latest");
    }

    const BackupSnapshotManifest snapshot = openSnapshot(*prepared.backend, vault, chosen);
    const RestoreReport report = RestoreEngine::restore(snapshot, std::nullopt, platform::expandTilde(*to),
                                                        *prepared.backend, vault.key(), policy);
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
        const std::optional<std::string> remoteSecret =
            isRemote(plan.destination.kind) ? context.store.loadRemoteSecret(plan.id) : std::nullopt;
        config = context.services.repositoryOpener->open(plan, remoteSecret)->readConfig();
    } catch (const std::exception&) {
        config.reset();
    }
    const std::optional<std::string> recoveryKey = context.store.loadRecoveryKey(plan.id);
    const std::string html =
        EmergencyRecoveryKitGenerator::generateHTML(plan, config, recoveryKey, VaelLanguage::en, context.services.clock->now());

    const std::filesystem::path file = std::filesystem::absolute(platform::expandTilde(*to));
    EmergencyRecoveryKitGenerator::writeKitFile(file, html);
    context.output.line(fmt::format("✅ Exported Printable Emergency Recovery Kit (QR HTML) for \"{}\" -> {}",
                                    escapeControlCharacters(plan.name), escapeControlCharacters(file.string())));
}

}  // namespace vael::cli
