// The drive scan, the demo vault and ejecting a drive.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupApp/Studio/DrivesTabState.hpp"
#include "VaelBackupApp/Studio/LiveProgressHop.hpp"
#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

namespace vael {

// Collects what is known about the drives on a worker and hands it to the view model in one hop;
// it also builds the demo vault and ejects volumes. DriveScan is the parcel a scan fills off the
// main thread, and its fields are taken over only if no later scan has been started. rescanDrives
// and refreshDrivesAndSnapshots both wrap refreshDrivesOnly and do their extra work in its
// completion. The demo holds an operation slot from beginOperation to endOperation, while an eject
// takes none and just checks that no running operation uses the disk.
struct BackupStudioViewModel::DriveScan {
    std::vector<PhysicalDiskInfo> disks;
    std::vector<NVMeSmartReport> smartReports;
    std::vector<std::string> localSnapshots;
    APFSSnapshotHelper::LocalSnapshotSupport localSnapshotSupport;
    bool hasFullDiskAccess = false;
    bool snapshotSiblingAvailable = false;
};

void BackupStudioViewModel::rescanDrives(Completion done) {
    // The counts are read in the completion, after the scan's results were taken over. If a later
    // scan has overtaken this one, its results were dropped and the toast gives the figures held
    // at that moment.
    refreshDrivesOnly([this, done = std::move(done)] {
        // Said even when nothing changed: the list alone would not show that the scan happened.
        const auto volumes = std::int64_t(externalVolumes().size());
        const auto sensors = std::int64_t(smartReports_.size());
        showToast(text("Drives scanned: " +
                           vaelCount(volumes, {"external volume", "external volumes", ""}, VaelLanguage::en) + ", " +
                           vaelCount(sensors, {"NVMe SMART sensor", "NVMe SMART sensors", ""}, VaelLanguage::en) + ".",
                       "Diskler tarandı: " + std::to_string(volumes) + " harici birim, " + std::to_string(sensors) +
                           " NVMe SMART sensörü."),
                  false);
        if (done) done();
    });
}

void BackupStudioViewModel::refreshDrivesOnly(Completion done) {
    // A count and not a flag, because scans can overlap: with two running, the first to finish
    // lowers it from 2 to 1, and the second to 0.
    ++runningDriveScans_;
    // The number of this scan, compared with the member on return. If scans 4 and 5 are started in
    // turn, the result of 4 is dropped even when it arrives last.
    const std::uint64_t generation = ++driveScanGeneration_;
    changed();
    // The closure takes copies of the services and of the folders worked out from plans_, so the
    // worker does not read members of the view model that the main thread may be changing.
    offMain([hop = mainHop(), scanAllDisks = services_.scanAllDisks, readSmartReports = services_.readSmartReports,
             listLocalSnapshots = services_.listLocalSnapshots, snapshotSupport = services_.localSnapshotSupport,
             snapshotFolders = APFSSnapshotHelper::snapshotFolders(plans_),
             hasFullDiskAccess = services_.hasFullDiskAccess, isSuiteAppAvailable = services_.isSuiteAppAvailable,
             generation, done = std::move(done)](std::stop_token) {
        // Shared, so that the hop can move the vectors out: captures of a lambda that is not
        // mutable are const, but what the pointer leads to is not.
        auto scan = std::make_shared<DriveScan>();
        scan->disks = scanAllDisks();
        scan->smartReports = readSmartReports();
        scan->localSnapshots = listLocalSnapshots(snapshotFolders);
        // This service may be unset, and the support value then keeps its default. The sibling
        // check below treats an unset service in the same way, as not available.
        if (snapshotSupport) scan->localSnapshotSupport = snapshotSupport(snapshotFolders);
        scan->hasFullDiskAccess = hasFullDiskAccess();
        scan->snapshotSiblingAvailable = isSuiteAppAvailable && isSuiteAppAvailable(kDrivesSnapshotSibling);
        hop([scan, generation, done](BackupStudioViewModel& vm) {
            // A scan started later knows better, whichever finishes first.
            if (generation == vm.driveScanGeneration_) {
                vm.physicalDisks_ = std::move(scan->disks);
                vm.smartReports_ = std::move(scan->smartReports);
                vm.apfsLocalSnapshots_ = std::move(scan->localSnapshots);
                vm.localSnapshotSupport_ = scan->localSnapshotSupport;
                vm.hasFullDiskAccess_ = scan->hasFullDiskAccess;
                vm.snapshotSiblingAvailable_ = scan->snapshotSiblingAvailable;
                // What was mounted before the program looked: none of it counts as newly mounted.
                if (!vm.volumesSeenMounted_) vm.volumesSeenMounted_ = vm.mountedVolumeKeys();
            }
            // Outside the generation check, because a scan whose results are dropped raised the
            // counter too. Its done is called as well, so a waiting caller is not left hanging.
            --vm.runningDriveScans_;
            vm.changed();
            if (done) done();
        });
    });
}

void BackupStudioViewModel::refreshDrivesAndSnapshots(Completion done) {
    refreshDrivesOnly([this, done = std::move(done)] {
        // Looked up after the scan and not before it, so a plan selected in the meantime is the
        // one whose snapshots are loaded.
        if (const BackupPlan* plan = selectedPlan())
            loadSnapshotsForPlan(*plan, done);
        else if (done)
            done();
    });
}

// Builds the demo plan on a worker, then puts it first in the list, selects it and switches to the
// time travel tab. The slot is given back at once after a stop or a failure, and otherwise when
// the snapshots have been loaded.
void BackupStudioViewModel::createDemoVault() {
    std::stop_source stop;
    // The demo plan, and with it its real id, exists only when create returns, so the operation is
    // registered under a random one.
    const auto token = beginOperation(StudioOperationKind::demoVault, Uuid::random(), std::string(BackupDemoVault::planName),
                                      std::string(BackupDemoVault::planName), BackupPhase::preparing, stop);
    if (!token) return;
    offMain([hop = mainHop(), store = services_.store, engineServices = services_.engineServices,
             create = services_.createInstantDemoPlan, stop = stop.get_token(), language = language_,
             token = *token](std::stop_token) {
        std::optional<InstantDemoVault> demo;
        std::string failure;
        bool stopped = false;
        // The banner follows the demo's two runs instead of standing at the start.
        LiveProgressHop progress(*engineServices.clock, [&hop, token](const BackupProgressUpdate& update) {
            hop([update, token](BackupStudioViewModel& vm) { vm.applyProgress(token, update); });
        });
        try {
            const BackupEngine engine(engineServices);
            demo = create(engine, *store, *engineServices.clock, stop,
                          [&progress](const BackupProgressUpdate& update) { progress.offer(update); });
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
            // A stop arrives as an exception too. The flag lets the hop report it as stopped and
            // not as an error.
            stopped = isOperationStop(error);
        }
        // Flushed before the closing hop is queued, so the last progress is sent ahead of
        // endOperation.
        progress.flush();
        hop([demo = std::move(demo), failure, stopped, token](BackupStudioViewModel& vm) {
            if (!demo) {
                if (stopped)
                    vm.reportStopped();
                else
                    vm.showToast(failure, true);
                vm.endOperation(token);
                return;
            }
            // A repeated demo replaces the earlier one, which has the same name but another id.
            vm.changePlans([&](std::vector<BackupPlan>& plans) {
                std::erase_if(plans, [&](const BackupPlan& p) { return p.name == demo->plan.name; });
                plans.insert(plans.begin(), demo->plan);
            });
            vm.selectedPlanID_ = demo->plan.id;
            // The demo's key opens sample files only: nothing to save, so no dialog asks to. It stays
            // in the secret store, where the plan's Recovery Key shows it.
            vm.activeTab_ = BackupStudioTab::timeTravel;
            vm.changed();
            // The success toast and the release of the slot wait for this callback, so the demo
            // counts as running until its snapshots are listed.
            vm.loadSnapshotsForPlan(demo->plan, [&vm, token] {
                vm.showToast(vm.text("Demo Vault created with 2 encrypted incremental snapshots & diff!",
                                     "2 şifreli artımlı anlık görüntü ve fark karşılaştırmalı Demo Kasa hazır!"),
                             false);
                vm.endOperation(token);
            });
        });
    });
}

// The check and the eject both go by wholeDiskID: an operation on another volume of the same disk
// blocks the eject as well.
void BackupStudioViewModel::ejectExternalVolume(const DiskVolumeInfo& volume) {
    if (runningOperationUsesDisk(volume.wholeDiskID)) {
        showToast(text("A running operation is using " + shownPlanName(volume.name) + "; stop it before ejecting.",
                       shownPlanName(volume.name) + " şu anda çalışan bir işlem tarafından kullanılıyor; çıkarmadan önce "
                       "işlemi durdurun."),
                  true);
        return;
    }
    offMain([hop = mainHop(), eject = services_.ejectDisk, volume, language = language_](std::stop_token) {
        // Empty means success. The error becomes text on the worker, and the toast is shown only
        // after the hop.
        std::optional<std::string> failure;
        try {
            eject(volume.wholeDiskID);
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([failure, name = volume.name](BackupStudioViewModel& vm) {
            if (failure) {
                vm.showToast(*failure, true);
                return;
            }
            vm.showToast(vm.text("Safely ejected \"" + name + "\".", "\"" + name + "\" güvenle çıkarıldı."), false);
            // The list is scanned again only after a successful eject; a failure returns above and
            // leaves it as it was.
            vm.refreshDrivesOnly();
        });
    });
}

}  // namespace vael
