#pragma once
// The one controller of the desktop program. Every screen observes it and calls its operations;
// the program's triggers (the scheduler, sleep and wake, drive mounts, file changes, the tray)
// drive it too. It owns the interface state, the live progress of the one running operation and
// the operation slot that keeps a second one from starting.
//
// Threads: everything here is called and changed on the GUI thread, the thread of the main
// executor. Library work runs on worker threads of the view model's own task group, capturing
// only the services and values it needs, and its results are posted back to the main executor.
// An operation that a caller would otherwise wait on takes a completion instead, called on
// the GUI thread once the operation has ended.
//
// The operation slot: an operation that must not overlap another (a backup run, the demo vault)
// takes the slot when it begins and gives it back when it has ended with all its follow-ups. The
// slot holds the operation's stop source and pause gate, so the stop control ends whatever runs,
// whichever trigger started it; and a token, carried by every progress record the operation
// sends, so records that arrive late or belong to another operation are dropped.

#include "VaelBackupApp/Studio/BackupStudioServices.hpp"
#include "VaelBackupApp/Studio/BackupStudioTab.hpp"
#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupApp/Studio/StudioOperation.hpp"
#include "VaelBackupApp/Studio/TimeTravelState.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"
#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"
#include "VaelBackupCore/History/SnapshotSummary.hpp"
#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelBackupCore/Maintenance/KnownVaultDamage.hpp"
#include "VaelBackupCore/Maintenance/RestoreDrillReport.hpp"
#include "VaelBackupCore/Maintenance/RetentionPrunePlan.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruneResult.hpp"
#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"
#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"
#include "VaelBackupCore/Mirror/MirrorSafetyNet.hpp"
#include "VaelBackupCore/Operations/PlanOperations.hpp"
#include "VaelBackupCore/Restore/RestoreConflictPolicy.hpp"
#include "VaelBackupCore/Restore/RestoreReport.hpp"
#include "VaelBackupCore/Plans/BackupAppSettings.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"
#include "VaelBackupCore/Restore/RestoreConflictPolicy.hpp"
#include "VaelBackupCore/Restore/RestoreReport.hpp"
#include "VaelBackupCore/Restore/SnapshotFilePreview.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/SnapshotDiffSummary.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveActivityTile.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

class BackupPauseGate;
class StudioFileWatch;
class BackupRepositoryBackend;
class BackupVaultSessionKey;
class BackupStudioViewModel;
struct PlanRunEpilogue;
class BackupURLCommand;
struct VaelSuiteCommandEnvelope;
class TaskGroup;
class VaelAppLogger;
class VaelMainExecutor;
enum class VaelLogLevel;

// Hands a task from a worker to the GUI thread, where it runs on the view model unless the view
// model is gone by then. Workers hold it instead of the view model, which they never touch.
struct StudioMainHop {
    std::shared_ptr<VaelMainExecutor> executor;
    std::weak_ptr<int> life;
    BackupStudioViewModel* viewModel = nullptr;

    void operator()(std::function<void(BackupStudioViewModel&)> task) const;
};

// A plan's vault held by another process (the command-line program's run, another user's studio).
struct VaultHeldElsewhere {
    std::int32_t pid = 0;
    std::string host;
    // The process's command name, when it runs on this machine.
    std::string program;
    bool operator==(const VaultHeldElsewhere&) const = default;
};

// A secret a plan needs that the secret store does not hold.
enum class PlanMissingSecret { vaultPassphrase, remoteSecret, secondaryRemoteSecret };

// What the studio knows of a plan beyond its record, for the rows and the page that show it.
struct PlanRunStored;

struct PlanCircumstances {
    std::optional<VaultHeldElsewhere> heldElsewhere;
    std::vector<PlanMissingSecret> missingSecrets;
    std::optional<VaultLocationNote> locationNote;
    bool operator==(const PlanCircumstances&) const = default;
};

// A plans file that exists and cannot be read: shown as such, never as no plans.
struct DamagedPlansFile {
    std::filesystem::path file;
    // Where its bytes are kept; empty when no copy could be written.
    std::filesystem::path copy;
    std::string problem;
    // The plans it still holds.
    std::vector<BackupPlan> readablePlans;
    bool operator==(const DamagedPlansFile&) const = default;
};

// What the version-history sheet shows: the revisions of one file of one plan, newest first.
struct VersionHistorySheetPayload {
    // The plan's id, ":" and the path.
    std::string id;
    std::string relativePath;
    BackupPlan plan;
    std::vector<FileVersionEntry> versions;
};

class BackupStudioViewModel : public StudioObservable {
public:
    using Completion = std::function<void()>;

    // A drive-triggered plan runs again at the earliest this long after its last start.
    static constexpr std::chrono::seconds driveMountDebounce{600};
    static constexpr std::chrono::milliseconds toastDuration{4500};
    // The first retry of a vault lock left behind, and the longest wait between two.
    static constexpr std::chrono::milliseconds lockRetryFirstDelay{2000};
    static constexpr std::chrono::milliseconds lockRetryLongestDelay{15000};
    static constexpr std::int64_t historyLimit = 200;
    // An operation that has sent no progress record for this long is taken to be waiting: its
    // rates fall to 0, and where it waits on a server the banner names it and the time it gives it.
    static constexpr std::chrono::seconds stallAfter{10};

    // Loads settings, plans and history; scans nothing.
    explicit BackupStudioViewModel(BackupStudioServices services = {});
    // Stops the running operation and waits until the worker threads have run every queued task;
    // what those tasks post back is dropped. Post-run hooks still running are stopped; webhooks
    // still due are sent, each within its time limit.
    ~BackupStudioViewModel();

    BackupConfigStore& store() const { return *services_.store; }
    const std::shared_ptr<VaelAppLogger>& logger() const { return services_.logger; }
    // The modal panels, for the sheets that choose files themselves; null without any.
    const std::shared_ptr<StudioDialogs>& dialogs() const { return services_.dialogs; }
    LiveBackupProgressState& liveProgress() { return liveProgress_; }
    const LiveBackupProgressState& liveProgress() const { return liveProgress_; }

