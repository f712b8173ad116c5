/*
 * Fills the gaps in the set of services the studio's view model works through. Whatever the caller
 * has set is kept, and each empty member gets the real implementation: configuration store,
 * logger, clock, disk and snapshot tools, power checks and desktop actions. The defaults are
 * mostly small lambdas that do their work when called, so filling them in scans no disk and opens
 * no file. Some are built from members filled earlier, which makes the order of the steps matter.
 */
#include "VaelBackupApp/Studio/BackupStudioServices.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"
#include "VaelBackupCore/Engine/MountedVolumesRepositoryOpener.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"
#include "VaelDiskCore/Locks/VolumeLockResolver.hpp"
#include "VaelDiskCore/Smart/NVMeSmartEngine.hpp"
#include "VaelKit/Concurrency/VaelMainExecutor.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/Trash.hpp"

namespace vael {

// Starts from an empty value, so every member that has a default receives it.
BackupStudioServices BackupStudioServices::system() { return BackupStudioServices{}.withDefaults(); }

// Works on a copy and leaves this value as it was. Filling an already filled value changes
// nothing, so it may be applied twice.
BackupStudioServices BackupStudioServices::withDefaults() const {
    BackupStudioServices s = *this;
    if (!s.store) s.store = std::make_shared<BackupConfigStore>();
    if (!s.logger) s.logger = VaelAppLogger::shared("VaelBackup");
    if (!s.mainExecutor) s.mainExecutor = VaelMainExecutor::main();
    // A plain pointer, not owned: a clock supplied by a caller must outlive these services and the
    // functions that capture it.
    if (!s.clock) s.clock = &Clock::system();
    // The opener keeps its own copy of `engineServices` as it stands at this step; later changes
    // to `s` do not reach it.
    if (!s.openerFor)
        s.openerFor = [engineServices = s.engineServices](std::vector<DiskVolumeInfo> volumes) {
            return std::make_shared<const MountedVolumesRepositoryOpener>(std::move(volumes), engineServices);
        };
    if (!s.scanAllDisks) s.scanAllDisks = [] { return DiskDiscoveryEngine().scanAllDisks(); };
    if (!s.readSmartReports) s.readSmartReports = [] { return NVMeSmartEngine().readAllNVMeReports(); };
    if (!s.listLocalSnapshots)
        s.listLocalSnapshots = [](const std::vector<std::string>& folders) {
            return APFSSnapshotHelper::listLocalSnapshotPaths(folders);
        };
    // Captures the clock chosen above, so this step must come after the clock's default; before it
    // the pointer could still be null. A test's manual clock thus reaches the snapshots as well.
    if (!s.createLocalSnapshot)
        s.createLocalSnapshot = [clock = s.clock](const std::vector<std::string>& folders) {
            return APFSSnapshotHelper::createLocalSnapshots(folders, *clock);
        };
    if (!s.localSnapshotSupport)
        s.localSnapshotSupport = [](const std::vector<std::string>& folders) {
            return APFSSnapshotHelper::localSnapshotSupport(folders);
        };
    // A run's snapshot is the snapshot action's own.
    if (!s.engineServices.createLocalSnapshot) s.engineServices.createLocalSnapshot = s.createLocalSnapshot;
    if (!s.hasFullDiskAccess) s.hasFullDiskAccess = [] { return BackupSystemAndExport::hasFullDiskAccess(); };
    if (!s.ejectDisk) s.ejectDisk = [](const std::string& wholeDiskID) { DiskDiscoveryEngine().eject(wholeDiskID); };
    // Passes on just the plan's battery and Wi-Fi conditions; nothing else of the plan affects the
    // answer.
    if (!s.evaluateConditions)
        s.evaluateConditions = [](const BackupPlan& plan) {
            return BackupPreFlightAndHooks::evaluateConditions(plan.pauseOnBattery, plan.minimumBatteryPercent,
                                                               plan.allowedWiFiSSIDs);
        };
    if (!s.isRunningOnBatteryPower) s.isRunningOnBatteryPower = [] { return BackupPreFlightAndHooks::isRunningOnBatteryPower(); };
    if (!s.createInstantDemoPlan) s.createInstantDemoPlan = BackupDemoVault::createInstantDemoPlan;
    if (!s.setLaunchAtLogin) s.setLaunchAtLogin = [](bool enabled) { BackupConfigStore::setLaunchAtLogin(enabled); };
    if (!s.scanVolumeLocks)
        s.scanVolumeLocks = [](const std::string& path) { return VolumeLockResolver().scanLocks(path); };
    if (!s.releaseLockHolder)
        s.releaseLockHolder = [](const VolumeLockProcess& holder) { return VolumeLockResolver().releaseProcess(holder, false); };
    // A fixed name for callers that supply none of their own.
    if (!s.computerName) s.computerName = [] { return std::string("This Computer"); };
    // The folder itself is opened: revealing it would show its parent with the folder selected.
    if (!s.revealFolder) s.revealFolder = [](const std::string& folder) { platform::openWithDesktop(folder); };
    if (!s.openFile) s.openFile = [](const std::string& file) { platform::openWithDesktop(file); };
    if (!s.moveToTrash) s.moveToTrash = [](const std::filesystem::path& item) { platform::moveToTrash(item); };
    if (!s.launchSuiteApp) s.launchSuiteApp = [](VaelSuiteApp app) { return launch(app); };
    // A sibling that is running counts even when no installation of it is found.
    if (!s.isSuiteAppAvailable)
        s.isSuiteAppAvailable = [](VaelSuiteApp app) { return isInstalled(app) || isRunning(app); };
    // The dialogs, the notification, the window check and both tile publishers have no default and
    // may still be empty here, so their users must test them before calling.
    return s;
}

}  // namespace vael
