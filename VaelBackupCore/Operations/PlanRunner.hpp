#pragma once
// One run of a plan, as every program starts it: the vault is prepared, the pre-flight conditions
// are checked when asked, the pre-run hook runs, the plan is backed up into its vault or mirrored
// into its folder (a vault run stores afresh what the vault's known damage names, and the record
// of that damage keeps what it could not mend), and the after-run chain follows in this order: the plan's last-run facts, the
// history record, the epilogue (the post-run hook, then the webhook), then for a vault run the copy
// to the secondary destination and the retention prune. Each step is awaited in turn, except the
// epilogue when the program takes it to run beside the rest. A step that fails ends the run with
// its error, after what the steps before it stored; the epilogue never fails a run, and a recovery
// key the secret store refuses is still reported.
//
// The runner keeps no state between runs. A run blocks its thread; a program with a user interface
// runs it on a worker thread, shows the events it reports and stops it through the token.

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Maintenance/KnownVaultDamage.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruneResult.hpp"
#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace vael {

class BackupConfigStore;
class BackupError;
namespace platform {
class FileSystem;
}
class BackupPauseGate;
class RepositoryOpener;
class VaelAppLogger;

enum class PlanRunStep {
    preBackupHook,  // only when the plan has one
    backup,         // the vault run
    mirror,         // the mirror run
    lastRunFacts,
    history,
    postBackupHook,  // only when the plan has one and the run runs its epilogue itself
    webhook,         // likewise, when the plan has an address
    replication,     // vault runs that copy to a secondary destination
    autoPrune,       // vault runs that prune after backing up
};

// What a run reports, in the order it happens.
struct PlanRunSkipped {
    // Why the pre-flight conditions held the run back.
    std::string reason;
};
struct PlanRunEstimated {
    BackupDryRunEstimate estimate;
};
struct PlanRunStepStarted {
    PlanRunStep step;
};
// The recovery key of a vault the run created, kept in the secret store, marked as not yet shown
// (BackupConfigStore::markRecoveryKeyUnseen) and reported as soon as the vault exists, before the
// run stores anything in it, so it is never lost to a later error or an interrupted run; the
// program that shows it to the user marks it seen.
struct PlanRunRecoveryKey {
    std::string recoveryKey;
    // Why the secret store did not take it, in the user's language; absent when it did.
    std::optional<std::string> notSaved;
};
// The snapshot or the mirror is stored and recorded (last-run facts, history).
struct PlanRunStored {
    BackupRunHistoryRecord record;  // its snapshotID is set for a vault run
    double durationSeconds = 0;
    // Chunks the vault run's snapshot shares with earlier ones; 0 for a mirror run.
    std::int64_t reusedChunksCount = 0;
    // The mirror's own figures, for a mirror run.
    std::optional<MirrorCloneReport> mirror;
    // What the run left out or could not do, as stored with the snapshot or the mirror's report.
    std::vector<std::string> warnings{};
    // The folder the run wrote into, for a destination on this computer: the volume holding it is
    // the one the run's own lookup chose, so whatever acts on "the drive of the run" starts here.
    std::optional<std::filesystem::path> destinationRoot{};
    // What the plan's exclusion rules left out, each item with its rule; the record holds the totals.
    ExclusionReport exclusions{};
    // Chunks of the vault known to be missing or damaged that the vault run stored afresh.
    std::int64_t mendedChunks = 0;
    // The contents the vault's known damage still breaks after the run, in earlier snapshots: the
    // sources no longer hold them. Each is also one of the warnings, which it makes the run's.
    std::vector<DamagedFile> stillDamaged{};
};
// The vault was found elsewhere than the plan's destination names, and the run uses it there.
struct PlanRunVaultElsewhere {
    VaultLocationNote note;
};
struct PlanRunReplicated {
    VaultReplicationReport report;
};
struct PlanRunPruned {
    RetentionPruneResult result;
};
using PlanRunEvent = std::variant<PlanRunSkipped, PlanRunEstimated, PlanRunStepStarted, BackupProgressUpdate,
                                  PlanRunRecoveryKey, PlanRunStored, PlanRunReplicated, PlanRunPruned,
                                  PlanRunVaultElsewhere>;
// Called on the thread that runs the plan or on a worker of the run, one call at a time. Every
// event is a value, so a program can post it to another thread as it stands.
using PlanRunEventHandler = std::function<void(const PlanRunEvent& event)>;

// What follows a recorded run outside the run itself: the post-run hook (a stored run's only),
// then the completion webhook. Neither can change the run's outcome: the hook is bounded by its
// time limit, the webhook by its own, both are logged, and a stop ends the hook's whole process
// group at once while the webhook still tells its receiver about the run.
struct PlanRunEpilogue {
    BackupPlan plan;
    BackupRunHistoryRecord record;
    bool runsPostHook = false;
    std::shared_ptr<VaelAppLogger> logger;

    // Nothing to run: no hook to run and no webhook address.
    bool isEmpty() const;
    void run(std::stop_token stop = {}) const;
};