    // Published state.
    VaelLanguage language() const { return language_; }
    void setLanguage(VaelLanguage language);
    BackupStudioTab activeTab() const { return activeTab_; }
    void setActiveTab(BackupStudioTab tab);
    const std::vector<BackupPlan>& plans() const { return plans_; }
    const std::optional<Uuid>& selectedPlanID() const { return selectedPlanID_; }
    const std::vector<BackupRunHistoryRecord>& history() const { return history_; }
    const BackupAppSettings& settings() const { return settings_; }
    bool hasFullDiskAccess() const { return hasFullDiskAccess_; }
    // Newest first.
    const std::vector<SnapshotSummary>& snapshots() const { return snapshots_; }
    const std::optional<std::string>& selectedSnapshotID() const { return selectedSnapshotID_; }
    const std::optional<std::string>& diffBaseSnapshotID() const { return diffBaseSnapshotID_; }
    // The time-travel screen's choice of base; recomputes the diff.
    void setDiffBaseSnapshotID(std::optional<std::string> snapshotID);
    const std::optional<SnapshotDiffSummary>& currentSnapshotDiff() const { return currentSnapshotDiff_; }
    bool isLoadingSnapshots() const { return isLoadingSnapshots_; }
    const std::optional<std::string>& snapshotLoadError() const { return snapshotLoadError_; }
    // A mirror plan keeps no snapshots; its safety net is read with them instead: the run
    // folders, newest first, of the selected plan's destination (empty for other plans).
    const std::vector<MirrorSafetyNetRun>& safetyNetRuns() const { return safetyNetRuns_; }
    // The selected mirror plan's destination folder, once found.
    const std::optional<std::string>& safetyNetDestination() const { return safetyNetDestination_; }
    // Copies versions of run `runID` (`ids` as MirrorSafetyNetFile::id(), empty for the whole run)
    // back to the plan's sources, or into a folder the user chooses, then reads the safety net
    // again. A file already there is handled by `policy`.
    void restoreFromSafetyNet(const BackupPlan& plan, const std::string& runID, std::vector<std::string> ids,
                              RestoreConflictPolicy policy, bool chooseFolder, Completion done = {});
    // Shows the safety net (or one run folder of it) in the file manager.
    void revealSafetyNet(const std::optional<std::string>& runID = std::nullopt);
    const std::vector<PhysicalDiskInfo>& physicalDisks() const { return physicalDisks_; }
    const std::vector<NVMeSmartReport>& smartReports() const { return smartReports_; }
    bool isScanningDrives() const { return runningDriveScans_ > 0; }
    // Whether the program the drives tab offers to open local snapshots in was there at the last
    // drive scan; it is offered only then.
    bool snapshotSiblingAvailable() const { return snapshotSiblingAvailable_; }
    const std::vector<std::string>& apfsLocalSnapshots() const { return apfsLocalSnapshots_; }
    // What the last drive scan found about local snapshots of "/"; taken as possible until then.
    const APFSSnapshotHelper::LocalSnapshotSupport& localSnapshotSupport() const { return localSnapshotSupport_; }
    const std::optional<BackupPlan>& editingPlan() const { return editingPlan_; }
    const std::string& editingPlanPassphrase() const { return editingPlanPassphrase_; }
    const std::string& editingPlanRemoteSecret() const { return editingPlanRemoteSecret_; }
    const std::string& editingPlanSecondarySecret() const { return editingPlanSecondarySecret_; }
    bool isPresentingPlanEditor() const { return isPresentingPlanEditor_; }
    // The sheet's own dismissal: closes the editor and forgets the plan being edited.
    void dismissPlanEditor();
    bool isPresentingAdoptVault() const { return isPresentingAdoptVault_; }
    void setPresentingAdoptVault(bool presenting);
    const std::optional<BackupPlan>& rekeyTargetPlan() const { return rekeyTargetPlan_; }
    void setRekeyTargetPlan(std::optional<BackupPlan> plan);
    const std::optional<std::string>& newlyCreatedRecoveryKey() const { return newlyCreatedRecoveryKey_; }
    // The plan whose key the dialog shows.
    const std::string& newlyCreatedRecoveryKeyPlanName() const { return newlyCreatedRecoveryKeyPlanName_; }
    // The user closed the recovery-key dialog: its key has been seen, and is shown nowhere any more.
    void clearNewlyCreatedRecoveryKey();
    // Whether the plan's vault has a recovery key the user has not been shown yet, however the
    // run that made the vault ended and whichever program ran it. A key made by a run nobody asked
    // for, or asked for while the window is hidden, does not open the dialog over whatever is on
    // screen, nor one whose run was stopped with the program: it waits on the plan's page
    // (revealRecoveryKey shows it), and a notification says so when the run ends.
    bool hasUnseenRecoveryKey(const Uuid& planID) const {
        return unseenRecoveryKeyPlans_.contains(planID) || unseenRecoveryKeys_.contains(planID);
    }
    // The toasts shown, oldest first: each stays its own time, none replaces another.
    struct Toast {
        std::uint64_t id = 0;
        std::string message;
        bool isError = false;
        // A run that did not happen or was held back: neither a success nor a failure.
        bool isWarning = false;
        bool operator==(const Toast&) const = default;
    };
    const std::vector<Toast>& toasts() const { return toasts_; }
    // The newest toast's message and kind; none while no toast is shown.
    std::optional<std::string> toastMessage() const;
    bool toastIsError() const { return !toasts_.empty() && toasts_.back().isError; }
    bool toastIsWarning() const { return !toasts_.empty() && toasts_.back().isWarning; }

