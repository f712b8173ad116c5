/*
 * Writes and reads the small JSON files through which the suite's programs tell each other their
 * state, and posts or relays the notifications that go with them. A publisher's record is encoded,
 * its folder prepared and the file written before peers are told, so that a peer reading on the
 * notification finds the new content. Readers check the folder, read the file, decode it and drop
 * what is not fresh, and each of these failures gives the same empty answer. The members are set
 * in the constructor and not reassigned, so the operations need no lock for them.
 */
#include "VaelKit/Suite/Telemetry/VaelSuiteTelemetryBus.hpp"

#include "Platform/RunningProcesses.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Suite/VaelSuiteSharedFolder.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vael {
namespace {

namespace fs = std::filesystem;

// Writers, readers and the clearing methods all derive file names from this one spelling; changing
// it in one place only would make them miss each other's files.
std::string lowerRaw(VaelSuiteApp app) { return text::asciiLowercased(rawValue(app)); }

// The seven applications that publish a status record.
constexpr std::array statusPublishers{VaelSuiteApp::vaelRAM,   VaelSuiteApp::vaelPulse, VaelSuiteApp::vaelKill,
                                      VaelSuiteApp::vaelMixer, VaelSuiteApp::vaelMusic, VaelSuiteApp::vaelFocus,
                                      VaelSuiteApp::vaelTask};

// The record in `data` when it decodes and is fresh.
template <class Record>
std::optional<Record> freshRecord(const std::optional<std::string>& data, Date now, double maxAgeSeconds) {
    // An absent file, text that does not decode and a stale record all end as nullopt, so a caller
    // cannot tell them apart. Only JsonDecodeError is swallowed; another exception would pass
    // through.
    if (!data) return std::nullopt;
    try {
        auto record = Record::decode(*data);
        if (record.isFresh(now, maxAgeSeconds)) return record;
    } catch (const JsonDecodeError&) {
    }
    return std::nullopt;
}

// Unlinks a file (or a link), never a folder.
void removeEntry(const fs::path& file) { ::unlink(file.c_str()); }

}  // namespace

VaelSuiteTelemetryBus::VaelSuiteTelemetryBus(std::optional<fs::path> baseDirectory,
                                             std::shared_ptr<VaelDistributedNotificationCenter> notifications,
                                             platform::KernelRoots kernel)
    : root_(baseDirectory ? std::move(*baseDirectory) : VaelSuiteSharedFolder::defaultRoot()),
      notifications_(notifications ? std::move(notifications) : VaelDistributedNotificationCenter::shared()),
      kernel_(std::move(kernel)) {}

VaelSuiteTelemetryBus& VaelSuiteTelemetryBus::shared() {
    // A function-local static is built on the first call, and the language guarantees that
    // concurrent first calls build it just once.
    static VaelSuiteTelemetryBus bus;
    return bus;
}

fs::path VaelSuiteTelemetryBus::statusFile(VaelSuiteApp app) const { return root_ / (lowerRaw(app) + "-live.json"); }

fs::path VaelSuiteTelemetryBus::liveTileFile(VaelSuiteApp app) const {
    return liveTilesDirectory() / (lowerRaw(app) + ".json");
}

void VaelSuiteTelemetryBus::notifyPeers() { notifications_->post(telemetryUpdatedNotification); }

// ---- status records ----

template <class Record>
void VaelSuiteTelemetryBus::publishStatus(VaelSuiteApp app, const Record& record, bool notify) {
    // Encoding comes first, so a record that cannot be encoded neither prepares the folder nor
    // touches the previous file, which readers go on seeing until it turns stale.
    if (const auto data = record.encode(); data && VaelSuiteSharedFolder::prepareFolder(root_, root_))
        VaelSuiteSharedFolder::writeFile(statusFile(app), *data, maxFileBytes);
    if (notify) notifyPeers();
}

// The template can stay in this source file because only the methods below instantiate it. Each of
// them must pair a record type with the same application as its publishing counterpart, or it
// would decode another program's file.
template <class Record>
std::optional<Record> VaelSuiteTelemetryBus::readStatus(VaelSuiteApp app, Date now, double maxAgeSeconds) const {
    if (!VaelSuiteSharedFolder::isTrustedFolder(root_)) return std::nullopt;
    return freshRecord<Record>(VaelSuiteSharedFolder::readFile(statusFile(app), maxFileBytes), now, maxAgeSeconds);
}