struct PlanRunOptions {
    // Estimate what the run would read, report it and stop; nothing is written.
    bool dryRun = false;
    // Skip the run when the plan's pre-flight conditions (battery, network) are not met.
    bool respectConditions = false;
    // Held by the backup, the mirror and the replication while paused; a cancelled gate ends the
    // run with BackupError::cancelled.
    BackupPauseGate* pauseGate = nullptr;
    // Free space a vault or mirror run insists on; absent is PlanRunner::minimumFreeSpaceBytes.
    std::optional<std::int64_t> minimumFreeSpaceBytes{};
    // A passphrase the user typed for this run, used in place of the stored one, so a secret
    // store that refused to keep it does not keep the run from its vault.
    std::optional<std::string> passphrase{};
    // Takes the epilogue once the run is recorded, so the program runs it without holding the run
    // or anything waiting for it; unset, the run runs it in place before it goes on.
    std::function<void(PlanRunEpilogue)> deferEpilogue{};
    // Where the hooks' outcomes and the webhook's are logged; none: nowhere.
    std::shared_ptr<VaelAppLogger> logger{};
    // The summary line of a stored run's history record, from the stored facts (the record's own
    // summary still empty); unset gives the command line's wording, which ends in what the run
    // mended and what stays damaged.
    std::function<std::string(const PlanRunStored&)> describe{};
};

class PlanRunner {
public:
    // Free space a vault or mirror run insists on, in bytes (256 MiB).
    static constexpr std::int64_t minimumFreeSpaceBytes = 268'435'456;
    static constexpr double hookTimeoutSeconds = 120;
    static constexpr std::int64_t historyLimit = 200;

    // `store` holds the plans, the history and the secrets; the opener turns a plan into its
    // vault. Both must outlive the runner. The engine's clock times the run.
    PlanRunner(BackupConfigStore& store, const RepositoryOpener& opener, BackupEngineServices engineServices = {});

    // Runs `plan` as stored when the run began. Returns the history record of a stored run, or
    // nothing for a skipped run and a dry run. A stop ends the run with OperationCancelled; what
    // was stored before stays (a snapshot is recorded whole or not at all).
    std::optional<BackupRunHistoryRecord> run(const BackupPlan& plan, const PlanRunOptions& options = {},
                                              const PlanRunEventHandler& onEvent = {}, std::stop_token stop = {}) const;

    // Records a run of `plan` that ended before it was stored (`status` failed, cancelled or held):
    // the plan's last run time and status (an edit made meanwhile elsewhere stays), a history
    // record with `message` as its summary, and the webhook, as `options` defers or logs it.
    // Returns the record.
    BackupRunHistoryRecord recordFailure(const BackupPlan& plan, Date startedAt, BackupRunStatus status,
                                         const std::string& message, const PlanRunOptions& options = {}) const;

    // Records a run of `plan` that never began because another operation held its vault, in the
    // history only: the plan's last run stays the last one that began, so a plan on a schedule
    // runs as soon as its vault is free. A refusal with the same `message` as the plan's newest
    // record adds nothing, so a plan refused at every tick of a schedule is recorded once.
    // Returns the record added.
    std::optional<BackupRunHistoryRecord> recordRefusal(const BackupPlan& plan, Date startedAt,
                                                        const std::string& message) const;

    // Records a run that ended before it stored anything, as `status` (statusOfUnstoredRun) says:
    // a refusal through recordRefusal, anything else through recordFailure. Returns the record
    // added.
    std::optional<BackupRunHistoryRecord> recordUnstoredRun(const BackupPlan& plan, Date startedAt,
                                                            BackupRunStatus status, const std::string& message,
                                                            const PlanRunOptions& options) const;

    // The status of a run that ended with `error` before it stored anything: `refused` when another
    // operation held its vault, `held` when a safety guard held it back (a mass deletion, less free
    // space than the floor on a destination that still has some), `cancelled` for a cancellation
    // and `failed` otherwise.
    static BackupRunStatus statusOfUnstoredRun(const BackupError& error);

    // The runs of `planID` going on now in other processes of this machine, as the marks each run
    // leaves in the configuration folder from its start to its end say: the process, its machine
    // and the run's start, as a vault lock record. A mark whose process has ended is left out.
    static std::vector<RepositoryLockRecord> runsElsewhere(const BackupConfigStore& store, const Uuid& planID);

private:
    BackupConfigStore& store_;
    const RepositoryOpener& opener_;
    BackupEngineServices engineServices_;
};

// The mark of a run, or of another change to a plan's vault (a prune), in progress: a file of its
// own process in the configuration folder's runs folder, there from the mark's making to its end.
// A program that watches the folder sees the change in another process where it cannot watch the
// vault itself (a server, a bucket), and reads the vault again once the mark is gone. Each process
// has a file of its own, so an operation that is refused its vault never hides the one that holds
// it. A mark that cannot be written only goes unseen.
class PlanRunMark {
public:
    PlanRunMark(BackupConfigStore& store, const Uuid& planID, const std::string& owner);
    ~PlanRunMark();
    PlanRunMark(const PlanRunMark&) = delete;
    PlanRunMark& operator=(const PlanRunMark&) = delete;

private:
    platform::FileSystem& fileSystem_;
    std::filesystem::path file_;
    std::string text_;
    bool written_ = false;
};

}  // namespace vael