    // Derived, evaluated on every read.
    // The plan with the selected id, else the first plan; null without plans.
    const BackupPlan* selectedPlan() const;
    // The snapshot with the selected id, else the newest; null without snapshots.
    const SnapshotSummary* selectedSnapshot() const;
    BackupHealthSummary healthSummary() const;
    // Volumes of every disk that is neither internal, a disk image nor the boot volume's.
    std::vector<DiskVolumeInfo> externalVolumes() const;

    // Set by the program at launch.
    std::function<void(bool hidden)> onHideDockIconChanged;
    std::function<void()> onOpenStudioRequested;
    // After every change of the plan list a user made in the studio (save, delete, import).
    std::function<void(const std::vector<BackupPlan>&)> onPlansUpdated;
    // Whether the open plan editor holds edits not saved yet; set by the screen that shows it.
    std::function<bool()> planEditorHasUnsavedChanges;

    // State and construction.
    // The first drive scan, the selected plan's snapshots and the idle suite tile.
    void initialLoad(Completion done = {});
    // A success is shown for toastDuration; a failure stays until dismissed, so it can be read
    // and acted on. A newer toast goes above those shown, so none is lost before it is read; the
    // same message again moves up and starts its period anew. At most maximumToasts are shown: past
    // them the oldest success goes first, then the oldest failure.
    static constexpr std::size_t maximumToasts = 3;
    void showToast(const std::string& message, bool isError);
    // Stays until dismissed, as a failure does.
    void showWarningToast(const std::string& message);
    // One toast, by its id; the other, every toast.
    void dismissToast(std::uint64_t id);
    void dismissToast();
    // The only way to change the settings: written to the store, the Dock and login-start
    // consequences applied.
    void updateSettings(const std::function<void(BackupAppSettings&)>& change);

    // Plan editing, selection and snapshot loading.
    void beginCreatingNewPlan(const std::optional<std::string>& prefillSourcePath,
                              const std::optional<DiskVolumeInfo>& prefillExternalVolume);
    void beginEditingPlan(const BackupPlan& plan);
    void saveEditedPlan(BackupPlan plan, const std::string& passphrase, const std::string& remoteSecret,
                        const std::string& secondarySecret);
    void deletePlan(BackupPlan plan);
    // "Remove Plan": the plan's secrets go with it, so the user confirms first; any other answer
    // keeps the plan and its secrets.
    void confirmAndDeletePlan(const BackupPlan& plan);
    // Shows the key recorded for the plan's SFTP server beside the one it showed in its place, and
    // on the user's word trusts the new one (the server is asked for it again first).
    void offerToTrustHostKey(const BackupPlan& plan, const BackupError::HostKeyChange& change, Completion done = {});
    // The plan's recovery key, once the user has typed a passphrase that opens the plan's vault
    // (the stored one, or one the vault itself takes); the demo vault's without asking.
    void revealRecoveryKey(const BackupPlan& plan, Completion done = {});
    void selectPlan(const BackupPlan& plan);
    // The first plan whose id or name equals the text, ignoring case; false (selection kept)
    // when none does.
    bool selectPlan(const std::string& matching);
    void selectSnapshot(const std::string& snapshotID);
    void recomputeCurrentDiff();
    // Only the newest load for the plan still selected is applied.
    void loadSnapshotsForPlan(const BackupPlan& plan, Completion done = {});

    // Drives, demo vault and eject.
    void refreshDrivesOnly(Completion done = {});
    // The user's Rescan: the scan, then a toast of what it found.
    void rescanDrives(Completion done = {});
    void refreshDrivesAndSnapshots(Completion done = {});
    void createDemoVault();
    void ejectExternalVolume(const DiskVolumeInfo& volume);

    // Other programs beside the studio (BackupStudioViewModelShared.cpp). The command-line program
    // rewrites the plans and the history and takes a vault's lock for its runs; an editor may
    // repair the plans file. Once following them, the studio reloads the plans and the history
    // whenever their files change and knows which plans' vaults another live process holds. The
    // program starts it at launch.
    void followOtherPrograms();
    // Reads the plans, the history and the vaults' known damage again and publishes what changed.
    void reloadFromStore();
    const PlanCircumstances& planCircumstances(const Uuid& planID) const;
    // What an audit, a fire drill or a restore found missing or damaged in the plan's vault that
    // no run has mended yet; none when nothing is known.
    std::optional<KnownVaultDamage> knownDamage(const Uuid& planID) const;
    // What a plan's row says in place of its last run, if anything, in its colour: a run in
    // another process, the damage known in its vault (red), missing secrets or where its vault
    // was found.
    std::optional<PlanLastRunLine> planCircumstanceLine(const Uuid& planID) const;
    // A plan's name as every list, toast and notification shows it: its hidden characters written
    // out and cut to a sane length (shownName), and "⚠" after it when it looks like the name of
    // another plan here; the note names that plan.
    std::string planNameAsShown(const BackupPlan& plan) const;
    std::optional<std::string> planLookAlikeNote(const BackupPlan& plan) const;
    // Set while the plans file exists and cannot be read.
    const std::optional<DamagedPlansFile>& damagedPlansFile() const { return damagedPlansFile_; }
    // The plans the damaged file still holds, added to the plan list (those whose id is taken
    // are left out); the damaged file's copy stays.
    void importReadableDamagedPlans();
    // Opens the damaged plans file in the user's editor; a repaired file is read again on save.
    void openDamagedPlansFileForRepair();
    // Asks what to do about the damaged plans file: import, repair or later.
    void askAboutDamagedPlansFile();

    // Automatic triggers.
    void checkScheduledDuePlans(Completion done = {});
    void runContinuousBackupIfAllowed(const Uuid& planID, Completion done = {});
    void handleExternalDriveMounted(Completion done = {});
    void runAllEnabledPlans();

    // Backup runs.
    void runBackup(const BackupPlan& plan);

