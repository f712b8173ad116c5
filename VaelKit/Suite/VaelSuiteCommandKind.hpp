#pragma once
// The closed list of commands one suite application can ask of another, each with the way it is
// meant to be carried out. Declared in groups, one per application that carries the commands
// out; a case's name is that application's product word in lower case and the action.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vael {

// How a command is carried out.
enum class VaelSuiteCommandExecutionStyle {
    // Without the target's windows: through its command-line tool when one is found, else
    // silently through the mailbox of the running target.
    headlessFeature,
    // A small panel or overlay of the target, through the mailbox; never brings it forward.
    overlayOrMiniUI,
    // Part of the target's main interface, through the mailbox; brought forward when asked.
    openUI,
};

std::string_view rawValue(VaelSuiteCommandExecutionStyle style);
std::optional<VaelSuiteCommandExecutionStyle> executionStyleFromRawValue(std::string_view raw);

// clang-format off
enum class VaelSuiteCommandKind {
    // vaelRAM
    ramSmartOffload, ramThawAll, ramOffloadApp, ramThawApp, ramPurgeCaches, ramToggleTurbo, ramOpenDiskLab,
    ramOpenPools, ramShowPressureHUD,
    // vaelPulse
    pulseSnapshot, pulseTopProcesses, pulseToggleHUD, pulseOpenThermalsPower, pulseOpenDashboard,
    // vaelKill
    killAllFrozen, killTerminatePID, killForceQuitPID, killFreezeApp, killThawApp, killOpenCrosshair,
    killToggleQuickHUD, killOpenAnalytics24h,
    // vaelMixer
    mixerToggleMute, mixerSetVolume, mixerSetOutput, mixerShowVolumeHUD, mixerOpenMixer,
    // vaelMusic
    musicPlayPause, musicNextTrack, musicPreviousTrack, musicShowMiniPlayer, musicOpenNowPlaying,
    // vaelFocus
    focusStartSession, focusStopSession, focusToggleDoNotDisturb, focusShowTimerOverlay, focusOpenStats,
    // vaelTask
    taskAddTask, taskCompleteTask, taskQuickAdd, taskOpenInbox,
    // vaelAtlas
    atlasLocate, atlasOpenMap,
    // vaelBeam
    beamSendFile, beamPauseAll, beamResumeAll, beamOpenTransfers,
    // vaelCanvas
    canvasExportLast, canvasOpenBoard, canvasNewSketch,
    // vaelDisk
    diskEject, diskVerify, diskSmartCheck, diskShowBenchmark, diskOpenHealth,
    // vaelEcho
    echoStartRecording, echoStopRecording, echoOpenRecorder,
    // vaelFlux
    fluxToggleNightShift, fluxOpenSettings,
    // vaelGlyph
    glyphActivateFont, glyphOpenLibrary,
    // vaelHarbor
    harborStartContainer, harborStopContainer, harborPruneImages, harborOpenContainers,
    // vaelInk
    inkShowPalette, inkOpenDocument,
    // vaelJot
    jotAppendNote, jotQuickNote, jotOpenNotebook,
    // vaelKiln
    kilnRunBuild, kilnCleanCache, kilnOpenBuilds,
    // vaelLens
    lensCaptureText, lensShowMagnifier, lensOpenHistory,
    // vaelMint
    mintSyncAccounts, mintOpenBudget,
    // vaelNest
    nestTidyDownloads, nestOpenRooms,
    // vaelOrbit
    orbitLaunchApp, orbitOpenLauncher, orbitOpenSettings,
    // vaelQuill
    quillWordCount, quillOpenEditor, quillNewDocument,
    // vaelRelay
    relayToggleProxy, relayReconnect, relayOpenConnections,
    // vaelSync
    syncNow, syncPauseAll, syncResumeAll, syncOpenStatus, syncResolveConflicts,
    // vaelTide
    tideResetCounters, tideShowBandwidthHUD, tideOpenTraffic,
    // vaelVista
    vistaImportFolder, vistaOpenLibrary, vistaSlideshow,
    // vaelWeave
    weaveRunWorkflow, weaveStopWorkflow, weaveOpenWorkflows,
    // vaelZen
    zenStartBreathing, zenOpenSession,
    // vaelAudio
    audioSwitchInput, audioSwitchOutput, audioOpenDevices,
    // vaelClip
    clipClearHistory, clipPinLast, clipOpenHistory,
    // vaelGrid
    gridApplyLayout, gridTileAll, gridOpenLayouts,
    // vaelIndex
    indexRebuild, indexRunQuery, indexOpenSearch,
    // vaelJournal
    journalExportDay, journalOpenToday, journalNewEntry,
    // vaelKeys
    keysLockAll, keysOpenVault,
    // vaelLedger
    ledgerRunQuery, ledgerImportStatements, ledgerOpenBooks,
    // vaelMail
    mailCheckNow, mailOpenInbox, mailComposeNew,
    // vaelNotes
    notesSearch, notesOpenNote,
    // vaelScan
    scanStartScan, scanOCRLast, scanOpenScanner,
    // vaelBackup
    backupRunAll, backupRunPlan, backupOpenTimeTravel, backupOpenVerify, backupBindVolume,
};
// clang-format on

inline constexpr std::size_t kVaelSuiteCommandKindCount = 139;

// Declaration order.
const std::array<VaelSuiteCommandKind, kVaelSuiteCommandKindCount>& allSuiteCommandKinds();
// The case name ("backupRunAll").
std::string_view rawValue(VaelSuiteCommandKind kind);
// Exactly one of the raw values, letter case included.
std::optional<VaelSuiteCommandKind> suiteCommandKindFromRawValue(std::string_view raw);
VaelSuiteCommandExecutionStyle executionStyle(VaelSuiteCommandKind kind);
// The style is headlessFeature.
bool isHeadlessFeature(VaelSuiteCommandKind kind);

}  // namespace vael
