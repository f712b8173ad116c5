#pragma once
// The drives tab as plain values: the header, one card per external volume, the open-handles
// card of the last lock inspection, one card per SMART report and the local-snapshot card. The
// widgets paint these and forward their input; everything here is read from the view model.

#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Models/SmartAndBenchmarkModels.hpp"
#include "VaelDiskCore/Models/VolumeLockProcess.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class BackupStudioViewModel;

// The locks card lists this many holders at most; its title counts them all.
inline constexpr std::size_t kDrivesLockRowLimit = 12;
// The snapshot card lists this many names at most, with no sign that more exist.
inline constexpr std::size_t kDrivesSnapshotLimit = 6;
// The sibling program that opens the startup disk's local snapshots.
inline constexpr VaelSuiteApp kDrivesSnapshotSibling = VaelSuiteApp::vaelDisk;

// The badge and label texts, the same in every language.
std::string_view drivesFileSystemBadge(DiskFileSystemKind kind);
std::string_view drivesBusLabel(DiskBusProtocol bus);
// "<free> free of <total> · <mount point, else the volume's identifier>".
std::string drivesCapacityLine(const DiskVolumeInfo& volume, VaelLanguage language);
// The danger colour strictly above 90 % used, the accent colour otherwise.
VaelColor drivesUsageBarColor(double usedFraction);
// "Open Handles Locking \"<name>\" (<count>)" and its Turkish form.
std::string drivesLocksTitle(const std::optional<std::string>& volumeName, std::size_t count, VaelLanguage language);
// "Written: 1.5 TB · Temp: 41°C · Wear: 7% · Media Errors: 0" and its Turkish form.
std::string drivesSmartDetailLine(const NVMeSmartReport& report, VaelLanguage language);
// Warning below 85, success from 85.
VaelColor drivesSmartScoreColor(int healthScore);
// Why "/" can take no local snapshot, as the snapshot card and the failure toast say it; nothing
// when it can.
std::optional<std::string> localSnapshotObstacle(const APFSSnapshotHelper::LocalSnapshotSupport& support,
                                                 VaelLanguage language);

struct DrivesVolumeCardState {
    DiskVolumeInfo volume;
    std::string symbolName;
    VaelColor symbolColor;
    std::string fileSystemBadge;
    std::string busLabel;
    std::optional<std::string> readOnlyNTFSBadge;
    std::string capacityLine;
    double usedFraction = 0;
    VaelColor barColor;
    // A button's title while it is shown.
    std::optional<std::string> bindTitle;
    std::optional<std::string> locksTitle;
    std::optional<std::string> ejectTitle;
    bool operator==(const DrivesVolumeCardState&) const = default;
};
DrivesVolumeCardState drivesVolumeCardState(const DiskVolumeInfo& volume, VaelLanguage language);

struct DrivesLockRowState {
    VolumeLockProcess process;
    std::string processName;
    std::string pidText;  // "PID 812"
    std::string lockedPath;
    // The release button's title, absent for a protected process.
    std::optional<std::string> releaseTitle;
    bool operator==(const DrivesLockRowState&) const = default;
};

struct DrivesLocksCardState {
    std::string symbolName;
    std::string title;
    std::string dismissTitle;
    std::vector<DrivesLockRowState> rows;  // the first kDrivesLockRowLimit holders
    bool operator==(const DrivesLocksCardState&) const = default;
};

struct DrivesSmartCardState {
    std::string id;
    std::string modelName;
    std::string detailLine;
    std::string scoreText;  // "93/100"
    VaelColor scoreColor;
    bool operator==(const DrivesSmartCardState&) const = default;
};

struct DrivesSnapshotCardState {
    std::string symbolName;
    std::string title;
    std::string createTitle;
    std::string createSymbolName;
    // The create button is disabled, and this said beside it, where "/" can take no snapshot.
    std::optional<std::string> unavailableText;
    // Offered only where the sibling program is installed or running.
    bool offersSibling = false;
    std::string openInSiblingTitle;
    std::string openInSiblingSymbolName;
    VaelSuiteApp sibling = kDrivesSnapshotSibling;
    // The sibling's name as the button and the not-installed toast say it.
    std::string siblingLabel;
    std::vector<std::string> names;  // the first kDrivesSnapshotLimit
    std::optional<std::string> emptyText;
    bool operator==(const DrivesSnapshotCardState&) const = default;
};

struct DrivesTabState {
    std::string headerTitle;
    std::string headerSubtitle;
    std::string rescanTitle;  // "Scanning…" while a scan runs, when the button does nothing
    std::string rescanSymbolName;
    bool isScanning = false;
    std::string volumesTitle;  // "Connected External Volumes (<count>)"
    std::vector<DrivesVolumeCardState> volumes;
    // Without external volumes: the empty card's symbol and text.
    std::string emptyVolumesSymbolName;
    std::optional<std::string> emptyVolumesText;
    // Only while the last inspection's holders are listed.
    std::optional<DrivesLocksCardState> locks;
    std::string smartTitle;
    std::vector<DrivesSmartCardState> smartReports;
    std::optional<std::string> emptySmartText;
    DrivesSnapshotCardState snapshots;
    bool operator==(const DrivesTabState&) const = default;
};
DrivesTabState drivesTabState(const BackupStudioViewModel& viewModel);

// Every symbol name the drives tab shows.
const std::vector<std::string>& drivesTabSymbolNames();

}  // namespace vael
