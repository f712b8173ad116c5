// Running a plan from a terminal: the library's plan run (the vault run or the mirror and the
// after-run chain the desktop program also follows), with its events printed as they come.
// Nothing is printed while the engine works, except the recovery key of a vault the run creates;
// a plan whose vault's key was never shown is said before its run.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelError.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace vael::cli {
namespace {

std::string quoted(const std::string& name) { return "\"" + escapeControlCharacters(name) + "\""; }

// A stored run that left items out says so where a script or a mail from cron shows it: on
// standard error, the first warnings in full and the count of the rest.
constexpr std::size_t warningsShown = 20;

// A stored run names the first items its exclusion rules left out; the dry run lists them all.
constexpr std::size_t excludedPathsShown = 10;

void printWarnings(CLIOutput& out, const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    std::string text = fmt::format("⚠️ {} warning{}:\n", warnings.size(), warnings.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < std::min(warnings.size(), warningsShown); ++i)
        text += "  " + escapeControlCharacters(warnings[i]) + "\n";
    if (warnings.size() > warningsShown)
        text += fmt::format("  … and {} more\n", warnings.size() - warningsShown);
    out.error(text);
}

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

void print(CLIContext& context, const BackupPlan& plan, const PlanRunEvent& event) {
    CLIOutput& out = context.output;
    std::visit(
        Overloaded{
            [&](const PlanRunSkipped& skipped) { out.line("⏸ Skipped " + quoted(plan.name) + ": " + skipped.reason); },
            [&](const PlanRunEstimated& estimated) {
                const BackupDryRunEstimate& estimate = estimated.estimate;
                out.line("Dry-Run Estimate for " + quoted(plan.name) + ":");
                out.line(fmt::format("  Changed/New files : {}", estimate.changedOrNewFiles));
                out.line(fmt::format("  Unchanged cached  : {}", estimate.unchangedCachedFiles));
                out.line(fmt::format("  Excluded items    : {}", estimate.excludedItems));
                out.line("  Estimated read    : " + VaelByteFormatter::format(estimate.estimatedNewReadBytes));
                if (estimate.exclusions.empty()) return;
                out.line("Left out by exclusions (" + estimate.exclusions.totalsText() + "):");
                for (const ExcludedItem& item : estimate.exclusions.items)
                    out.line("  " + escapeControlCharacters(ExclusionReport::describe(item)));
            },
            [&](const PlanRunStepStarted& started) {
                switch (started.step) {
                case PlanRunStep::preBackupHook: out.line("Running pre-backup hook for " + quoted(plan.name) + "…"); break;
                case PlanRunStep::backup: out.line("Running backup for " + quoted(plan.name) + "…"); break;
                case PlanRunStep::mirror:
                    out.line("Running 1:1 Mirror Clone + _VaelSafetyNet for " + quoted(plan.name) + "…");
                    break;
                default: break;
                }
            },
            [&](const BackupProgressUpdate&) {},
            [&](const PlanRunRecoveryKey& key) {
                if (key.notSaved)
                    out.error("⚠️ The recovery key could not be saved in the secret store: " + *key.notSaved + "\n");
                out.line("🔑 New Vault Recovery Key (save offline): " + key.recoveryKey);
                // Printed while the run goes on: it must reach the terminal or the log even if
                // the run is killed before it ends. Printed, it has been shown.
                out.flush();
                context.store.markRecoveryKeySeen(plan.id);
            },
            [&](const PlanRunStored& stored) {
                const BackupRunHistoryRecord& record = stored.record;
                if (record.snapshotID)
                    out.line(fmt::format("✅ Snapshot {}: {} ({:.2f}s)", *record.snapshotID, record.summaryMessage,
                                         stored.durationSeconds));
                else
                    out.line(fmt::format("✅ {} ({:.2f}s)", record.summaryMessage, stored.durationSeconds));
                if (!stored.exclusions.empty())
                    out.line("Left out by exclusions (" + stored.exclusions.totalsText() + "): " +
                             escapeControlCharacters(stored.exclusions.firstPaths(excludedPathsShown)));
                printWarnings(out, stored.warnings);
            },
            [&](const PlanRunReplicated& replicated) {
                const VaultReplicationReport& report = replicated.report;
                out.line(fmt::format("☁️ 3-2-1 Offsite Sync: +{} chunks, +{} snapshots ({})", report.chunksTransferred,
                                     report.snapshotsTransferred, VaelByteFormatter::format(report.bytesTransferred)));
                warnSnapshotsNotReplicated(context, report.snapshotsSkippedUnreadable);
            },
            [&](const PlanRunVaultElsewhere& elsewhere) {
                out.error("⚠️ The vault of " + quoted(plan.name) + " is not at " + elsewhere.note.configuredPath +
                          " but at " + elsewhere.note.usedPath +
                          " in the login's home folder, where an earlier version wrote it; it is used there.\n");
            },
            [&](const PlanRunPruned& pruned) {
                const RetentionPruneResult& result = pruned.result;
                if (result.removedSnapshots > 0 || result.removedOrphanChunks > 0)
                    out.line(fmt::format("🧹 Auto-Prune: removed {} snapshots & {} chunks (reclaimed {})",
                                         result.removedSnapshots, result.removedOrphanChunks,
                                         VaelByteFormatter::format(result.reclaimedBytes)));
            },
        },
        event);
}

// The plan a run without --all runs. Other programs start this command with a plan's name (the
// suite carries out its run commands through it), so a plan the user has switched off, as every
// imported plan arrives, runs at no one's word here; without a name, the first plan switched on
// runs. A dry run, which stores nothing and runs no command, may look at a switched-off plan.
BackupPlan planToRun(CLIContext& context) {
    const std::optional<std::string> named = planArgument(context.arguments);
    const std::string plansFile = context.store.plansFileURL().string();
    if (!named || named->empty()) {
        const std::vector<BackupPlan> plans = loadPlansOrExplain(context.store);
        if (plans.empty()) throw BackupError::planNotFound("(none configured)");
        const auto on = std::find_if(plans.begin(), plans.end(), [](const BackupPlan& p) { return p.isEnabled; });
        if (on == plans.end())
            throw std::runtime_error("Every backup plan is switched off, so none runs. Switch one on with \"Enabled\" "
                                     "in its editor in VaelBackup, or set its \"isEnabled\" to true in " +
                                     plansFile + ".");
        return *on;
    }
    const BackupPlan plan = resolvePlan(named, context.store);
    if (!plan.isEnabled && !hasFlag("--dry-run", context.arguments))
        throw std::runtime_error("The plan " + quoted(plan.name) +
                                 " is switched off, so it does not run. Switch it on with \"Enabled\" in its editor "
                                 "in VaelBackup, or set its \"isEnabled\" to true in " + plansFile + ".");
    return plan;
}

// A key the desktop program's run made and nobody has seen yet (a run stopped, a run nobody
// watched): said at every run of the plan until it is seen, with where to see it.
void tellOfUnseenRecoveryKey(CLIContext& context, const BackupPlan& plan) {
    if (!context.store.isRecoveryKeyUnseen(plan.id)) return;
    context.output.error("🔑 The recovery key of the vault of " + quoted(plan.name) +
                         " has never been shown. Keep it somewhere safe: export it with "
                         "vaelbackup export-recovery-kit " + quoted(plan.name) +
                         " --to <kit.html>, or open the plan in VaelBackup and press Recovery Key.\n");
}

// A run refused its vault, or held back by a safety guard, is in the history as the desktop
// program records its own, so the user finds it there beside theirs; the error still goes to the
// caller. A failure is the caller's to report: nothing is recorded of it here.
void recordRefusalOrHold(CLIContext& context, const PlanRunner& runner, const BackupPlan& plan, Date startedAt,
                         const BackupError& error, const PlanRunOptions& options) {
    const BackupRunStatus status = PlanRunner::statusOfUnstoredRun(error);
    if (options.dryRun || (status != BackupRunStatus::refused && status != BackupRunStatus::held)) return;
    try {
        runner.recordUnstoredRun(plan, startedAt, status, localizedDescription(error), options);
    } catch (const std::exception& failure) {
        context.output.error("⚠️ The refusal could not be written to the history: " + localizedDescription(failure) +
                             "\n");
    }
}

void runOnePlan(CLIContext& context, const PlanRunner& runner, const BackupPlan& plan) {
    const PlanRunOptions options{.dryRun = hasFlag("--dry-run", context.arguments),
                                 .respectConditions = hasFlag("--respect-conditions", context.arguments)};
    tellOfUnseenRecoveryKey(context, plan);
    const Date startedAt = context.services.clock ? context.services.clock->now() : Clock::system().now();
    try {
        runner.run(plan, options, [&](const PlanRunEvent& event) { print(context, plan, event); });
    } catch (const BackupError& error) {
        recordRefusalOrHold(context, runner, plan, startedAt, error, options);
        throw;
    }
}

}  // namespace

