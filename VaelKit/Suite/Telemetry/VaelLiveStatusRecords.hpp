#pragma once
// The live state that seven sibling programs of the suite each publish as one small record
// through the telemetry bus: memory, system health, processes, the audio mixer, music, the focus
// timer and tasks. Plain values: built once (by `make` where a field is kept within a range, or
// field by field), compared by value, written and read as JSON.
//
// Every record starts with `timestamp` (when its publisher captured the state) and `senderPID`
// (the publisher's process id), which `isFresh` reads. JSON: one key per field, named as the
// field; absent optionals are left out, never null; dates in UTC with whole seconds. Reading
// is strict (see telemetry codec) except for the focus and task records, whose missing keys take
// the defaults given below; present values there are kept in range as `make` does. `encode`
// gives nullopt for a number that is not finite or a text that is not UTF-8; `decode` throws
// JsonDecodeError. `isFresh` holds when the record is dated at most the window from now either
// way and its publisher still exists.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Suite/Telemetry/VaelRAMOffloadLiveProgress.hpp"
#include "VaelKit/Suite/Telemetry/VaelRect.hpp"
#include "VaelKit/Suite/Telemetry/VaelTelemetryFreshness.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

// The memory application's figures, disk-backed memory and frozen applications.
struct VaelRAMLiveStatus {
    Date timestamp{};
    std::int32_t senderPID = 0;
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    double usedPercent = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t swapFileCount = 0;
    bool swapEncrypted = false;
    // "normal", "warning" or "critical" for the readers here; other words are carried as sent.
    std::string pressureLevel{};
    std::int64_t healthScore = 0;
    std::int64_t activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames{};
    std::int64_t mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames{};
    std::int64_t mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames{};
    std::int64_t frozenAppCount = 0;
    std::vector<std::int32_t> frozenPIDs{};
    std::int64_t reclaimedFromFrozenBytes = 0;
    std::optional<VaelRAMOffloadLiveProgress> offloadProgress{};

    bool operator==(const VaelRAMLiveStatus&) const = default;
    bool isFresh(Date now, double maxAgeSeconds) const {
        return VaelTelemetryFreshness::isFresh(timestamp, senderPID, now, maxAgeSeconds);
    }
    std::optional<std::string> encode() const;
    static VaelRAMLiveStatus decode(std::string_view json);

    // A pool, sparse disk or RAM disk is active.
    bool hasVirtualDiskExpansion() const;
    // Pools and sparse disks, without RAM disks; sums stop at the 64-bit limits.
    std::int64_t totalVirtualPoolCapacityBytes() const;
    std::int64_t totalVirtualDiskActualBytes() const;
};

// The system-health application's loads, temperatures, fan and power.
struct VaelPulseLiveStatus {
    Date timestamp{};
    std::int32_t senderPID = 0;
    double cpuTotalPercent = 0;
    double gpuTotalPercent = 0;
    double memoryUsedPercent = 0;
    std::int64_t swapUsedBytes = 0;
    std::optional<double> cpuTempCelsius{};
    std::optional<double> gpuTempCelsius{};
    std::optional<double> socTempCelsius{};
    std::optional<std::int64_t> fanMaxRPM{};
    std::optional<double> systemWatts{};
    std::int64_t healthScore = 0;
    std::string thermalState{};
    std::optional<std::int64_t> nvmeHealthPercent{};

    bool operator==(const VaelPulseLiveStatus&) const = default;
    bool isFresh(Date now, double maxAgeSeconds) const {
        return VaelTelemetryFreshness::isFresh(timestamp, senderPID, now, maxAgeSeconds);
    }
    std::optional<std::string> encode() const;
    static VaelPulseLiveStatus decode(std::string_view json);

    // The processor's temperature, else the system-on-chip's, else the graphics processor's.
    std::optional<double> headlineTempCelsius() const;
};

// The process application's counts.
struct VaelKillLiveStatus {
    Date timestamp{};
    std::int32_t senderPID = 0;
    std::int64_t totalProcessCount = 0;
    std::int64_t unresponsiveCount = 0;
    // Shown on the quick actions' kill-frozen chip.
    std::int64_t problematicCount = 0;
    std::vector<std::string> unresponsiveAppNames{};
    std::int64_t memoryLeakCount = 0;
    std::vector<std::int32_t> autoFrozenPIDs{};
    std::optional<std::string> activeFocusProfileName{};
    std::int64_t reclaimedFocusBytes = 0;
    std::int64_t listeningPortCount = 0;

    bool operator==(const VaelKillLiveStatus&) const = default;
    bool isFresh(Date now, double maxAgeSeconds) const {
        return VaelTelemetryFreshness::isFresh(timestamp, senderPID, now, maxAgeSeconds);
    }
    std::optional<std::string> encode() const;
    static VaelKillLiveStatus decode(std::string_view json);
};

// One application's channel in the mixer.
struct VaelMixerAudioAppItem {
    std::string id{};
    std::string bundleID{};
    std::string appName{};
    bool isPlayingAudio = false;
    bool isMuted = false;
    // 0 to 2 as built.
    double volume = 1;
    // 0 or more as built.
    float rmsLevel = 0;

    // `volume` at most 2 and at least 0 (not a number gives 2); `rmsLevel` at least 0 (not a
    // number gives 0).
    static VaelMixerAudioAppItem make(VaelMixerAudioAppItem fields);

