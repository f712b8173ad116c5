// The offsite copy of a plan's vault to its secondary destination and the report of the
// after-run copy and prune, the processes that keep a volume from being ejected, and the export
// of the run history.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "VaelBackupApp/Studio/LiveProgressHop.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael {

// The after-run report.

void BackupStudioViewModel::reportReplication(const BackupPlan& plan, const VaultReplicationReport& report) {
    // Formatted without a language, since the log line is written in English whatever language the
    // studio shows.
    const std::string bytes = VaelByteFormatter::format(report.bytesTransferred);
    log(VaelLogLevel::info, "replicate",
        fmt::format("3-2-1 Replication complete for \"{}\": {} new chunks, {} snapshots ({})", plan.name,
                    report.chunksTransferred, report.snapshotsTransferred, bytes));
    // The same byte count again, this time in the studio's language for the toast.
    const std::string shown = VaelByteFormatter::format(report.bytesTransferred, language_);
    // English needs vaelCount to choose between singular and plural; a Turkish noun keeps its form
    // after a number, so the plain count is enough there.
    showToast(text(fmt::format("3-2-1 Sync complete: +{}, +{} ({}).",
                               vaelCount(report.chunksTransferred, {"encrypted block", "encrypted blocks", ""},
                                         VaelLanguage::en),
                               vaelCount(report.snapshotsTransferred, studio::snapshots, VaelLanguage::en), shown),
                   fmt::format("3-2-1 Senkron tamamlandı: +{} şifreli blok, +{} görüntü ({}).",
                               report.chunksTransferred, report.snapshotsTransferred, shown)),
              false);
}

void BackupStudioViewModel::reportAutoPrune(const RetentionPruneResult& result) {
    // Logged before the early return below, so a prune that removed 2 unfinished uploads but no
    // snapshot and no chunk still leaves a line.
    if (result.removedUnfinishedUploads > 0)
        log(VaelLogLevel::info, "prune",
            fmt::format("Auto-prune removed {} unfinished uploads left by an interrupted run",
                        result.removedUnfinishedUploads));
    // Both counts must be zero to stop here: 0 snapshots with 5 orphan chunks is still reported.
    if (result.removedSnapshots == 0 && result.removedOrphanChunks == 0) return;
    log(VaelLogLevel::info, "prune",
        fmt::format("Auto-pruned {} snapshots & {} chunks ({})", result.removedSnapshots, result.removedOrphanChunks,
                    VaelByteFormatter::format(result.reclaimedBytes)));
}

// Replicate now.

void BackupStudioViewModel::replicateNow(const BackupPlan& plan, Completion done) {
    // Holds done by reference and serves only the refusals below. It must not be called once done
    // has been moved into executeOffsiteReplication.
    const auto finished = [&done] {
        if (done) done();
    };
    if (isBusy()) {
        showBusyToast();
        return finished();
    }
    if (!plan.secondaryDestination) {
        showToast(text("Configure a Secondary Offsite Destination in Edit Plan first.",
                       "Önce Planı Düzenle ekranından İkincil Uzak Hedef tanımlayın."),
                  true);
        return finished();
    }
    // From here the callee owns done and calls it itself, also when the operation cannot begin.
    executeOffsiteReplication(plan, std::move(done));
}