    // Dry run, restore, verification and prune. Restore, verification and prune hold the
    // operation slot, so the stop control ends them; each refuses while the slot is taken.
    // The reports of a plan's vault are those of the selected plan only: none while another
    // plan is selected, whichever way the selection changed and whenever the report arrived.
    const std::optional<BackupDryRunEstimate>& lastDryRunEstimate() const {
        return shownForSelectedPlan(lastDryRunEstimate_);
    }
    const std::optional<RestoreReport>& lastRestoreReport() const { return lastRestoreReport_; }
    const std::optional<IntegrityVerifyReport>& lastVerifyReport() const {
        return shownForSelectedPlan(lastVerifyReport_);
    }
    // A preview's figures, while they still describe what a prune would do: of the selected plan's
    // vault as it was previewed, under the retention the plan has now. A prune that deleted, a
    // changed policy and a run that stored since each leave none.
    const std::optional<RetentionPrunePlan>& lastPrunePlan() const;
    const std::optional<RetentionPruneResult>& lastPruneResult() const {
        return shownForSelectedPlan(lastPruneResult_);
    }
    void runDryRunEstimate(const BackupPlan& plan, Completion done = {});
    // Asks for a folder, restores the snapshot (or the chosen paths of it) into it and shows it.
    void restoreSnapshot(const std::string& snapshotID, const BackupPlan& plan,
                         const std::optional<std::vector<std::string>>& selectedRelativePaths,
                         RestoreConflictPolicy conflictPolicy, Completion done = {});
    void runIntegrityVerification(const BackupPlan& plan, bool deep, Completion done = {});
    // Pruning for real asks first, naming the snapshots the retention policy deletes now; a
    // preview does not ask.
    void previewOrRunPrune(const BackupPlan& plan, bool dryRun, Completion done = {});

    // Plans in and out, vault adoption and key change.
    void importPlansFromJSON();
    void exportPlansToJSON();
    // `done` gets the library's error, or null once the plan list and the secret store are
    // up to date. A recovery key comes with the new passphrase the plan opens the vault with
    // afterwards; without one the adoption is refused before anything is opened.
    using ErrorCompletion = std::function<void(std::exception_ptr error)>;
    void adoptExistingVault(const std::string& planName, const BackupDestinationConfig& destination,
                            const std::string& passphrase, const std::string& recoveryKey,
                            const std::string& newPassphrase, const std::string& remoteSecret, ErrorCompletion done);
    void rotateOrResetPassphrase(const BackupPlan& plan, const std::optional<std::string>& currentPassphrase,
                                 const std::optional<std::string>& recoveryKey, const std::string& newPassphrase,
                                 ErrorCompletion done);

    // URL and suite commands, and this program's live tile for the suite.
    // `url`, the text the command was read from, goes to the log; the suite's commands have none.
    void handleURLCommand(const BackupURLCommand& command, std::string_view url = {});
    void handleSuiteCommand(const VaelSuiteCommandEnvelope& envelope);
    VaelLiveActivityTile suiteTile(const std::optional<std::string>& activeText) const;
    // Brings a sibling program up; an error toast naming `label` when it is not installed.
    void launchSuiteApp(VaelSuiteApp app, const std::string& label);

    // The Time-Travel tab. The whole manifest of the selected snapshot, opened off the GUI thread
    // whenever the selection or the snapshot list changes; null while it loads, without a
    // snapshot, or when it cannot be opened (selectedManifestError says why). Only the newest
    // request is applied.
    const std::shared_ptr<const BackupSnapshotManifest>& selectedSnapshotManifest() const { return selectedManifest_; }
    bool isLoadingSelectedManifest() const { return isLoadingSelectedManifest_; }
    const std::optional<std::string>& selectedManifestError() const { return selectedManifestError_; }
    // Searches every listed snapshot of the selected plan off the GUI thread (at most
    // GlobalVaultSearchEngine::defaultLimit hits, in the library's order, and whether more matched);
    // only the newest search is published. Without a vault the hits are empty at once.
    void searchAcrossSnapshots(std::string query, bool deletedOnly);
    ListedSnapshots listedSnapshots() const;
    struct SnapshotSearch {
        std::string query;
        bool deletedOnly = false;
        std::vector<GlobalVaultSearchHit> hits;
        std::optional<std::string> error;
        // What was searched.
        ListedSnapshots searched;
        // More files matched than the hits kept.
        bool truncated = false;
    };
    // The last search that finished and was still the newest, while it answers for the snapshots
    // listed now and the selected plan's vault; none before the first, and none once either
    // changed, so no hit of another plan's snapshots is shown or restored.
    const std::optional<SnapshotSearch>& snapshotSearch() const;
    bool isSearchingSnapshots() const { return isSearchingSnapshots_; }

    // Pause, resume and stop.
    void togglePauseResume();
    void cancelActiveOperation();
    // Stops the running operation and calls `completion` once it has ended (at once when none runs).
    void cancelAndWaitForSafeShutdown(Completion completion, StudioStopCause cause = StudioStopCause::userQuit);

    // Quitting. A request from the user first asks whether to drop what the plan editor holds
    // unsaved, then follows the close policy while an operation runs; one from the system (a
    // signal, logout, shutdown) cannot ask and stops the operation first.
    // `later` is completed by `terminate`, called once the operation has ended and recorded its
    // end; `hideWindow` keeps the program running in the tray.
    enum class TerminationRequest { user, system };
    enum class TerminateReply { now, cancel, later };
    TerminateReply applicationShouldTerminate(TerminationRequest request, const std::function<void()>& hideWindow,
                                              Completion terminate);

    // The free space a vault run insists on: settings.minimumFreeSpaceGB gigabytes of 2^30
    // bytes, at least one, saturating at the largest count of bytes.
    static std::int64_t minimumFreeSpaceBytes(std::int64_t minimumFreeSpaceGB);

