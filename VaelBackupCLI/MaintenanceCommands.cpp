// Looking after a plan's vault: pinning snapshots against pruning, the retention prune, the
// 3-2-1 copy to the secondary destination and the repair of the primary vault from that copy.
// None of them has a JSON form.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"
#include "VaelBackupCore/Operations/PlanOperations.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael::cli {
namespace {

// Each command here picks one plan from its arguments, opens the stores it needs, hands the work
// to a core class and turns the returned result into terminal lines. Pin, prune and heal open the
// primary vault with the passphrase from prepareVault and pass its key on; replicate passes two
// stores and no key. Replicate and heal call requireSecondary before opening a store, so a plan
// without a secondary destination ends there with CLIExit{1}. Other failures leave as exceptions,
// and a result is printed only after the core call has returned.
void requireSecondary(CLIContext& context, const BackupPlan& plan, std::string_view suffix) {
    if (plan.secondaryDestination) return;
    context.output.error(fmt::format("ERROR: Plan \"{}\" has no Secondary 3-2-1 Offsite Destination configured{}.\n",
                                     escapeControlCharacters(plan.name), suffix));
    throw CLIExit{1};
}

}  // namespace

// Serves both directions of pinning: the command word itself, first in the arguments, decides
// which. The argument list must therefore not be empty.
void runPin(CLIContext& context) {
    const std::string& word = context.arguments.front();
    // Anything other than "pin" counts as unpinning, so a new word routed here would unpin.
    const bool pinning = word == "pin";
    const PlanAndOperand target = planAndOperand(context.arguments);
    // Checked before the plan is resolved, so a missing snapshot id gives the usage text and no
    // store is opened.
    if (!target.operand)
        throw CLIUsageError("ERROR: Usage: vaelbackup " + word + " [plan] <snapshot-id> [--note \"Milestone\"]\n");
    const BackupPlan plan = resolvePlan(target.plan, context.store);
    const std::optional<std::string> note = optionValue("--note", context.arguments);
    const PreparedVault prepared = prepareVault(plan, context.store, *context.services.repositoryOpener);
    const OpenedVault vault = VaultAccess::openVault(*prepared.backend, prepared.passphrase);
    // Only an id the vault lists, exactly as typed: an unknown id is snapshotNotFound, never
    // another snapshot and never a path the store would resolve.
    const std::vector<std::string> listed = prepared.backend->listSnapshotIDs();
    // The whole string must match: with "abc123" listed, "abc" finds nothing and throws. This
    // happens before the mark is made, so a mistyped id leaves no mark.
    if (std::find(listed.begin(), listed.end(), *target.operand) == listed.end())
        throw BackupError::snapshotNotFound(*target.operand);
    // Marked, so the desktop program reads the changed snapshot list once the pin is written.
    const PlanRunMark mark(context.store, plan.id, "vaelbackup " + word);
    const BackupSnapshotManifest manifest =
        RetentionPruner::updateSnapshotPin(*target.operand, pinning, note, *prepared.backend, vault.key());
    // The state printed comes from the manifest the update returned, not from the word typed.
    context.output.line("✅ Snapshot " + escapeControlCharacters(manifest.id) + " is now " +
                        (manifest.isPinned ? "PINNED (GFS protected)" : "UNPINNED") + ".");
}