void VaelSuiteTelemetryBus::publishRAMStatus(const VaelRAMLiveStatus& status, bool notify) {
    publishStatus(VaelSuiteApp::vaelRAM, status, notify);
}
void VaelSuiteTelemetryBus::publishPulseStatus(const VaelPulseLiveStatus& status) {
    // Posts nothing, so peers see this record only when they next read it.
    publishStatus(VaelSuiteApp::vaelPulse, status, false);
}
void VaelSuiteTelemetryBus::publishKillStatus(const VaelKillLiveStatus& status) {
    publishStatus(VaelSuiteApp::vaelKill, status, false);
}
void VaelSuiteTelemetryBus::publishMixerStatus(const VaelMixerLiveStatus& status, bool notify) {
    publishStatus(VaelSuiteApp::vaelMixer, status, notify);
}
void VaelSuiteTelemetryBus::publishMusicStatus(const VaelMusicLiveStatus& status, bool notify) {
    publishStatus(VaelSuiteApp::vaelMusic, status, notify);
}
void VaelSuiteTelemetryBus::publishFocusStatus(const VaelFocusLiveStatus& status, bool notify) {
    publishStatus(VaelSuiteApp::vaelFocus, status, notify);
}
void VaelSuiteTelemetryBus::publishTaskStatus(const VaelTaskLiveStatus& status, bool notify) {
    publishStatus(VaelSuiteApp::vaelTask, status, notify);
}

std::optional<VaelRAMLiveStatus> VaelSuiteTelemetryBus::readRAMStatus(Date now, double maxAgeSeconds) const {
    return readStatus<VaelRAMLiveStatus>(VaelSuiteApp::vaelRAM, now, maxAgeSeconds);
}
std::optional<VaelPulseLiveStatus> VaelSuiteTelemetryBus::readPulseStatus(Date now, double maxAgeSeconds) const {
    return readStatus<VaelPulseLiveStatus>(VaelSuiteApp::vaelPulse, now, maxAgeSeconds);
}
std::optional<VaelKillLiveStatus> VaelSuiteTelemetryBus::readKillStatus(Date now, double maxAgeSeconds) const {
    return readStatus<VaelKillLiveStatus>(VaelSuiteApp::vaelKill, now, maxAgeSeconds);
}
std::optional<VaelMixerLiveStatus> VaelSuiteTelemetryBus::readMixerStatus(Date now, double maxAgeSeconds) const {
    return readStatus<VaelMixerLiveStatus>(VaelSuiteApp::vaelMixer, now, maxAgeSeconds);
}
std::optional<VaelMusicLiveStatus> VaelSuiteTelemetryBus::readMusicStatus(Date now, double maxAgeSeconds) const {
    return readStatus<VaelMusicLiveStatus>(VaelSuiteApp::vaelMusic, now, maxAgeSeconds);
}
std::optional<VaelFocusLiveStatus> VaelSuiteTelemetryBus::readFocusStatus(Date now, double maxAgeSeconds) const {
    return readStatus<VaelFocusLiveStatus>(VaelSuiteApp::vaelFocus, now, maxAgeSeconds);
}
std::optional<VaelTaskLiveStatus> VaelSuiteTelemetryBus::readTaskStatus(Date now, double maxAgeSeconds) const {
    return readStatus<VaelTaskLiveStatus>(VaelSuiteApp::vaelTask, now, maxAgeSeconds);
}

void VaelSuiteTelemetryBus::clearStatus(VaelSuiteApp app) {
    // An application outside the list returns before a path is built, so no file is unlinked for
    // it.
    if (std::find(statusPublishers.begin(), statusPublishers.end(), app) == statusPublishers.end()) return;
    // The result of the unlink is ignored, so clearing a status that was never written does
    // nothing.
    if (VaelSuiteSharedFolder::isTrustedFolder(root_)) removeEntry(statusFile(app));
}

// ---- live tiles ----

void VaelSuiteTelemetryBus::publishLiveTile(const VaelLiveActivityTile& tile, bool notify) {
    // Unlike publishStatus, a failed encoding returns before the notification. A failed folder or
    // write does not, so peers may be told while the earlier tile is still in place.
    const auto data = tile.encode();
    if (!data) return;
    if (VaelSuiteSharedFolder::prepareFolder(root_, liveTilesDirectory()))
        VaelSuiteSharedFolder::writeFile(liveTileFile(tile.app), *data, maxFileBytes);
    if (notify) notifyPeers();
}

void VaelSuiteTelemetryBus::clearLiveTile(VaelSuiteApp app) {
    // The tile file lies two levels down, so both the root and LiveTiles must pass the check
    // before something is removed there.
    if (VaelSuiteSharedFolder::isTrustedFolder(root_) && VaelSuiteSharedFolder::isTrustedFolder(liveTilesDirectory()))
        removeEntry(liveTileFile(app));
}

