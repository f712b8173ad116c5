/*
 * Builds the plain display values of the drives tab: volume cards, the card of processes holding a
 * volume, drive health rows and the local snapshot card. drivesTabState reads the view model and
 * passes each volume to drivesVolumeCardState and each health report to the line and colour
 * helpers, so the wording and thresholds live in small functions that take plain values. Those
 * helpers keep no state between calls. Texts are picked by vaelText from an English and a Turkish
 * wording, with the language passed down from the caller. A part that doesn't apply, such as a
 * button title or an empty-list text, is left unset instead of being filled with a placeholder.
 */
#include "VaelBackupApp/Studio/DrivesTabState.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/printf.h>

#include <algorithm>

namespace vael {
namespace {

// The symbol names are constants because both the state builders and drivesTabSymbolNames use
// them; a symbol added here must also be added to that list.
constexpr std::string_view kRescanSymbol = "arrow.clockwise";
constexpr std::string_view kNoVolumeSymbol = "externaldrive.badge.questionmark";
constexpr std::string_view kVolumeSymbol = "externaldrive.fill.badge.checkmark";
constexpr std::string_view kReadOnlyNTFSSymbol = "externaldrive.fill.trianglebadge.exclamationmark";
constexpr std::string_view kLocksSymbol = "exclamationmark.lock.fill";
constexpr std::string_view kSnapshotsSymbol = "clock.badge.checkmark";
constexpr std::string_view kCreateSnapshotSymbol = "camera.aperture";
constexpr std::string_view kOpenInSiblingSymbol = "arrow.up.right.square";

using studio::accent;

}  // namespace

std::string_view drivesFileSystemBadge(DiskFileSystemKind kind) { return DiskFileSystemKinds::rawValue(kind); }

std::string_view drivesBusLabel(DiskBusProtocol bus) {
    // Any drive on the PCIe NVMe bus here, not one maker's built-in one.
    if (bus == DiskBusProtocol::appleFabric) return "NVMe";
    return DiskBusProtocols::rawValue(bus);
}

std::string drivesCapacityLine(const DiskVolumeInfo& volume, VaelLanguage language) {
    // A volume without a mount point is identified by its id, so the line still ends with
    // something that tells volumes apart.
    const std::string& location = volume.mountPoint ? *volume.mountPoint : volume.id;
    return VaelByteFormatter::format(volume.freeBytes, language) + " " + vaelText("free of", "boş /", language) + " " +
           VaelByteFormatter::format(volume.totalBytes, language) + " \u00B7 " + location;
}

// The comparison is strict: a volume at exactly 0.9 keeps the accent colour, and one at 0.91 gets
// the danger colour.
VaelColor drivesUsageBarColor(double usedFraction) { return usedFraction > 0.9 ? VaelGlassTokens::danger : accent(); }

std::string drivesLocksTitle(const std::optional<std::string>& volumeName, std::size_t count, VaelLanguage language) {
    // A missing name leaves an empty pair of quotes in the title, so the sentence keeps its shape
    // in both languages.
    const std::string quoted = "\"" + volumeName.value_or("") + "\"";
    const std::string n = std::to_string(count);
    return vaelText("Open Handles Locking " + quoted + " (" + n + ")",
                    quoted + " Diskini Kilitleyen Süreçler (" + n + ")", language);
}

std::string drivesSmartDetailLine(const NVMeSmartReport& report, VaelLanguage language) {
    // Decimal terabytes, not binary ones: 2,500,000,000,000 bytes written gives 2.5 here, which is
    // then formatted with one decimal.
    const double terabytes = report.totalBytesWritten / 1e12;
    // Widened to match the %llu in both format strings, whatever integer type the report uses.
    const auto mediaErrors = static_cast<unsigned long long>(report.mediaErrors);
    const std::string written = VaelByteFormatter::formatDecimal(terabytes, 1, language);
    const std::string en =
        fmt::sprintf("Written: %s TB \u00B7 Temp: %d\u00B0C \u00B7 Wear: %d%% \u00B7 Media Errors: %llu", written,
                     report.temperatureCelsius, report.percentageUsed, mediaErrors);
    // Turkish puts the percent sign before the number, so a wear of 3 reads "%3" here and "3%" in
    // English; in the format, "%%" prints the sign and "%d" the value.
    const std::string tr =
        fmt::sprintf("Yazılan: %s TB \u00B7 Sıcaklık: %d\u00B0C \u00B7 Aşınma: %%%d \u00B7 Medya Hatası: %llu",
                     written, report.temperatureCelsius, report.percentageUsed, mediaErrors);
    return vaelText(en, tr, language);
}

VaelColor drivesSmartScoreColor(int healthScore) {
    // A score of 85 is still shown as success; 84 is the first to be shown as a warning.
    return healthScore < 85 ? VaelGlassTokens::warning : VaelGlassTokens::success;
}

// Returns the first thing that stands in the way of local snapshots, or nothing when the folder is
// on btrfs and the tool is installed. The file system is checked before the tool, since installing
// the tool would not help a folder that is on another file system.
std::optional<std::string> localSnapshotObstacle(const APFSSnapshotHelper::LocalSnapshotSupport& support,
                                                 VaelLanguage language) {
    const std::string& folder = support.folder;
    if (!support.onBtrfs && !support.fileSystemType.empty()) {
        const std::string& type = support.fileSystemType;
        return vaelText("Local snapshots need btrfs: " + folder + " is on " + type + ".",
                        "Yerel snapshot için btrfs gerekir: " + folder + " " + type + " üzerinde.", language);
    }
    // Reached with an empty file system type, so the text can only say what the folder is not on.
    if (!support.onBtrfs)
        return vaelText("Local snapshots need btrfs, and " + folder + " is not on btrfs.",
                        "Yerel snapshot için btrfs gerekir; " + folder + " btrfs üzerinde değil.", language);
    if (!support.toolInstalled)
        return vaelText("Local snapshots need the btrfs tool: install btrfs-progs.",
                        "Yerel snapshot için btrfs aracı gerekir: btrfs-progs paketini kurun.", language);
    return std::nullopt;
}

DrivesVolumeCardState drivesVolumeCardState(const DiskVolumeInfo& volume, VaelLanguage language) {
    DrivesVolumeCardState card;
    card.volume = volume;
    const bool ntfsReadOnly = volume.isNTFSReadOnly();
    card.symbolName = std::string(ntfsReadOnly ? kReadOnlyNTFSSymbol : kVolumeSymbol);
    card.symbolColor = ntfsReadOnly ? VaelGlassTokens::warning : accent();
    card.fileSystemBadge = std::string(drivesFileSystemBadge(volume.fileSystem));
    card.busLabel = std::string(drivesBusLabel(volume.busProtocol));
    if (ntfsReadOnly) card.readOnlyNTFSBadge = vaelText("Read-Only NTFS", "Salt-Okunur NTFS", language);
    card.capacityLine = drivesCapacityLine(volume, language);
    card.usedFraction = volume.usedFraction();
    card.barColor = drivesUsageBarColor(card.usedFraction);
    // This asks for read-only in general, while the badge and warning colour above depend on the
    // NTFS case alone.
    if (!volume.isReadOnly) card.bindTitle = vaelText("Bind as Backup Target", "Yedek Hedefi Yap", language);
    if (volume.isMounted) card.locksTitle = vaelText("Locks", "Kilitler", language);
    if (volume.canSafelyEject()) card.ejectTitle = vaelText("Eject", "Çıkar", language);
    return card;
}

DrivesTabState drivesTabState(const BackupStudioViewModel& viewModel) {
    const VaelLanguage l = viewModel.language();
    DrivesTabState s;
    s.headerTitle =
        vaelText("External Backup Drives & NVMe SMART Health", "Harici Yedek Diskleri & NVMe SMART Sağlığı", l);
    s.headerSubtitle = vaelText(
        "Bind any USB or Thunderbolt drive by its UUID for an automatic backup when it is plugged in and a safe "
        "eject afterwards.",
        "Herhangi bir USB veya Thunderbolt diski UUID'siyle bağlayıp takılınca otomatik yedekleme ve ardından güvenli "
        "çıkarma kurun.",
        l);
    s.isScanning = viewModel.isScanningDrives();
    s.rescanTitle = s.isScanning ? vaelText("Scanning…", "Taranıyor…", l) : vaelText("Rescan Drives", "Diskleri Tara", l);
    s.rescanSymbolName = std::string(kRescanSymbol);

    // The heading's count, the cards and the empty text all come from this one local list, so they
    // agree with each other.
    const std::vector<DiskVolumeInfo> volumes = viewModel.externalVolumes();
    s.volumesTitle =
        vaelText("Connected External Volumes (", "Bağlı Harici Birimler (", l) + std::to_string(volumes.size()) + ")";
    for (const DiskVolumeInfo& volume : volumes) s.volumes.push_back(drivesVolumeCardState(volume, l));
    s.emptyVolumesSymbolName = std::string(kNoVolumeSymbol);
    if (volumes.empty())
        s.emptyVolumesText = vaelText(
            "No external USB or Thunderbolt drives detected right now. Plug in a drive and "
            "VaelBackup will detect it automatically.",
            "Şu anda bağlı harici USB veya Thunderbolt diski bulunamadı. Bir disk taktığınızda "
            "VaelBackup otomatik algılayacaktır.",
            l);

    const std::vector<VolumeLockProcess>& holders = viewModel.inspectedVolumeLocks();
    if (!holders.empty()) {
        DrivesLocksCardState locks;
        locks.symbolName = std::string(kLocksSymbol);
        // The title gets the full number of holders, not the number of rows, so it still tells the
        // true total when the list below is cut at kDrivesLockRowLimit.
        locks.title = drivesLocksTitle(viewModel.inspectedLockVolumeName(), holders.size(), l);
        locks.dismissTitle = vaelText("Dismiss", "Kapat", l);
        const std::size_t shown = std::min(holders.size(), kDrivesLockRowLimit);
        for (std::size_t i = 0; i < shown; ++i) {
            const VolumeLockProcess& holder = holders[i];
            // The row carries the whole process record beside its display texts. The last field,
            // the release title, starts unset and is filled only by the check below.
            DrivesLockRowState row{holder, holder.processName, fmt::sprintf("PID %d", holder.pid), holder.lockedPath,
                                   std::nullopt};
            // Protected system processes are listed, so the user sees what holds the volume, but
            // their rows get no release title.
            if (!holder.isProtectedSystemProcess()) row.releaseTitle = vaelText("Release", "Serbest Bırak", l);
            locks.rows.push_back(std::move(row));
        }
        s.locks = std::move(locks);
    }

    s.smartTitle = vaelText("NVMe SSD SMART Health", "NVMe SSD SMART Sağlığı", l);
    for (const NVMeSmartReport& report : viewModel.smartReports()) {
        // Taken once, so that the number shown and its colour come from the same score.
        const int score = report.healthScore();
        s.smartReports.push_back({report.id, report.modelName, drivesSmartDetailLine(report, l),
                                  fmt::sprintf("%lld", static_cast<long long>(score)) + "/100",
                                  drivesSmartScoreColor(score)});
    }
    if (s.smartReports.empty())
        s.emptySmartText = vaelText("No NVMe SMART sensors reported.", "Raporlanan NVMe SMART sensörü bulunamadı.", l);

    // Local snapshots here are btrfs snapshots of the subvolumes that hold the plans' sources.
    DrivesSnapshotCardState& snap = s.snapshots;
    snap.symbolName = std::string(kSnapshotsSymbol);
    snap.title = vaelText("Local btrfs Snapshots of Backup Sources", "Yedek Kaynaklarının Yerel btrfs Snapshot'ları", l);
    snap.createTitle = vaelText("Create btrfs Snapshot", "Anlık btrfs Snapshot Al", l);
    snap.createSymbolName = std::string(kCreateSnapshotSymbol);
    // Set to the reason when snapshots can't be made here; the names below are filled in
    // regardless, so existing snapshots are still listed.
    snap.unavailableText = localSnapshotObstacle(viewModel.localSnapshotSupport(), l);
    snap.siblingLabel = std::string(rawValue(kDrivesSnapshotSibling));
    snap.offersSibling = viewModel.snapshotSiblingAvailable();
    snap.openInSiblingTitle = vaelText("Open in " + snap.siblingLabel, snap.siblingLabel + "'da Aç", l);
    snap.openInSiblingSymbolName = std::string(kOpenInSiblingSymbol);
    const std::vector<std::string>& names = viewModel.apfsLocalSnapshots();
    // Copies the leading names, up to the limit. The minimum keeps the end iterator inside the
    // list when it is shorter than that, and the cast gives the signed offset that iterator
    // arithmetic expects.
    snap.names.assign(names.begin(),
                      names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), kDrivesSnapshotLimit)));
    if (names.empty())
        snap.emptyText = vaelText("No local btrfs snapshots of the backup sources yet.",
                                  "Yedek kaynaklarının henüz yerel btrfs anlık görüntüsü yok.", l);
    return s;
}

// The list is built on the first call and kept until the program ends, so callers may hold on to
// the returned reference.
const std::vector<std::string>& drivesTabSymbolNames() {
    static const std::vector<std::string> names{
        std::string(kRescanSymbol),         std::string(kNoVolumeSymbol),      std::string(kVolumeSymbol),
        std::string(kReadOnlyNTFSSymbol),   std::string(kLocksSymbol),         std::string(kSnapshotsSymbol),
        std::string(kCreateSnapshotSymbol), std::string(kOpenInSiblingSymbol),
    };
    return names;
}

}  // namespace vael