    // Destination test and snapshot maintenance (BackupStudioViewModelMaintenance.cpp).
    // Each opens the plan's vault on a worker with the plan's own stored secrets and reports
    // through a toast; none is stopped by the stop control but the restore.
    // None while a test runs; then the report's summary or the error's text.
    const std::optional<std::string>& lastConnectionTestMessage() const { return lastConnectionTestMessage_; }
    bool isLoadingPreview() const { return isLoadingPreview_; }
    // The file whose preview was made; the preview sheet is shown while it is set.
    const std::optional<BackupFileRecord>& previewTargetRecord() const { return previewTargetRecord_; }
    const std::optional<SnapshotFilePreview>& previewPayload() const { return previewPayload_; }
    // The preview sheet closed.
    void dismissFilePreview();
    // The destination test of a plan being edited, before it is saved: `done` gets what stands in
    // the way (the error's text), or nothing when the destination can be reached and written. A
    // typed remote secret is used in place of the stored one. Shows nothing itself.
    using DestinationCheckCompletion = std::function<void(std::optional<std::string> problem)>;
    void checkDestination(const BackupPlan& plan, const std::string& typedRemoteSecret,
                          DestinationCheckCompletion done);
    // A non-empty override secret is used in place of the stored remote secret.
    void testConnection(const BackupPlan& plan, const std::optional<std::string>& overrideRemoteSecret,
                        Completion done = {});
    void togglePinSnapshot(const SnapshotSummary& snapshot, const BackupPlan& plan,
                           const std::optional<std::string>& note, Completion done = {});
    // After the user's confirmation; a pinned snapshot is refused without asking.
    void deleteSingleSnapshot(const SnapshotSummary& snapshot, const BackupPlan& plan, Completion done = {});
    // Files up to studioPreviewBytes are rebuilt in memory; larger ones give the too-large case.
    void previewFile(const BackupFileRecord& record, const BackupPlan& plan, Completion done = {});
    // After the user's confirmation, which under `overwrite` names the files changed on disk
    // since the backup; what it replaces goes to the trash. Holds the operation slot (refused
    // while it is taken), so it never writes over files a running backup reads, and the stop
    // control ends it.
    void restoreToOriginalLocation(const SnapshotSummary& snapshot, const BackupPlan& plan,
                                   const std::vector<std::string>& selectedRelativePaths,
                                   RestoreConflictPolicy conflictPolicy, Completion done = {});

    // Volume locks, history export and replication (BackupStudioViewModelReplication.cpp).
    // The volume last inspected, named even while its scan runs.
    const std::optional<std::string>& inspectedLockVolumeName() const { return inspectedLockVolumeName_; }
    // The last scan's holders minus the processes released since.
    const std::vector<VolumeLockProcess>& inspectedVolumeLocks() const { return inspectedVolumeLocks_; }
    // Nothing for a volume without a mount point.
    void inspectLocksOnVolume(const DiskVolumeInfo& volume, Completion done = {});
    // A terminate signal, never to a protected process nor to a pid that names another process by now.
    void releaseLockProcess(const VolumeLockProcess& process);
    // Empties the listed holders; the volume's name stays.
    void dismissVolumeLocks();
    // The history through a save panel, written atomically.
    void exportHistory(bool asCSV);
    // Asks first; then empties the run history, on disk and here; an error toast, with the history
    // kept, when the file cannot be written.
    void clearRunHistory();
    // Copies the plan's vault to its secondary destination, holding the operation slot with a
    // pause gate of its own, so pause, resume and stop reach the copy.
    void replicateNow(const BackupPlan& plan, Completion done = {});

    // File history and analytics (BackupStudioViewModelInsights.cpp); none of them writes to
    // the vault or holds the operation slot.
    using LineDiffCompletion =
        std::function<void(std::vector<TextDiffLine> lines, std::optional<std::string> error)>;
    // The sheet is shown while set.
    const std::optional<VersionHistorySheetPayload>& versionHistoryPayload() const { return versionHistoryPayload_; }
    void dismissVersionHistory();
    // The latest analytics; absent before the first.
    const std::optional<VaultAnalyticsReport>& vaultAnalytics() const { return vaultAnalytics_; }
    // The revisions of `relativePath` among the loaded snapshots that are `plan`'s own.
    void openFileVersionHistory(const std::string& relativePath, const BackupPlan& plan, Completion done = {});
    // The line diff of two text revisions of the plan's file, or the error's text.
    void loadLineDiffBetweenVersions(const BackupPlan& plan, const FileVersionEntry& older,
                                     const FileVersionEntry& newer, LineDiffCompletion completion);
    // The space the loaded snapshots of the selected plan take; the newest request's result is kept.
    void computeVaultAnalytics(Completion done = {});

    // Audit and repair, fire drill, recovery kit and local snapshot (BackupStudioViewModelCare.cpp).
    // The audit with its repair and the drill hold the operation slot and refuse while it is taken.
    static constexpr std::int64_t drillSampleFiles = 12;
    static constexpr std::int64_t drillBudgetBytes = 33'554'432;
    const std::optional<VaultSelfHealReport>& lastSelfHealReport() const {
        return shownForSelectedPlan(lastSelfHealReport_);
    }
    const std::optional<RestoreDrillReport>& lastRestoreDrillReport() const {
        return shownForSelectedPlan(lastRestoreDrillReport_);
    }
    // Repairs from the secondary copy what the deep audit finds; a success only when the vault
    // audits healthy afterwards.
    void runAutoHealFromSecondary(const BackupPlan& plan, Completion done = {});
    // Restores a sample of the newest snapshot into a throw-away folder and records the outcome on the plan.
    void runRestoreFireDrill(const BackupPlan& plan, Completion done = {});
    // Asks where to save the kit, writes it owner-only and opens it.
    void exportEmergencyRecoveryKit(const BackupPlan& plan, Completion done = {});
    // A failure says what stood in the way: another file system, the missing tool, or the tool's refusal.
    void createLocalAPFSSnapshotNow(Completion done = {});
    // The recovery kit's file-name part for a plan name; "vault" when nothing is left.
    static std::string recoveryKitSlug(const std::string& planName);

private:
    struct OperationSlot {
        std::uint64_t token = 0;
        std::stop_source stop;
        std::shared_ptr<BackupPauseGate> pauseGate;
        StudioOperationKind kind = StudioOperationKind::backup;
        // The plan the operation is of, by its own name (the banner may add to it).
        std::string planName;
        // Set before the stop is requested, so the worker that sees the stop reads why.
        std::shared_ptr<std::atomic<StudioStopCause>> stopCause = std::make_shared<std::atomic<StudioStopCause>>();
    };
    struct RunOutcome;
    struct DriveScan;
    // A report of the vault of the plan it was made for.
    template <class Report>
    struct PlanReport {
        Uuid planID{};
        std::optional<Report> report;
        void set(const Uuid& plan, Report value) {
            planID = plan;
            report = std::move(value);
        }
        void reset() { report.reset(); }
    };
    template <class Report>
    const std::optional<Report>& shownForSelectedPlan(const PlanReport<Report>& held) const {
        static const std::optional<Report> none;
        const BackupPlan* plan = selectedPlan();
        return plan && plan->id == held.planID ? held.report : none;
    }
    struct LoadedSnapshots;
    struct SelectedVault;