std::vector<VaelLiveActivityTile> VaelSuiteTelemetryBus::readLiveTiles(Date now, double maxAgeSeconds) const {
    std::vector<VaelLiveActivityTile> tiles;
    const fs::path folder = liveTilesDirectory();
    if (!VaelSuiteSharedFolder::isTrustedFolder(root_) || !VaelSuiteSharedFolder::isTrustedFolder(folder)) return tiles;
    std::error_code error;
    // The error_code overloads keep a missing or unreadable folder from throwing. If stepping to
    // the next entry fails, the loop ends and the tiles gathered so far are still sorted and
    // returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& file = it->path();
        if (file.filename().string().starts_with('.') || text::asciiLowercased(file.extension().string()) != ".json")
            continue;
        // A tile is judged by its content and not by its file name, so two files holding tiles of
        // the same application both appear in the result.
        if (auto tile = freshRecord<VaelLiveActivityTile>(VaelSuiteSharedFolder::readFile(file, maxFileBytes), now,
                                                          maxAgeSeconds))
            tiles.push_back(std::move(*tile));
    }
    // Time decides only between equal priorities: tiles of priority 5 at 10:00, 9 at 09:00 and 5
    // at 10:05 come out as 9, then 5 at 10:05, then 5 at 10:00.
    std::stable_sort(tiles.begin(), tiles.end(), [](const auto& a, const auto& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.timestamp > b.timestamp;
    });
    return tiles;
}

// ---- notifications ----

VaelDistributedObserverToken VaelSuiteTelemetryBus::observeTelemetryUpdates(std::function<void()> handler) {
    // The handler moves into the closure held by the observer, so it does not depend on the
    // caller's copy. The notification's text is ignored.
    return notifications_->addObserver(std::string(telemetryUpdatedNotification),
                                       [handler = std::move(handler)](const auto&) { handler(); });
}

void VaelSuiteTelemetryBus::postFocusDockHoverTarget(const std::optional<std::string>& target) {
    notifications_->post(focusDockHoverNotification, target.value_or("none"));
}

VaelDistributedObserverToken VaelSuiteTelemetryBus::observeFocusDockHover(
    std::function<void(const std::optional<std::string>&)> handler) {
    return notifications_->addObserver(std::string(focusDockHoverNotification),
                                       [handler = std::move(handler)](const std::optional<std::string>& object) {
                                           // An empty optional compares unequal to both words, so
                                           // a notification without text needs no check of its
                                           // own.
                                           const bool known = object == "mini" || object == "studio";
                                           handler(known ? object : std::nullopt);
                                       });
}

// ---- docking ----

std::optional<std::string> VaelSuiteTelemetryBus::detectDockDropTarget(const VaelRect& dragged,
                                                                       const std::optional<VaelRect>& miniTarget,
                                                                       const std::optional<VaelRect>& studioTarget) {
    const auto qualifies = [&](const VaelRect& target) {
        // Written as a negated conjunction so that a side that is not a number also fails, as do
        // negative ones. It also keeps the dragged area above 1, so the division below cannot be
        // by zero.
        if (!(dragged.width > 1 && dragged.height > 1 && target.width > 1 && target.height > 1)) return false;
        // The centre test lets a small target catch a large panel: a 400 by 400 frame centred on a
        // 50 by 50 target covers it with only about 1.6 % of its area, yet qualifies.
        if (target.contains(dragged.center())) return true;
        const auto overlap = dragged.intersection(target);
        if (!overlap || overlap->isEmpty()) return false;
        // The share is of the dragged frame, not of the target. For a 200 by 100 frame, an overlap
        // of 50 by 100 gives 5000 / 20000 = 0.25 and qualifies; 40 by 100 gives 0.2 and does not.
        return overlap->width * overlap->height / (dragged.width * dragged.height) >= 0.22;
    };
    // Order decides when both qualify: mini wins even if the studio target overlaps more.
    if (miniTarget && qualifies(*miniTarget)) return "mini";
    if (studioTarget && qualifies(*studioTarget)) return "studio";
    return std::nullopt;
}

bool VaelSuiteTelemetryBus::isPIDAlive(std::int32_t pid) { return platform::isProcessAlive(pid); }

// ---- memory summary ----

VaelVirtualMemorySummary VaelSuiteTelemetryBus::readVirtualMemorySummary(Date now) const {
    const auto kernel = platform::readKernelMemory(kernel_);
    // A status that is missing, undecodable or stale falls through to the mounted disks, so the
    // summary still gets a result when the memory application is not publishing.
    if (const auto status = readRAMStatus(now, virtualMemoryStatusMaxAgeSeconds))
        return VaelVirtualMemorySummary::merging(kernel, *status);
    // The disk search uses the same kernel roots as the figures above, so a bus built with other
    // roots takes both from there.
    return VaelVirtualMemorySummary::withoutVaelRAM(
        kernel, detectMountedVaelRAMSparseDisks(vaelRAMPoolFolders(), kernel_.proc, kernel_.sys));
}

}  // namespace vael
