/*
 * Keeps one constant table with a row for each command kind: the kind, its text and its execution
 * style. A kind's number is the index of its row, so text and style are found by direct array
 * access, while going from text back to a kind scans the rows. Assertions hold the table to the
 * enum's order and to fixed totals per style at compile time, and the lookups rely on that without
 * a check at run time.
 */
#include "VaelKit/Suite/VaelSuiteCommandKind.hpp"

#include "VaelKit/Core/EnumNames.hpp"

namespace vael {
namespace {

using K = VaelSuiteCommandKind;
// Short names for the three styles, so that a table row fits on one line and the style column can
// be read at a glance.
constexpr auto H = VaelSuiteCommandExecutionStyle::headlessFeature;
constexpr auto O = VaelSuiteCommandExecutionStyle::overlayOrMiniUI;
constexpr auto U = VaelSuiteCommandExecutionStyle::openUI;

constexpr EnumNames<VaelSuiteCommandExecutionStyle, 3> kStyleNames{{"headlessFeature", "overlayOrMiniUI", "openUI"}};

// kind repeats what the row's position already says, which gives rowsAreInDeclarationOrder
// something to compare. raw views a string literal and stays valid for the whole run.
struct Row {
    VaelSuiteCommandKind kind;
    std::string_view raw;
    VaelSuiteCommandExecutionStyle style;
};

// A new kind needs a row at the place its case has in the enum, a higher
// kVaelSuiteCommandKindCount and a new total for its style below. Too many rows do not compile;
// with too few, the missing ones at the end are zero-filled, so their kind is ramSmartOffload,
// value 0, and the order check fails. No assertion compares raw with the case name, so the
// spelling has to be checked by eye.
constexpr std::array<Row, kVaelSuiteCommandKindCount> kRows{{
    {K::ramSmartOffload, "ramSmartOffload", H},
    {K::ramThawAll, "ramThawAll", H},
    {K::ramOffloadApp, "ramOffloadApp", H},
    {K::ramThawApp, "ramThawApp", H},
    {K::ramPurgeCaches, "ramPurgeCaches", H},
    {K::ramToggleTurbo, "ramToggleTurbo", H},
    {K::ramOpenDiskLab, "ramOpenDiskLab", U},
    {K::ramOpenPools, "ramOpenPools", U},
    {K::ramShowPressureHUD, "ramShowPressureHUD", O},
    {K::pulseSnapshot, "pulseSnapshot", H},
    {K::pulseTopProcesses, "pulseTopProcesses", H},
    {K::pulseToggleHUD, "pulseToggleHUD", O},
    {K::pulseOpenThermalsPower, "pulseOpenThermalsPower", U},
    {K::pulseOpenDashboard, "pulseOpenDashboard", U},
    {K::killAllFrozen, "killAllFrozen", H},
    {K::killTerminatePID, "killTerminatePID", H},
    {K::killForceQuitPID, "killForceQuitPID", H},
    {K::killFreezeApp, "killFreezeApp", H},
    {K::killThawApp, "killThawApp", H},
    {K::killOpenCrosshair, "killOpenCrosshair", O},
    {K::killToggleQuickHUD, "killToggleQuickHUD", O},
    {K::killOpenAnalytics24h, "killOpenAnalytics24h", U},
    {K::mixerToggleMute, "mixerToggleMute", H},
    {K::mixerSetVolume, "mixerSetVolume", H},
    {K::mixerSetOutput, "mixerSetOutput", H},
    {K::mixerShowVolumeHUD, "mixerShowVolumeHUD", O},
    {K::mixerOpenMixer, "mixerOpenMixer", U},
    {K::musicPlayPause, "musicPlayPause", H},
    {K::musicNextTrack, "musicNextTrack", H},
    {K::musicPreviousTrack, "musicPreviousTrack", H},
    {K::musicShowMiniPlayer, "musicShowMiniPlayer", O},
    {K::musicOpenNowPlaying, "musicOpenNowPlaying", U},
    {K::focusStartSession, "focusStartSession", H},
    {K::focusStopSession, "focusStopSession", H},
    {K::focusToggleDoNotDisturb, "focusToggleDoNotDisturb", H},
    {K::focusShowTimerOverlay, "focusShowTimerOverlay", O},
    {K::focusOpenStats, "focusOpenStats", U},
    {K::taskAddTask, "taskAddTask", H},
    {K::taskCompleteTask, "taskCompleteTask", H},
    {K::taskQuickAdd, "taskQuickAdd", O},
    {K::taskOpenInbox, "taskOpenInbox", U},
    {K::atlasLocate, "atlasLocate", H},
    {K::atlasOpenMap, "atlasOpenMap", U},
    {K::beamSendFile, "beamSendFile", H},
    {K::beamPauseAll, "beamPauseAll", H},
    {K::beamResumeAll, "beamResumeAll", H},
    {K::beamOpenTransfers, "beamOpenTransfers", U},
    {K::canvasExportLast, "canvasExportLast", H},
    {K::canvasOpenBoard, "canvasOpenBoard", U},
    {K::canvasNewSketch, "canvasNewSketch", U},
    {K::diskEject, "diskEject", H},
    {K::diskVerify, "diskVerify", H},
    {K::diskSmartCheck, "diskSmartCheck", H},
    {K::diskShowBenchmark, "diskShowBenchmark", O},
    {K::diskOpenHealth, "diskOpenHealth", U},
    {K::echoStartRecording, "echoStartRecording", H},
    {K::echoStopRecording, "echoStopRecording", H},
    {K::echoOpenRecorder, "echoOpenRecorder", U},
    {K::fluxToggleNightShift, "fluxToggleNightShift", H},
    {K::fluxOpenSettings, "fluxOpenSettings", U},
    {K::glyphActivateFont, "glyphActivateFont", H},
    {K::glyphOpenLibrary, "glyphOpenLibrary", U},
    {K::harborStartContainer, "harborStartContainer", H},
    {K::harborStopContainer, "harborStopContainer", H},
    {K::harborPruneImages, "harborPruneImages", H},
    {K::harborOpenContainers, "harborOpenContainers", U},
    {K::inkShowPalette, "inkShowPalette", O},
    {K::inkOpenDocument, "inkOpenDocument", U},
    {K::jotAppendNote, "jotAppendNote", H},
    {K::jotQuickNote, "jotQuickNote", O},
    {K::jotOpenNotebook, "jotOpenNotebook", U},
    {K::kilnRunBuild, "kilnRunBuild", H},
    {K::kilnCleanCache, "kilnCleanCache", H},
    {K::kilnOpenBuilds, "kilnOpenBuilds", U},
    {K::lensCaptureText, "lensCaptureText", H},
    {K::lensShowMagnifier, "lensShowMagnifier", O},
    {K::lensOpenHistory, "lensOpenHistory", U},
    {K::mintSyncAccounts, "mintSyncAccounts", H},
    {K::mintOpenBudget, "mintOpenBudget", U},
    {K::nestTidyDownloads, "nestTidyDownloads", H},
    {K::nestOpenRooms, "nestOpenRooms", U},
    {K::orbitLaunchApp, "orbitLaunchApp", H},
    {K::orbitOpenLauncher, "orbitOpenLauncher", O},
    {K::orbitOpenSettings, "orbitOpenSettings", U},
    {K::quillWordCount, "quillWordCount", H},
    {K::quillOpenEditor, "quillOpenEditor", U},
    {K::quillNewDocument, "quillNewDocument", U},
    {K::relayToggleProxy, "relayToggleProxy", H},
    {K::relayReconnect, "relayReconnect", H},
    {K::relayOpenConnections, "relayOpenConnections", U},
    {K::syncNow, "syncNow", H},
    {K::syncPauseAll, "syncPauseAll", H},
    {K::syncResumeAll, "syncResumeAll", H},
    {K::syncOpenStatus, "syncOpenStatus", U},
    {K::syncResolveConflicts, "syncResolveConflicts", U},
    {K::tideResetCounters, "tideResetCounters", H},
    {K::tideShowBandwidthHUD, "tideShowBandwidthHUD", O},
    {K::tideOpenTraffic, "tideOpenTraffic", U},
    {K::vistaImportFolder, "vistaImportFolder", H},
    {K::vistaOpenLibrary, "vistaOpenLibrary", U},
    {K::vistaSlideshow, "vistaSlideshow", U},
    {K::weaveRunWorkflow, "weaveRunWorkflow", H},
    {K::weaveStopWorkflow, "weaveStopWorkflow", H},
    {K::weaveOpenWorkflows, "weaveOpenWorkflows", U},
    {K::zenStartBreathing, "zenStartBreathing", H},
    {K::zenOpenSession, "zenOpenSession", U},
    {K::audioSwitchInput, "audioSwitchInput", H},
    {K::audioSwitchOutput, "audioSwitchOutput", H},
    {K::audioOpenDevices, "audioOpenDevices", U},
    {K::clipClearHistory, "clipClearHistory", H},
    {K::clipPinLast, "clipPinLast", H},
    {K::clipOpenHistory, "clipOpenHistory", U},
    {K::gridApplyLayout, "gridApplyLayout", H},
    {K::gridTileAll, "gridTileAll", H},
    {K::gridOpenLayouts, "gridOpenLayouts", U},
    {K::indexRebuild, "indexRebuild", H},
    {K::indexRunQuery, "indexRunQuery", H},
    {K::indexOpenSearch, "indexOpenSearch", U},
    {K::journalExportDay, "journalExportDay", H},
    {K::journalOpenToday, "journalOpenToday", U},
    {K::journalNewEntry, "journalNewEntry", U},
    {K::keysLockAll, "keysLockAll", H},
    {K::keysOpenVault, "keysOpenVault", U},
    {K::ledgerRunQuery, "ledgerRunQuery", H},
    {K::ledgerImportStatements, "ledgerImportStatements", H},
    {K::ledgerOpenBooks, "ledgerOpenBooks", U},
    {K::mailCheckNow, "mailCheckNow", H},
    {K::mailOpenInbox, "mailOpenInbox", U},
    {K::mailComposeNew, "mailComposeNew", U},
    {K::notesSearch, "notesSearch", H},
    {K::notesOpenNote, "notesOpenNote", U},
    {K::scanStartScan, "scanStartScan", H},
    {K::scanOCRLast, "scanOCRLast", H},
    {K::scanOpenScanner, "scanOpenScanner", U},
    {K::backupRunAll, "backupRunAll", H},
    {K::backupRunPlan, "backupRunPlan", H},
    {K::backupOpenTimeTravel, "backupOpenTimeTravel", U},
    {K::backupOpenVerify, "backupOpenVerify", U},
    {K::backupBindVolume, "backupBindVolume", U},
}};

// The enum sets no explicit values, so its cases count up from 0 and can be compared with the
// index. Row 1 must hold ramThawAll, whose value is 1; were the first two rows swapped, i = 0
// would meet the value 1 and the result would be false.
constexpr bool rowsAreInDeclarationOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
    return true;
}

constexpr std::size_t countOf(VaelSuiteCommandExecutionStyle style) {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& row : kRows) n += row.style == style;
    return n;
}