// Claims the operation slot, copies the vault on a worker and comes back through hops. The worker
// never touches the view model directly: it uses the values captured here, and each change to the
// studio happens inside a hop.
void BackupStudioViewModel::executeOffsiteReplication(const BackupPlan& plan, Completion done) {
    std::stop_source stop;
    // Copies of a stop_source share one state, so the token taken from stop below sees a request
    // made through any copy of it.
    const auto token = beginOperation(StudioOperationKind::replication, plan.id, plan.name, plan.name + " → 3-2-1 Sync",
                                      BackupPhase::replicating, stop);
    // Nothing began, so there is no operation to end, but the caller waiting on done must still
    // hear back.
    if (!token) {
        if (done) done();
        return;
    }
    // Inside the lambda, stop is the operation's token, and the one the worker passes in is left
    // unnamed. The captured gate keeps the pause gate alive for the raw pointer given to the
    // replicator.
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()),
             clock = services_.clock, gate = slot_->pauseGate, plan, stop = stop.get_token(), token = *token,
             language = language_, done = std::move(done)](std::stop_token) {
        std::optional<VaultReplicationReport> report;
        // After the try block either report or failure is set, which is why the final hop may
        // dereference failure once it has found no report.
        std::optional<std::string> failure;
        bool stopped = false;
        // The update and the token are copied into each hop, because it may run after the worker
        // has moved on.
        LiveProgressHop progress(*clock, [&hop, token](const BackupProgressUpdate& update) {
            hop([update, token](BackupStudioViewModel& vm) { vm.applyProgress(token, update); });
        });
        try {
            // Sealed objects are copied as they are: no passphrase is read, nothing unlocked.
            const auto source = openPlanStore(plan, *store, *opener);
            // Opened after the source: when the plan's own vault cannot be opened, the secondary
            // is not touched. Either error ends in the same catch.
            const auto target = openSecondaryVault(plan, plan.name + " (3-2-1)", *store, *opener);
            report = VaultReplicator::replicate(
                plan.id, plan.name, *source, *target, plan.maxBandwidthMBps, gate.get(),
                [&progress](const BackupProgressUpdate& update) { progress.offer(update); }, stop, *clock);
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
            // A stop arrives as an exception too; this flag keeps it from being logged and shown
            // as a failure.
            stopped = isOperationStop(error);
        }
        // Flushed before the final hop is queued, so the last progress goes out ahead of the end
        // of its operation.
        progress.flush();
        hop([report, failure, stopped, plan, token, done](BackupStudioViewModel& vm) {
            if (report) {
                vm.reportReplication(plan, *report);
            } else if (stopped) {
                vm.reportStopped();
            } else {
                vm.log(VaelLogLevel::error, "replicate", "3-2-1 Replication failed: " + *failure);
                vm.showToast(*failure, true);
            }
            // Ended before done is called, so a completion that starts another operation finds
            // this one finished.
            vm.endOperation(token);
            if (done) done();
        });
    });
}

// Volume locks and the disk of the running operation.

bool BackupStudioViewModel::runningOperationUsesDisk(const std::string& wholeDiskID) const {
    // An empty disk ID is turned away here, as it would otherwise match volumes whose own ID is
    // empty. False also covers an operation that belongs to no plan.
    if (!isBusy() || wholeDiskID.empty() || !liveProgress_.activePlanID()) return false;
    const auto plan = std::find_if(plans_.begin(), plans_.end(),
                                   [&](const BackupPlan& p) { return p.id == *liveProgress_.activePlanID(); });
    if (plan == plans_.end()) return false;
    // Matches one destination with one volume. An external drive is tried by UUID, then by name,
    // then by path; a local folder by path alone; other kinds never match.
    const auto onVolume = [](const BackupDestinationConfig& destination, const DiskVolumeInfo& volume) {
        if (destination.kind == BackupDestinationKind::externalDrive) {
            if (destination.volumeUUID && volume.uuid && text::equalsIgnoringCase(*destination.volumeUUID, *volume.uuid))
                return true;
            // Reached also when the UUIDs differ, so a drive with the plan's volume name still
            // counts as in use.
            if (destination.volumeName && *destination.volumeName == volume.name) return true;
        }
        if (destination.kind != BackupDestinationKind::localFolder &&
            destination.kind != BackupDestinationKind::externalDrive)
            return false;
        if (!volume.mountPoint || volume.mountPoint->empty() || destination.localPath.empty()) return false;
        const std::filesystem::path folder = platform::expandTilde(destination.localPath).lexically_normal();
        const std::filesystem::path mount = std::filesystem::path(*volume.mountPoint).lexically_normal();
        // Compares path text only, without resolving links. With the mount /media/usb, the folder
        // /media/usb/Backups gives "Backups" and lies on it, while /home/a gives "../../home/a"
        // and does not. The mount point itself gives "." and counts.
        const auto relative = folder.lexically_relative(mount);
        return !relative.empty() && *relative.begin() != "..";
    };
    for (const DiskVolumeInfo& volume : mountedVolumes()) {
        // One disk can carry several volumes, and a match on one of them is enough.
        if (volume.wholeDiskID != wholeDiskID) continue;
        if (onVolume(plan->destination, volume)) return true;
        // The secondary counts as well, since the running operation may be copying to it.
        if (plan->secondaryDestination && onVolume(*plan->secondaryDestination, volume)) return true;
    }
    return false;
}

// Volume locks.