// Without --apply this is a dry run: apply is false, so executePrune receives true for its dry-run
// argument.
void runPrune(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    const bool apply = hasFlag("--apply", context.arguments);
    const PreparedVault prepared = prepareVault(plan, context.store, *context.services.repositoryOpener);
    const OpenedVault vault = VaultAccess::openVault(*prepared.backend, prepared.passphrase);
    // Declared outside the if so that the mark lives until the function returns; made inside it,
    // the mark would be gone before the prune began. A dry run leaves it empty.
    std::optional<PlanRunMark> mark;
    if (apply) mark.emplace(context.store, plan.id, "vaelbackup prune");
    const RetentionPruneResult result =
        RetentionPruner::executePrune(*prepared.backend, vault.key(), plan.retention, !apply, {}, {.planID = plan.id});
    warnUnreadableSnapshots(context, result.unreadableSnapshotIDs);
    context.output.line(fmt::format("{}: snapshots={} · orphanChunks={} · space={}",
                                    result.wasDryRun ? "DRY-RUN" : "APPLIED", result.removedSnapshots,
                                    result.removedOrphanChunks, VaelByteFormatter::format(result.reclaimedBytes)));
    if (result.removedUnfinishedUploads > 0)
        context.output.line(fmt::format("  Removed {} unfinished upload{} left by an interrupted run",
                                        result.removedUnfinishedUploads,
                                        result.removedUnfinishedUploads == 1 ? "" : "s"));
    // An unreadable snapshot takes precedence over the held-back count, so at most one of the two
    // explanations is printed. The hours shown are the lock's stale limit in seconds divided by
    // 3600: 7200 would print as 2.
    if (!result.unreadableSnapshotIDs.empty())
        context.output.line("  No chunks were reclaimed: an unreadable snapshot may still need any of them.");
    else if (result.heldBackChunks > 0)
        context.output.line(fmt::format("  {} chunks held back, younger than {:.0f} h", result.heldBackChunks,
                                        RepositoryLock::staleAfterSeconds / 3600));
}

void runReplicate(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    requireSecondary(context, plan, "");
    const auto source = openPlanStore(plan, context.store, *context.services.repositoryOpener);
    const auto target = openSecondaryVault(plan, plan.name, context.store, *context.services.repositoryOpener);
    // Printed once both stores are open, so a destination that fails to open is not preceded by a
    // line saying that copying has begun.
    context.output.line("Replicating 3-2-1 encrypted blocks from " + source->displayDescription() + " -> " +
                        target->displayDescription() + "…");
    const VaultReplicationReport report =
        VaultReplicator::replicate(plan.id, plan.name, *source, *target, plan.maxBandwidthMBps);
    context.output.line(fmt::format("✅ 3-2-1 Sync complete: +{} new chunks ({} already synced), +{} snapshots, {} in {:.2f}s",
                                    report.chunksTransferred, report.chunksAlreadyPresent, report.snapshotsTransferred,
                                    VaelByteFormatter::format(report.bytesTransferred), report.durationSeconds));
    warnSnapshotsNotReplicated(context, report.snapshotsSkippedUnreadable);
}

// Only the primary vault is unlocked here; the donor is handed over as an opened store, together
// with the primary's key.
void runHeal(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    requireSecondary(context, plan, " for Auto-Heal");
    const PreparedVault prepared = prepareVault(plan, context.store, *context.services.repositoryOpener);
    const auto donor = openSecondaryVault(plan, plan.name + " (3-2-1)", context.store, *context.services.repositoryOpener);
    const OpenedVault vault = VaultAccess::openVault(*prepared.backend, prepared.passphrase);
    context.output.line("Running Deep Bit-Rot Audit & Cryptographic Self-Heal for \"" +
                        escapeControlCharacters(plan.name) + "\"…");

    // The order of the stores carries their roles: the vault to mend comes first, the donor
    // second.
    const VaultSelfHealer::AuditAndHealResult result =
        PlanOperations::auditAndHeal(plan, context.store, *prepared.backend, *donor, vault.key(),
                                     *context.services.clock);

    // A clean first audit ends the command successfully, and the heal report is not looked at.
    if (result.initialAudit.isHealthy()) {
        context.output.line(fmt::format("✅ Vault is already 100% cryptographically healthy ({} chunks checked).",
                                        result.initialAudit.uniqueChunksChecked));
        return;
    }
    const VaultSelfHealReport& heal = result.healReport;
    context.output.line(fmt::format("{}: repaired {} chunks & {} snapshots ({}), unrecoverable chunks={} ({:.2f}s)",
                                    heal.isFullyRepaired() ? "✅ AUTO-HEALED" : "⚠️ PARTIAL HEAL", heal.chunksRepaired,
                                    heal.snapshotsRepaired, VaelByteFormatter::format(heal.bytesRestored),
                                    heal.unrecoverableChunkIDs.size(), heal.durationSeconds));
    // Thrown after the summary, so a partial heal still shows its counts before the command ends
    // as a failure.
    if (!heal.isFullyRepaired()) throw CLIExit{1};
}

}  // namespace vael::cli