    std::string text(std::string_view en, std::string_view tr) const;
    void log(VaelLogLevel level, std::string_view category, const std::string& message) const;
    // Restores through the library's one restore on a worker, in the operation slot, then reports
    // it. The snapshot is `listed`, as the studio lists it for the plan, or else one of the
    // plan's own.
    void runRestore(const BackupPlan& plan, PlanOperations::RestoreRequest request,
                    std::optional<SnapshotSummary> listed, Completion done);
    // The toast and the log of a restore: every file not restored and every item left out by
    // name in the log, the first of them in the toast, which is an error when anything is missing.
    // Where the items a restore replaced went: the trash, or beside the restored item when the
    // trash refused them.
    struct SetAsideItems {
        std::vector<std::filesystem::path> trashed;     // where they stood
        std::vector<std::filesystem::path> keptBeside;  // their names beside the restored item
    };
    // Logs each item a restore set aside; the toast's sentence saying where they went.
    std::string reportSetAside(const SetAsideItems& setAside);
    // `movedAside` says where what the restore replaced went (the trash, or beside it).
    void reportRestore(const BackupPlan& plan, const PlanOperations::RestoreRequest& request,
                       const RestoreReport& report, const std::string& movedAside);
    // Reads the vaults' known damage again after an operation that may have changed it.
    void reloadVaultDamage();
    // What a stored run mended of its vault's known damage, in the log, and what stays damaged,
    // every file in the log and the first in a warning toast.
    void reportDamageLeft(const BackupPlan& plan, const PlanRunStored& stored);
    // The restore to the original location once its question is answered.
    void startRestoreToOriginal(const std::string& snapshotID, const BackupPlan& plan,
                                const std::vector<std::string>& selectedRelativePaths,
                                RestoreConflictPolicy conflictPolicy, Completion done);
    // Publishes a change; a change of the plan list also renews what is known of the plans.
    void changed();
    void followPlans();
    void watchSharedFolders();
    void noticeChangedFiles(const std::vector<std::string>& paths);
    void refreshVaultsHeldElsewhere();
    void refreshMissingSecrets();
    void noteLocation(const BackupPlan& plan, const std::optional<VaultLocationNote>& note);
    void readPlansFile();

    // Off the GUI thread and back. `work` must capture nothing of the view model but a hop;
    // `post` and the hop drop their task once the view model is gone.
    void offMain(std::function<void(std::stop_token)> work);
    void post(std::function<void()> task);
    StudioMainHop mainHop();

    // `shownName` is what the banner shows for the plan named `planName`.
    std::optional<std::uint64_t> beginOperation(StudioOperationKind kind, const Uuid& planID,
                                                const std::string& planName, const std::string& shownName,
                                                BackupPhase phase, std::stop_source stop);
    // Asks the operation in the slot to stop, saying why.
    void stopOperation(StudioStopCause cause);
    // An operation that ended because it was stopped: the log and a warning toast name it and
    // what stopped it.
    void reportStopped();
    std::string stoppedText() const;
    // The toast that says a stop was asked for, gone once the operation has stopped.
    std::string stoppingText() const;
    void dropStoppingToast();
    void endOperation(std::uint64_t token);
    bool isBusy() const { return slot_.has_value(); }
    // The error toast an operation refused while another one holds the slot shows.
    void showBusyToast();
    // A mirror has no vault to audit, drill or prune: said in a toast, and true, for one.
    bool refuseForMirror(const BackupPlan& plan);
    // `name`, or with " 2", " 3"… added the first that no plan has, ignoring case.
    std::string unusedPlanName(const std::string& name) const;
    void applyProgress(std::uint64_t token, const BackupProgressUpdate& update);
    // From a worker: what the operation is doing where no progress record says it, the banner's
    // line under the bar; a step that may take long without a word has its time counted.
    static void showOperationStatus(const StudioMainHop& hop, std::uint64_t token, const Uuid& planID,
                                    const std::string& shownName, std::string status, bool counted);
    void watchForStall(std::uint64_t token, Clock::SteadyTime::duration delay);
    void noticeStall();
    Clock::SteadyTime lastRecordAt_{};

    // Every change of the plan list, applied to the list as stored; false when it could not be
    // written (an error toast said so; the list in memory carries the change all the same).
    bool changePlans(const std::function<void(std::vector<BackupPlan>&)>& change);
    std::vector<DiskVolumeInfo> mountedVolumes() const;
    // Why a mirror plan must not write where its destination is, in the interface language;
    // nothing for a plan that may (every vault plan). Asked where the plan's drive is mounted now
    // as well as at its stored place.
    std::optional<std::string> mirrorDestinationRefusal(const BackupPlan& plan) const;
    void publishSuiteTile(const std::optional<std::string>& activeText);
    void sendNotification(const std::string& title, const std::string& body, bool urgent = false);

