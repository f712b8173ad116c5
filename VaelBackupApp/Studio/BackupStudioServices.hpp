#pragma once
// Everything the studio's view model reaches the world through. `system()` gives the real
// machine for what needs no window system; the program adds its dialogs, its notifications and
// its computer name, and tests replace whatever they pin (a manual clock and a queue for the main
// executor, disks, power, dialogs).

#include "VaelBackupApp/Studio/StudioDialogs.hpp"
#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Operations/BackupDemoVault.hpp"
#include "VaelBackupCore/Operations/BackupPreFlightAndHooks.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Models/VolumeLockProcess.hpp"
#include "VaelDiskCore/Models/SmartAndBenchmarkModels.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveActivityTile.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

class BackupConfigStore;
class Clock;
class RepositoryOpener;
class VaelAppLogger;
class VaelMainExecutor;

// A desktop notification. An urgent one (a run that failed or was held back) stays until the user
// closes it: nobody may be looking when it arrives.
struct StudioNotification {
    std::string title;
    std::string body;
    bool urgent = false;

    bool operator==(const StudioNotification&) const = default;
};

struct BackupStudioServices {
    // Plans, history, settings and secrets.
    std::shared_ptr<BackupConfigStore> store;
    // The clock of the engine's runs and of the demo vault.
    BackupEngineServices engineServices;
    // Turns the mounted volumes of the last disk scan into the opener of every vault operation.
    std::function<std::shared_ptr<const RepositoryOpener>(std::vector<DiskVolumeInfo> mountedVolumes)> openerFor;
    std::shared_ptr<VaelAppLogger> logger;
    // The GUI thread's executor; its delayed posts are the view model's timers.
    std::shared_ptr<VaelMainExecutor> mainExecutor;
    // Timestamps, schedules and the drive-mount debounce.
    const Clock* clock = nullptr;
    // Worker threads of the library work.
    std::size_t workerCount = 4;

    std::function<std::vector<PhysicalDiskInfo>()> scanAllDisks;
    std::function<std::vector<NVMeSmartReport>()> readSmartReports;
    // Local snapshots of the btrfs subvolumes holding the folders (the plans' sources): the paths
    // of ours there, and new ones (also what the runs make, unless `engineServices` has its own).
    std::function<std::vector<std::string>(const std::vector<std::string>& folders)> listLocalSnapshots;
    std::function<APFSSnapshotHelper::LocalSnapshotOutcome(const std::vector<std::string>& folders)>
        createLocalSnapshot;
    // Whether those folders can take one, and what stands in the way when not.
    std::function<APFSSnapshotHelper::LocalSnapshotSupport(const std::vector<std::string>& folders)>
        localSnapshotSupport;
    std::function<bool()> hasFullDiskAccess;
    // Ejects the whole disk; throws DiskOperationError with the tool's message.
    std::function<void(const std::string& wholeDiskID)> ejectDisk;
    std::function<PreFlightConditionResult(const BackupPlan& plan)> evaluateConditions;
    std::function<bool()> isRunningOnBatteryPower;
    std::function<InstantDemoVault(const BackupEngine& engine, BackupConfigStore& store, const Clock& clock,
                                   std::stop_token stop, const BackupProgressHandler& onProgress)>
        createInstantDemoPlan;
    std::function<void(bool enabled)> setLaunchAtLogin;

    // Volume locks: the processes holding files open below a path (never fails; empty when the
    // scan cannot run), and a terminate signal to one of them, delivered only while its pid still
    // names the process scanned; true when delivered.
    std::function<std::vector<VolumeLockProcess>(const std::string& path)> scanVolumeLocks;
    std::function<bool(const VolumeLockProcess& holder)> releaseLockHolder;

    // The name of this computer as the user knows it.
    std::function<std::string()> computerName;
    // Shows a desktop notification; does nothing where no notification service runs.
    std::function<void(const StudioNotification& notification)> postNotification;
    // Whether the studio window is on screen now (shown, not minimised); taken as shown without it.
    std::function<bool()> isWindowShown;
    // The suite's live tile of this program: the running operation's text, or idle with none.
    std::function<void(const std::optional<std::string>& activeText)> publishSuiteTile;
    // The tile itself, for the suite's telemetry bus; nothing is published without it.
    std::function<void(const VaelLiveActivityTile& tile)> publishLiveTile;
    // Opens a folder in the file manager, showing what it holds.
    std::function<void(const std::string& folder)> revealFolder;
    // Opens a file in the application the desktop has for it.
    std::function<void(const std::string& file)> openFile;
    // Moves a file or link to the desktop's trash; throws std::system_error when it cannot.
    std::function<void(const std::filesystem::path& item)> moveToTrash;
    // Brings a sibling program up; false when it is not installed.
    std::function<bool(VaelSuiteApp app)> launchSuiteApp;
    // Whether the sibling program can be brought up: installed or running.
    std::function<bool(VaelSuiteApp app)> isSuiteAppAvailable;
    // Modal questions; without them every alert counts as closed and every prompt as cancelled.
    std::shared_ptr<StudioDialogs> dialogs;

    // The real machine for everything above but the dialogs, the notifications and the tile:
    // the default configuration folder, the secret store, the shared "VaelBackup" logger, the
    // kit's main executor, the system clock, the disk and power layers.
    static BackupStudioServices system();
    // This value with every empty member filled from `system()`.
    BackupStudioServices withDefaults() const;
};

}  // namespace vael