void BackupStudioViewModel::inspectLocksOnVolume(const DiskVolumeInfo& volume, Completion done) {
    if (!volume.mountPoint || volume.mountPoint->empty()) {
        if (done) done();
        return;
    }
    // Published before the scan starts, so the name is already there while the worker runs; the
    // earlier list stays until a result replaces it.
    inspectedLockVolumeName_ = volume.name;
    changed();
    // Numbers this request. If scan 1 returns after scan 2 was asked for, 1 no longer equals
    // lockScanGeneration_ and its list is dropped.
    const std::uint64_t generation = ++lockScanGeneration_;
    offMain([hop = mainHop(), scan = services_.scanVolumeLocks, path = *volume.mountPoint, name = volume.name,
             generation, done = std::move(done)](std::stop_token) {
        // Shared so that the hop can move the list out: the captures of its lambda are const, but
        // what the pointer refers to is not.
        auto holders = std::make_shared<std::vector<VolumeLockProcess>>(scan(path));
        hop([holders, name, generation, done](BackupStudioViewModel& vm) {
            // A scan of a volume asked for later wins over this one.
            if (generation == vm.lockScanGeneration_) {
                vm.inspectedVolumeLocks_ = std::move(*holders);
                vm.changed();
                if (vm.inspectedVolumeLocks_.empty())
                    vm.showToast(vm.text("No processes are locking \"" + name + "\" — safe to eject!",
                                         "\"" + name + "\" diskini kilitleyen süreç yok — güvenle çıkarılabilir!"),
                                 false);
            }
            // Called for an outdated scan too, because its caller is waiting all the same.
            if (done) done();
        });
    });
}

void BackupStudioViewModel::releaseLockProcess(const VolumeLockProcess& process) {
    if (process.isProtectedSystemProcess()) {
        showToast(text("System process " + process.processName + " cannot be terminated.",
                       "Sistem süreci " + process.processName + " sonlandırılamaz."),
                  true);
        return;
    }
    // On failure the list is left as it was, so the process stays shown and can be tried again.
    if (!services_.releaseLockHolder(process)) {
        showToast(text(fmt::format("Could not signal PID {}.", process.pid),
                       fmt::format("PID {} sonlandırılamadı.", process.pid)),
                  true);
        return;
    }
    std::erase_if(inspectedVolumeLocks_, [&](const VolumeLockProcess& held) { return held.pid == process.pid; });
    changed();
    showToast(text(fmt::format("Sent graceful close signal to {} (PID {}).", process.processName, process.pid),
                   fmt::format("{} (PID {}) sürecine kapatma sinyali gönderildi.", process.processName, process.pid)),
              false);
}

void BackupStudioViewModel::dismissVolumeLocks() {
    if (inspectedVolumeLocks_.empty()) return;
    inspectedVolumeLocks_.clear();
    changed();
}

// History export.

void BackupStudioViewModel::exportHistory(bool asCSV) {
    if (!services_.dialogs) return;
    StudioFilePanel panel;
    panel.kind = StudioFilePanel::Kind::saveFile;
    panel.message = text("Export the run history to a file", "Çalıştırma geçmişini bir dosyaya aktarın");
    // The format follows asCSV alone: a different extension typed in the dialog does not change
    // what is written.
    panel.proposedName = asCSV ? "vaelbackup-history.csv" : "vaelbackup-history.json";
    panel.fileType = asCSV ? "CSV (*.csv)" : "JSON (*.json)";
    const std::optional<std::string> chosen = services_.dialogs->choosePath(panel);
    // No path means that nothing was chosen, which ends the export without a toast.
    if (!chosen || chosen->empty()) return;
    const std::filesystem::path file = *chosen;
    // Either export can throw; the error is then shown and the success toast is skipped. Mode 0644
    // lets the owner write the file and everyone else read it.
    try {
        // Written as the command-line export writes it, byte for byte.
        if (asCSV)
            platform::writeFileAtomically(platform::FileSystem::real(), file,
                                          BackupSystemAndExport::exportHistoryCSV(history_), 0644);
        else
            platform::writeFileAtomically(platform::FileSystem::real(), file,
                                          BackupSystemAndExport::exportHistoryJSON(history_), 0644);
    } catch (const std::exception& error) {
        showToast(localizedDescription(error, language_), true);
        return;
    }
    showToast(text(fmt::format("Exported {} history records.", history_.size()),
                   fmt::format("{} yedekleme geçmişi kaydı dışa aktarıldı.", history_.size())),
              false);
}

}  // namespace vael