    void startBackupTask(const BackupPlan& plan, std::optional<std::string> typedPassphrase);
    // Who asked for a run: the user (a button, the tray, a command) or a trigger of the program
    // (the schedule, a file change, a drive). A run nobody asked for tells of its failure with a
    // notification; so does one the user asked for while the window is not on screen.
    enum class RunRequest { user, automatic };
    // One run from begin to finish with its follow-ups; nothing when the slot is taken. `stop`
    // is the stop source of the run, or of the loop it belongs to.
    void executeSingleBackupAsync(const BackupPlan& plan, RunRequest request, Completion done,
                                  std::stop_source stop = {}, std::optional<std::string> typedPassphrase = std::nullopt);
    void finishRun(std::uint64_t token, const BackupPlan& plan, RunRequest request, RunOutcome outcome,
                   Completion done);
    // Ejects the disk of the volume holding the folder the run wrote into, found among the volumes
    // the run looked its destination up in.
    void trySafeAutoEject(const std::filesystem::path& destinationRoot, const std::vector<DiskVolumeInfo>& runVolumes,
                          Completion done);
    // Hands a recorded run's post-run hook and webhook to threads of their own (safe from any thread).
    std::function<void(PlanRunEpilogue)> epilogueStarter() const;
    void runPlansInTurn(std::vector<BackupPlan> plans, std::size_t next, std::stop_source stop, RunRequest request);
    // A continuous plan whose change came while the slot was taken runs once the slot is free.
    void deferContinuousRun(const BackupPlan& plan);
    void runPendingContinuousRun();
    void runDrivePairs(std::vector<std::pair<BackupPlan, DiskVolumeInfo>> pairs, std::size_t next,
                       std::stop_source stop, Completion done);
    // What tells one mounted volume from another across drive scans.
    static std::string mountedVolumeKey(const DiskVolumeInfo& volume);
    std::set<std::string> mountedVolumeKeys() const;
    // An encrypted vault plan whose passphrase the secret store does not hold: a run the user asks
    // for asks for it first.
    bool lacksStoredPassphrase(const BackupPlan& plan) const;
    // Whether a quit may drop the plan editor's unsaved edits: none, or the user says so.
    bool mayDropUnsavedPlan();
    void refuseRunWhileBusy();
    std::optional<std::string> promptForPassphrase(const BackupPlan& plan);
    bool confirmPrune(const BackupPlan& plan, const RetentionPrunePlan& planned);
    void runPrune(const BackupPlan& plan, bool dryRun, Completion done);
    std::optional<std::size_t> runAlert(const StudioAlert& alert);
    std::optional<std::string> choosePath(const StudioFilePanel& panel);
    // Runs `work` on a worker over the plan's vault, opened and unlocked, in the slot taken with
    // `phase`; `finish` gets back on the GUI thread with what `work` returned or threw, and may
    // hand back a follow-up that still runs in the slot and calls its argument when done.
    using FollowUp = std::function<void(Completion release)>;
    template <class Result>
    void runVaultOperation(const BackupPlan& plan, BackupPhase phase,
                           std::function<Result(BackupRepositoryBackend&, const BackupVaultSessionKey*,
                                                const BackupProgressHandler&, std::stop_token)>
                               work,
                           std::function<FollowUp(std::optional<Result>, std::optional<std::string> error)> finish,
                           Completion done);
    // What was found out about a plan's vault before it changed (a run stored a snapshot, a prune
    // or a deletion removed some) no longer describes it: the audit with its repair, the drill and
    // the analytics of that vault are dropped.
    void forgetVaultReports(const Uuid& planID);
    // Opens the selected snapshot's manifest unless it is already there or on its way.
    void refreshSelectedManifest();
    // The selected plan's snapshots read again; following a change made elsewhere, quietly and
    // keeping what is chosen (followLoadedSnapshots).
    void loadSnapshots(const BackupPlan& plan, bool followingChange, Completion done);
    void followLoadedSnapshots(const LoadedSnapshots& loaded);
    // Reads the selected plan's vault again after another program changed it (a run, a prune),
    // once that program has let go of it.
    void followSelectedVaultChange();
    // Selects the plan a command names; an error toast when none matches.
    bool selectCommandedPlan(const std::string& nameOrID);
    // A run another program asked for: a plan the user switched off is not run, and a toast says
    // why and how to switch it on.
    void runCommandedPlan(const BackupPlan& plan);
    void dropSelectedVault();

    // Volume locks, history export and replication.
    void executeOffsiteReplication(const BackupPlan& plan, Completion done);
    void reportReplication(const BackupPlan& plan, const VaultReplicationReport& report);
    void reportAutoPrune(const RetentionPruneResult& result);
    // Whether the plan of the operation holding the slot keeps its vault or its secondary copy on
    // a volume of that disk.
    bool runningOperationUsesDisk(const std::string& wholeDiskID) const;

    BackupStudioServices services_;
    LiveBackupProgressState liveProgress_;