    bool operator==(const VaelMixerAudioAppItem&) const = default;
};

struct VaelMixerLiveStatus {
    Date timestamp{};
    std::int32_t senderPID = 0;
    // 0 to 1 as built.
    double masterVolume = 1;
    std::string outputDeviceName{};
    std::vector<VaelMixerAudioAppItem> channels{};

    // `masterVolume` at most 1 and at least 0 (not a number gives 1).
    static VaelMixerLiveStatus make(VaelMixerLiveStatus fields);

    bool operator==(const VaelMixerLiveStatus&) const = default;
    bool isFresh(Date now, double maxAgeSeconds) const {
        return VaelTelemetryFreshness::isFresh(timestamp, senderPID, now, maxAgeSeconds);
    }
    std::optional<std::string> encode() const;
    static VaelMixerLiveStatus decode(std::string_view json);

    // Channels playing and not muted.
    std::int64_t activePlayingCount() const;
    // Channels muted, playing or not.
    std::int64_t mutedCount() const;
};

struct VaelMusicLiveStatus {
    Date timestamp{};
    std::int32_t senderPID = 0;
    std::string title{};
    std::string artist{};
    std::string album{};
    std::string qualityBadge{};
    bool isPlaying = false;
    double elapsedSeconds = 0;
    double durationSeconds = 0;
    double volume = 0;

    // Both times at least 0 and `volume` within 0 to 1 (not a number gives 0).
    static VaelMusicLiveStatus make(VaelMusicLiveStatus fields);

    bool operator==(const VaelMusicLiveStatus&) const = default;
    bool isFresh(Date now, double maxAgeSeconds) const {
        return VaelTelemetryFreshness::isFresh(timestamp, senderPID, now, maxAgeSeconds);
    }
    std::optional<std::string> encode() const;
    static VaelMusicLiveStatus decode(std::string_view json);

    // Share of the track played, 0 to 1; 0 without a duration.
    double progress() const;
};

// The focus timer. The member values are the defaults of missing keys.
struct VaelFocusLiveStatus {
    Date timestamp{};
    std::int32_t senderPID = 0;
    bool isRunning = false;
    bool isBreak = false;
    std::string sessionModeRaw = "pomodoro25";
    std::int64_t remainingSeconds = 1500;
    std::int64_t totalSeconds = 1500;
    std::string currentIntention{};
    std::optional<std::string> activeTaskID{};
    std::optional<std::string> activeTaskTitle{};
    std::optional<std::string> activeProjectName{};
    bool isShieldActive = false;
    std::int64_t lockedAppsCount = 0;
    std::int64_t blockedDomainsCount = 0;
    bool isStrictMode = false;
    bool isAmbientPlaying = false;
    std::int64_t focusScorePercent = 0;
    std::int64_t completedSessionsToday = 0;
    std::int64_t currentStreakDays = 0;
    double todayProductiveSeconds = 0;
    bool isDockedInsideVaelTask = false;

    // Counts and `remainingSeconds` at least 0, `totalSeconds` at least 1, the score within 0 to
    // 100, the productive time at least 0 (not a number gives 0).
    static VaelFocusLiveStatus make(VaelFocusLiveStatus fields);

    bool operator==(const VaelFocusLiveStatus&) const = default;
    bool isFresh(Date now, double maxAgeSeconds) const {
        return VaelTelemetryFreshness::isFresh(timestamp, senderPID, now, maxAgeSeconds);
    }
    std::optional<std::string> encode() const;
    static VaelFocusLiveStatus decode(std::string_view json);

    // Share of the current period passed, 0 to 1.
    double progress() const;
};

// A window frame in screen coordinates.
struct VaelScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // `width` and `height` at least 0 (not a number gives 0).
    static VaelScreenRect make(VaelScreenRect fields);

    bool operator==(const VaelScreenRect&) const = default;

    // The frame as the dock-drop test takes it, values unchanged.
    VaelRect nsRect() const { return {x, y, width, height}; }
};

// The task application. The member values are the defaults of missing keys.
struct VaelTaskLiveStatus {
    Date timestamp{};
    std::int32_t senderPID = 0;
    std::int64_t openTodayCount = 0;
    std::int64_t completedTodayCount = 0;
    std::int64_t overdueCount = 0;
    std::int64_t inProgressCount = 0;
    std::int64_t plannedMinutesToday = 0;
    std::int64_t dailyCapacityMinutes = 360;
    std::optional<std::string> nextBestTaskID{};
    std::optional<std::string> nextBestTaskTitle{};
    std::int64_t nextBestTaskMinutes = 25;
    // The mini and studio targets of the dock-drop test; a present frame is read whole and kept
    // as written.
    std::optional<VaelScreenRect> miniPanelFrame{};
    std::optional<VaelScreenRect> studioWindowFrame{};
    bool isFocusDockedInside = false;

    // Counts at least 0, `dailyCapacityMinutes` at least 30, `nextBestTaskMinutes` at least 5.
    static VaelTaskLiveStatus make(VaelTaskLiveStatus fields);

    bool operator==(const VaelTaskLiveStatus&) const = default;
    bool isFresh(Date now, double maxAgeSeconds) const {
        return VaelTelemetryFreshness::isFresh(timestamp, senderPID, now, maxAgeSeconds);
    }
    std::optional<std::string> encode() const;
    static VaelTaskLiveStatus decode(std::string_view json);
};

}  // namespace vael
