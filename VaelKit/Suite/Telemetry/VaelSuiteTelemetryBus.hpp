#pragma once
// The suite's shared blackboard. Each suite program writes small JSON files about itself into the
// suite's shared folder (the one that also holds the command mailboxes) and says so with a
// session-bus notification; any suite program reads them back, ignoring what is stale or was
// written by a process that has ended:
//
//   <root>/<lower-case raw value>-live.json    the status record of seven sibling programs
//   <root>/LiveTiles/<lower-case raw value>.json    one live tile per program
//
// Files follow the shared folder's rules with a 1 MiB bound: folders 0700, files 0600 replaced
// atomically, and only a regular file of this user that no one else can write to, in a folder
// of the same kind, is read; anything else reads as absent and is left where it is. Readers never
// delete, and the last writer wins.
//
// Every operation is silent: a failure to write, read or decode means nothing was written, or
// nothing was found. The bus keeps no state beyond its root and its notification centre, so one
// bus may be used from several threads; observers' handlers run on the centre's main executor.

#include "VaelKit/Suite/Telemetry/VaelLiveActivityTile.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveStatusRecords.hpp"
#include "VaelKit/Suite/Telemetry/VaelRect.hpp"
#include "VaelKit/Suite/Telemetry/VaelVirtualMemorySummary.hpp"
#include "VaelKit/Suite/VaelDistributedNotificationCenter.hpp"
#include "Platform/SystemMemory.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class VaelSuiteTelemetryBus {
public:
    // Said whenever a publisher asks to notify peers; it does not say what changed.
    static constexpr std::string_view telemetryUpdatedNotification = "com.zantheron.suite.telemetryUpdated";
    // Carries the dock target under a dragged focus panel: "mini", "studio" or "none".
    static constexpr std::string_view focusDockHoverNotification = "com.zantheron.suite.focusDockHover";
    static constexpr std::size_t maxFileBytes = 1 << 20;
    // The window within which the memory application's status counts for the summary.
    static constexpr double virtualMemoryStatusMaxAgeSeconds = 18;

    // Files below `baseDirectory`, or without one in the suite's shared folder. Creates no folder.
    // A null `notifications` is the process's shared centre; `kernel` is where the memory summary
    // reads the kernel's figures.
    explicit VaelSuiteTelemetryBus(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                   std::shared_ptr<VaelDistributedNotificationCenter> notifications = nullptr,
                                   platform::KernelRoots kernel = {});

    // The process-wide bus, made on first use.
    static VaelSuiteTelemetryBus& shared();

    const std::filesystem::path& baseDirectory() const { return root_; }
    std::filesystem::path liveTilesDirectory() const { return root_ / "LiveTiles"; }
    // "<lower-case raw value>-live.json" in the root.
    std::filesystem::path statusFile(VaelSuiteApp app) const;
    // "<lower-case raw value>.json" in LiveTiles.
    std::filesystem::path liveTileFile(VaelSuiteApp app) const;

    // ---- status records: write the publisher's file; those with `notifyPeers` say so when
    // asked, even when the record could not be written.
    void publishRAMStatus(const VaelRAMLiveStatus& status, bool notifyPeers);
    void publishPulseStatus(const VaelPulseLiveStatus& status);
    void publishKillStatus(const VaelKillLiveStatus& status);
    void publishMixerStatus(const VaelMixerLiveStatus& status, bool notifyPeers);
    void publishMusicStatus(const VaelMusicLiveStatus& status, bool notifyPeers);
    void publishFocusStatus(const VaelFocusLiveStatus& status, bool notifyPeers);
    void publishTaskStatus(const VaelTaskLiveStatus& status, bool notifyPeers);

    // The record when its file reads, decodes and is fresh (see isFresh of the records).
    std::optional<VaelRAMLiveStatus> readRAMStatus(Date now, double maxAgeSeconds) const;
    std::optional<VaelPulseLiveStatus> readPulseStatus(Date now, double maxAgeSeconds) const;
    std::optional<VaelKillLiveStatus> readKillStatus(Date now, double maxAgeSeconds) const;
    std::optional<VaelMixerLiveStatus> readMixerStatus(Date now, double maxAgeSeconds) const;
    std::optional<VaelMusicLiveStatus> readMusicStatus(Date now, double maxAgeSeconds) const;
    std::optional<VaelFocusLiveStatus> readFocusStatus(Date now, double maxAgeSeconds) const;
    std::optional<VaelTaskLiveStatus> readTaskStatus(Date now, double maxAgeSeconds) const;

    // Removes the status file of one of the seven publishers; other applications have none.
    // Posts nothing.
    void clearStatus(VaelSuiteApp app);

    // ---- live tiles
    // Writes the tile's file, replacing the application's earlier one; says so when asked, but
    // only when the tile could be encoded.
    void publishLiveTile(const VaelLiveActivityTile& tile, bool notifyPeers);
    // Removes the application's tile file. Posts nothing.
    void clearLiveTile(VaelSuiteApp app);
    // Every fresh tile of every ".json" file in LiveTiles (any letter case, hidden files left
    // out, whatever the file is named), higher priority first, then the later first; ties keep
    // the folder's order.
    std::vector<VaelLiveActivityTile> readLiveTiles(Date now, double maxAgeSeconds) const;

    // ---- notifications; the caller keeps each token, and resetting it removes the observer.
    [[nodiscard]] VaelDistributedObserverToken observeTelemetryUpdates(std::function<void()> handler);
    // Posts the hover target, or "none" without one.
    void postFocusDockHoverTarget(const std::optional<std::string>& target);
    // `handler` receives "mini" or "studio", and nullopt for anything else ("none", another
    // word, another letter case, no text).
    [[nodiscard]] VaelDistributedObserverToken observeFocusDockHover(
        std::function<void(const std::optional<std::string>&)> handler);

    // Where a dragged focus panel drops: "mini" when the mini target qualifies, else "studio"
    // when the studio target does, else nullopt. A target qualifies when both it and the dragged
    // frame are wider and taller than 1 and either the dragged frame's centre is inside it or
    // their overlap covers at least 22 % of the dragged frame. All three in one coordinate space.
    static std::optional<std::string> detectDockDropTarget(const VaelRect& draggedFrame,
                                                           const std::optional<VaelRect>& miniTarget,
                                                           const std::optional<VaelRect>& studioTarget);

    // Whether a publisher's process still exists, whoever it belongs to; false below 1.
    static bool isPIDAlive(std::int32_t pid);

    // The machine's memory, compressed memory and swap merged with the memory application's
    // disk-backed memory: from its status when it is fresh within 18 s of `now`, otherwise from
    // its sparse disks found mounted. Reads only; never fails.
    VaelVirtualMemorySummary readVirtualMemorySummary(Date now) const;

private:
    template <class Record>
    void publishStatus(VaelSuiteApp app, const Record& record, bool notifyPeers);
    template <class Record>
    std::optional<Record> readStatus(VaelSuiteApp app, Date now, double maxAgeSeconds) const;
    void notifyPeers();

    std::filesystem::path root_;
    std::shared_ptr<VaelDistributedNotificationCenter> notifications_;
    platform::KernelRoots kernel_;
};

}  // namespace vael