    VaelLanguage language_;
    BackupStudioTab activeTab_ = BackupStudioTab::dashboard;
    std::vector<BackupPlan> plans_;
    std::optional<Uuid> selectedPlanID_;
    std::vector<BackupRunHistoryRecord> history_;
    std::vector<KnownVaultDamage> vaultDamage_;
    BackupAppSettings settings_;
    bool hasFullDiskAccess_ = false;
    bool snapshotSiblingAvailable_ = false;
    std::vector<SnapshotSummary> snapshots_;
    std::optional<std::string> selectedSnapshotID_;
    std::optional<std::string> diffBaseSnapshotID_;
    std::optional<SnapshotDiffSummary> currentSnapshotDiff_;
    bool isLoadingSnapshots_ = false;
    std::optional<std::string> snapshotLoadError_;
    std::vector<MirrorSafetyNetRun> safetyNetRuns_;
    std::optional<std::string> safetyNetDestination_;
    // Another program changed the selected plan's vault, or ran the plan, since it was read.
    bool selectedVaultChangedElsewhere_ = false;
    std::vector<PhysicalDiskInfo> physicalDisks_;
    std::vector<NVMeSmartReport> smartReports_;
    std::vector<std::string> apfsLocalSnapshots_;
    APFSSnapshotHelper::LocalSnapshotSupport localSnapshotSupport_;
    std::optional<BackupPlan> editingPlan_;
    std::string editingPlanPassphrase_;
    std::string editingPlanRemoteSecret_;
    std::string editingPlanSecondarySecret_;
    bool isPresentingPlanEditor_ = false;
    bool isPresentingAdoptVault_ = false;
    std::optional<BackupPlan> rekeyTargetPlan_;
    std::optional<std::string> newlyCreatedRecoveryKey_;
    // The recovery keys of vaults made by runs still going, by plan: each is shown, or left
    // waiting on the plan's page, when its run ends, whatever ended it.
    std::map<Uuid, std::string> recoveryKeysToShow_;
    struct RecoveryKeyToShow {
        Uuid planID;
        std::string planName;
        std::string key;
    };
    // Keys that arrived while the dialog showed another, each shown in turn once the one before
    // is closed.
    std::deque<RecoveryKeyToShow> recoveryKeysQueued_;
    std::string newlyCreatedRecoveryKeyPlanName_;
    std::optional<Uuid> newlyCreatedRecoveryKeyPlanID_;
    void presentRecoveryKey(const Uuid& planID, const std::string& name, const std::string& key);
    // The plans whose vault's recovery key nobody has been shown, as the store's marks say (both
    // programs keep them), and the keys this session holds of them, those the secret store
    // refused among them.
    std::set<Uuid> unseenRecoveryKeyPlans_;
    void showRecoveryKeyOf(const BackupPlan& plan);
    void askToTrustHostKey(const BackupPlan& plan, const BackupError::HostKeyChange& change,
                           const std::filesystem::path& recordedIn, const std::vector<std::string>& recorded,
                           Completion done);
    std::map<Uuid, std::string> unseenRecoveryKeys_;
    void noteRecoveryKeySeen(const Uuid& planID);
    std::vector<Toast> toasts_;
    void pushToast(Toast toast);
    PlanReport<BackupDryRunEstimate> lastDryRunEstimate_;
    std::optional<RestoreReport> lastRestoreReport_;
    PlanReport<IntegrityVerifyReport> lastVerifyReport_;
    PlanReport<RetentionPrunePlan> lastPrunePlan_;
    // The retention the preview was made under.
    BackupRetentionPolicy lastPrunePolicy_;
    PlanReport<RetentionPruneResult> lastPruneResult_;

    // Destination test and snapshot maintenance.
    std::optional<std::string> lastConnectionTestMessage_;
    bool isLoadingPreview_ = false;
    std::optional<BackupFileRecord> previewTargetRecord_;
    std::optional<SnapshotFilePreview> previewPayload_;

    // Volume locks.
    std::optional<std::string> inspectedLockVolumeName_;
    std::vector<VolumeLockProcess> inspectedVolumeLocks_;
    std::uint64_t lockScanGeneration_ = 0;

    // File history and analytics.
    std::optional<VersionHistorySheetPayload> versionHistoryPayload_;
    std::optional<VaultAnalyticsReport> vaultAnalytics_;
    std::uint64_t analyticsGeneration_ = 0;

    // Audit and repair, fire drill.
    PlanReport<VaultSelfHealReport> lastSelfHealReport_;
    PlanReport<RestoreDrillReport> lastRestoreDrillReport_;

    std::optional<OperationSlot> slot_;
    std::uint64_t lastToken_ = 0;
    std::vector<Completion> slotReleaseWaiters_;
    std::map<Uuid, Date> lastAutoBackupTriggeredAt_;
    // Continuous plans whose change is still to be backed up, in no particular order.
    std::set<Uuid> pendingContinuousRuns_;

    // Other programs beside the studio.
    std::unique_ptr<StudioFileWatch> fileWatch_;
    std::vector<BackupPlan> plansFollowed_;
    bool reloadPosted_ = false;
    std::uint64_t heldGeneration_ = 0;
    std::uint64_t secretsGeneration_ = 0;
    std::map<Uuid, PlanCircumstances> circumstances_;
    // Vault locks this process could not remove when their operation ended are tried again, at
    // growing intervals, until none is left.
    void retryLockReleasesLater();
    bool lockRetryScheduled_ = false;
    std::chrono::milliseconds lockRetryDelay_ = lockRetryFirstDelay;
    std::optional<DamagedPlansFile> damagedPlansFile_;
    // The volumes mounted at the drive trigger's last look; the first drive scan sets it.
    std::optional<std::set<std::string>> volumesSeenMounted_;
    // The scheduler's conditions are being asked on a worker.
    bool checkingSchedule_ = false;
    std::uint64_t toastGeneration_ = 0;
    std::uint64_t snapshotLoadGeneration_ = 0;
    std::uint64_t diffGeneration_ = 0;
    std::uint64_t driveScanGeneration_ = 0;
    int runningDriveScans_ = 0;
    // The vault of the plan whose snapshots are shown, opened once for the diffs (worker side).
    std::shared_ptr<SelectedVault> selectedVault_;

    // The Time-Travel tab's manifest and search.
    std::shared_ptr<const BackupSnapshotManifest> selectedManifest_;
    bool isLoadingSelectedManifest_ = false;
    std::optional<std::string> selectedManifestError_;
    std::optional<std::string> requestedManifestID_;
    std::weak_ptr<SelectedVault> requestedManifestVault_;
    std::uint64_t manifestGeneration_ = 0;
    std::optional<SnapshotSearch> snapshotSearch_;
    bool isSearchingSnapshots_ = false;
    std::uint64_t searchGeneration_ = 0;

    // Last: the workers go first, and every posted task checks that the view model still lives.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::unique_ptr<TaskGroup> workers_;
    class Epilogues;
    std::shared_ptr<Epilogues> epilogues_;
};

}  // namespace vael