// A row out of place would give one command the text and style of another, so the build stops
// instead.
static_assert(rowsAreInDeclarationOrder());
// 75 + 14 + 50 is 139, the size of the table, so the totals cover every row. Changing one row from
// H to U gives 74 and 51 and stops the build; a deliberate change has to adjust both numbers here.
static_assert(countOf(H) == 75 && countOf(O) == 14 && countOf(U) == 50);

}  // namespace

std::string_view rawValue(VaelSuiteCommandExecutionStyle style) { return kStyleNames.name(style); }

std::optional<VaelSuiteCommandExecutionStyle> executionStyleFromRawValue(std::string_view raw) {
    return kStyleNames.parse(raw);
}

const std::array<VaelSuiteCommandKind, kVaelSuiteCommandKindCount>& allSuiteCommandKinds() {
    // Filled once, on the first call, even when several threads arrive together; callers then
    // share this array by reference.
    static const auto all = [] {
        std::array<VaelSuiteCommandKind, kVaelSuiteCommandKindCount> out{};
        for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].kind;
        return out;
    }();
    return all;
}

// kind must be a declared case, because it is used as an index without a range check. The returned
// view points at a literal, so the caller has no lifetime to look after.
std::string_view rawValue(VaelSuiteCommandKind kind) { return kRows[static_cast<std::size_t>(kind)].raw; }

// Compares the rows in turn, at most 139 of them. "syncNow" gives its kind, while "syncnow" or an
// empty text matches no row and gives nullopt.
std::optional<VaelSuiteCommandKind> suiteCommandKindFromRawValue(std::string_view raw) {
    for (const auto& row : kRows)
        if (row.raw == raw) return row.kind;
    return std::nullopt;
}

// Reads the same row as rawValue, under the same condition on kind.
VaelSuiteCommandExecutionStyle executionStyle(VaelSuiteCommandKind kind) {
    return kRows[static_cast<std::size_t>(kind)].style;
}

// The style column decides, not the wording of the name: orbitLaunchApp is H and gives true,
// orbitOpenLauncher is O and gives false.
bool isHeadlessFeature(VaelSuiteCommandKind kind) { return executionStyle(kind) == H; }

}  // namespace vael