void runRun(CLIContext& context) {
    BackupEngineServices engineServices;
    engineServices.clock = context.services.clock;
    // The snapshot command's own service, so a run and "btrfs-snapshots --create" make the same kind.
    engineServices.createLocalSnapshot = context.services.createLocalSnapshot;
    const PlanRunner runner(context.store, *context.services.repositoryOpener, std::move(engineServices));
    if (!hasFlag("--all", context.arguments)) {
        runOnePlan(context, runner, planToRun(context));
        return;
    }

    // Every plan switched on, in stored order, as run-all runs them everywhere; one plan's failure
    // is reported and the others still run.
    const std::vector<BackupPlan> stored = loadPlansOrExplain(context.store);
    if (stored.empty()) throw BackupError::planNotFound("(none configured)");
    std::vector<BackupPlan> plans;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(plans),
                 [](const BackupPlan& p) { return p.isEnabled; });
    if (plans.empty()) context.output.line("No enabled backup plans: every plan is switched off.");
    bool anyFailed = false;
    for (const BackupPlan& plan : plans) {
        try {
            runOnePlan(context, runner, plan);
        } catch (const std::exception& error) {
            context.output.error("ERROR: " + localizedDescription(error) + "\n");
            anyFailed = true;
        }
    }
    if (anyFailed) throw CLIExit{1};
}

}  // namespace vael::cli
