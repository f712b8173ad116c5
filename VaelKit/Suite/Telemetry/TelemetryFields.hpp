/*
 * Binds each telemetry record type to a compile-time tuple that pairs a JSON key with a pointer to
 * the member it stands for. `encodeFields` walks that tuple to write a record and `decodeFields`
 * walks the same tuple to fill a default-built one, so a table has no code of its own. The
 * member's type picks the `toJson` and `read` overloads, which is how lists, optionals,
 * enumerations and nested records are handled. A member without an entry still compiles, but it is
 * not written and keeps its default when read.
 */
#pragma once
// The JSON keys of every telemetry record, in declaration order: the one place that says what a
// file of the telemetry bus holds. Include only from .cpp files.

#include "VaelKit/Suite/Telemetry/TelemetryCodec.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveActivityTile.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveStatusRecords.hpp"
#include "VaelKit/Suite/Telemetry/VaelRAMOffloadLiveProgress.hpp"

namespace vael {
// The pointer is a tag that selects this overload and is not read; the codec passes null. It must
// stay in `vael`, the namespace of the tile, because the codec finds it by argument-dependent
// lookup. Without it `Tone` would not satisfy `RawValueEnum`, and the tile's `tone` could be
// neither written nor read.
inline std::optional<VaelLiveActivityTile::Tone> decodeEnum(std::string_view raw, VaelLiveActivityTile::Tone*) {
    return liveTileToneFromRawValue(raw);
}
}  // namespace vael

namespace vael::telemetry {

// The tile starts with `app`, so the codec's rule that the first two entries are the header would
// cover `app` and `timestamp` here, not `senderPID`. That has no effect while the tile is read
// strictly; in a tolerant read a missing `senderPID` would pass as 0.
template <>
struct TelemetryCodec<VaelLiveActivityTile> {
    using T = VaelLiveActivityTile;
    // Handed to `json::object` when a value is read as this record; it is not written into the
    // JSON.
    static constexpr const char* name = "VaelLiveActivityTile";
    // Keys must differ within a table, since writing assigns by key and a second use would
    // overwrite the first value. Reading looks each key up by name, so changing the order alters
    // the written text but still reads text in the old order.
    static constexpr auto fields = std::tuple{
        field("app", &T::app),
        field("timestamp", &T::timestamp),
        field("senderPID", &T::senderPID),
        field("titleEN", &T::titleEN),
        field("titleTR", &T::titleTR),
        field("primaryMetric", &T::primaryMetric),
        field("secondaryMetric", &T::secondaryMetric),
        field("progress", &T::progress),
        field("symbolName", &T::symbolName),
        field("tone", &T::tone),
        field("priority", &T::priority),
    };
};

// Has no `senderPID`: it travels inside `VaelRAMLiveStatus`, which carries the publisher's. As a
// nested record it is read strictly, so an `offloadProgress` object lacking one required key fails
// the whole memory record.
template <>
struct TelemetryCodec<VaelRAMOffloadLiveProgress> {
    using T = VaelRAMOffloadLiveProgress;
    static constexpr const char* name = "VaelRAMOffloadLiveProgress";
    static constexpr auto fields = std::tuple{
        field("timestamp", &T::timestamp),
        field("isRunning", &T::isRunning),
        field("isCompletedSummary", &T::isCompletedSummary),
        field("stepIndex", &T::stepIndex),
        field("totalSteps", &T::totalSteps),
        field("fractionCompleted", &T::fractionCompleted),
        field("phaseTitleEN", &T::phaseTitleEN),
        field("phaseTitleTR", &T::phaseTitleTR),
        field("detailEN", &T::detailEN),
        field("detailTR", &T::detailTR),
        field("allocatedBytes", &T::allocatedBytes),
        field("targetBytes", &T::targetBytes),
        field("frozenAppNames", &T::frozenAppNames),
        field("livePressure", &T::livePressure),
    };
};

// Only `offloadProgress` may be missing. An empty list is written as `[]` and its key is still
// required on reading. Counts and lists are independent entries that are not compared, so an
// `activeDiskPoolCount` of 2 beside an empty `diskPoolNames` decodes as it stands.
template <>
struct TelemetryCodec<VaelRAMLiveStatus> {
    using T = VaelRAMLiveStatus;
    static constexpr const char* name = "VaelRAMLiveStatus";
    static constexpr auto fields = std::tuple{
        field("timestamp", &T::timestamp),
        field("senderPID", &T::senderPID),
        field("physicalTotalBytes", &T::physicalTotalBytes),
        field("physicalUsedBytes", &T::physicalUsedBytes),
        field("compressedBytes", &T::compressedBytes),
        field("usedPercent", &T::usedPercent),
        field("swapTotalBytes", &T::swapTotalBytes),
        field("swapUsedBytes", &T::swapUsedBytes),
        field("swapFileCount", &T::swapFileCount),
        field("swapEncrypted", &T::swapEncrypted),
        field("pressureLevel", &T::pressureLevel),
        field("healthScore", &T::healthScore),
        field("activeDiskPoolCount", &T::activeDiskPoolCount),
        field("diskPoolVirtualBytes", &T::diskPoolVirtualBytes),
        field("diskPoolActualDiskBytes", &T::diskPoolActualDiskBytes),
        field("diskPoolNames", &T::diskPoolNames),
        field("mountedSparseDiskCount", &T::mountedSparseDiskCount),
        field("sparseDiskVirtualBytes", &T::sparseDiskVirtualBytes),
        field("sparseDiskActualBytes", &T::sparseDiskActualBytes),
        field("sparseDiskNames", &T::sparseDiskNames),
        field("mountedRAMDiskCount", &T::mountedRAMDiskCount),
        field("ramDiskTotalBytes", &T::ramDiskTotalBytes),
        field("ramDiskNames", &T::ramDiskNames),
        field("frozenAppCount", &T::frozenAppCount),
        field("frozenPIDs", &T::frozenPIDs),
        field("reclaimedFromFrozenBytes", &T::reclaimedFromFrozenBytes),
        field("offloadProgress", &T::offloadProgress),
    };
};

// The four sensor readings, `fanMaxRPM` and `nvmeHealthPercent` are optional, which keeps "not
// known" apart from a real 0: an absent value leaves its key out, while a 0 is written.
// `thermalState` is plain text, so any word is accepted.
template <>
struct TelemetryCodec<VaelPulseLiveStatus> {
    using T = VaelPulseLiveStatus;
    static constexpr const char* name = "VaelPulseLiveStatus";
    static constexpr auto fields = std::tuple{
        field("timestamp", &T::timestamp),
        field("senderPID", &T::senderPID),
        field("cpuTotalPercent", &T::cpuTotalPercent),
        field("gpuTotalPercent", &T::gpuTotalPercent),
        field("memoryUsedPercent", &T::memoryUsedPercent),
        field("swapUsedBytes", &T::swapUsedBytes),
        field("cpuTempCelsius", &T::cpuTempCelsius),
        field("gpuTempCelsius", &T::gpuTempCelsius),
        field("socTempCelsius", &T::socTempCelsius),
        field("fanMaxRPM", &T::fanMaxRPM),
        field("systemWatts", &T::systemWatts),
        field("healthScore", &T::healthScore),
        field("thermalState", &T::thermalState),
        field("nvmeHealthPercent", &T::nvmeHealthPercent),
    };
};

// `activeFocusProfileName` is the one key that may be missing. An empty name is still written as a
// key, so it comes back as an empty text and not as an absent one.
template <>
struct TelemetryCodec<VaelKillLiveStatus> {
    using T = VaelKillLiveStatus;
    static constexpr const char* name = "VaelKillLiveStatus";
    static constexpr auto fields = std::tuple{
        field("timestamp", &T::timestamp),
        field("senderPID", &T::senderPID),
        field("totalProcessCount", &T::totalProcessCount),
        field("unresponsiveCount", &T::unresponsiveCount),
        field("problematicCount", &T::problematicCount),
        field("unresponsiveAppNames", &T::unresponsiveAppNames),
        field("memoryLeakCount", &T::memoryLeakCount),
        field("autoFrozenPIDs", &T::autoFrozenPIDs),
        field("activeFocusProfileName", &T::activeFocusProfileName),
        field("reclaimedFocusBytes", &T::reclaimedFocusBytes),
        field("listeningPortCount", &T::listeningPortCount),
    };
};

// The element type of `channels` in `VaelMixerLiveStatus`. `rmsLevel` is a 32-bit float and takes
// the codec's float overloads: 0.1f is written as 0.1, and a number such as 1e39 fails to read.
// Items are not checked against each other, so two with the same `id` both stay.
template <>
struct TelemetryCodec<VaelMixerAudioAppItem> {
    using T = VaelMixerAudioAppItem;
    static constexpr const char* name = "VaelMixerAudioAppItem";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),
        field("bundleID", &T::bundleID),
        field("appName", &T::appName),
        field("isPlayingAudio", &T::isPlayingAudio),
        field("isMuted", &T::isMuted),
        field("volume", &T::volume),
        field("rmsLevel", &T::rmsLevel),
    };
};

// `channels` is written as an array in list order. One null or malformed element fails the whole
// status; the other channels are not kept.
template <>
struct TelemetryCodec<VaelMixerLiveStatus> {
    using T = VaelMixerLiveStatus;
    static constexpr const char* name = "VaelMixerLiveStatus";
    static constexpr auto fields = std::tuple{
        field("timestamp", &T::timestamp),
        field("senderPID", &T::senderPID),
        field("masterVolume", &T::masterVolume),
        field("outputDeviceName", &T::outputDeviceName),
        field("channels", &T::channels),
    };
};

// No member is optional, so a publisher with nothing to show still has to send empty texts and
// zeros.
template <>
struct TelemetryCodec<VaelMusicLiveStatus> {
    using T = VaelMusicLiveStatus;
    static constexpr const char* name = "VaelMusicLiveStatus";
    static constexpr auto fields = std::tuple{
        field("timestamp", &T::timestamp),
        field("senderPID", &T::senderPID),
        field("title", &T::title),
        field("artist", &T::artist),
        field("album", &T::album),
        field("qualityBadge", &T::qualityBadge),
        field("isPlaying", &T::isPlaying),
        field("elapsedSeconds", &T::elapsedSeconds),
        field("durationSeconds", &T::durationSeconds),
        field("volume", &T::volume),
    };
};

// Read tolerantly, so `timestamp` and `senderPID` must remain the first two entries: the codec
// tells the required header by position, not by key. With another entry moved ahead of
// `senderPID`, a missing process id would pass as 0. A new entry added after them does not stop
// older text from being read; it takes the member's default.
template <>
struct TelemetryCodec<VaelFocusLiveStatus> {
    using T = VaelFocusLiveStatus;
    static constexpr const char* name = "VaelFocusLiveStatus";
    static constexpr auto fields = std::tuple{
        field("timestamp", &T::timestamp),
        field("senderPID", &T::senderPID),
        field("isRunning", &T::isRunning),
        field("isBreak", &T::isBreak),
        field("sessionModeRaw", &T::sessionModeRaw),
        field("remainingSeconds", &T::remainingSeconds),
        field("totalSeconds", &T::totalSeconds),
        field("currentIntention", &T::currentIntention),
        field("activeTaskID", &T::activeTaskID),
        field("activeTaskTitle", &T::activeTaskTitle),
        field("activeProjectName", &T::activeProjectName),
        field("isShieldActive", &T::isShieldActive),
        field("lockedAppsCount", &T::lockedAppsCount),
        field("blockedDomainsCount", &T::blockedDomainsCount),
        field("isStrictMode", &T::isStrictMode),
        field("isAmbientPlaying", &T::isAmbientPlaying),
        field("focusScorePercent", &T::focusScorePercent),
        field("completedSessionsToday", &T::completedSessionsToday),
        field("currentStreakDays", &T::currentStreakDays),
        field("todayProductiveSeconds", &T::todayProductiveSeconds),
        field("isDockedInsideVaelTask", &T::isDockedInsideVaelTask),
    };
};

// Used for the two window frames of `VaelTaskLiveStatus`. Although that record is read tolerantly,
// nested records are not: a frame with `x`, `y` and `width` but no `height` fails the whole task
// record instead of taking 0.
template <>
struct TelemetryCodec<VaelScreenRect> {
    using T = VaelScreenRect;
    static constexpr const char* name = "VaelScreenRect";
    static constexpr auto fields = std::tuple{
        field("x", &T::x),
        field("y", &T::y),
        field("width", &T::width),
        field("height", &T::height),
    };
};

// The first two entries are the required header here too, as this record is read tolerantly. A
// missing or null frame leaves its optional empty.
template <>
struct TelemetryCodec<VaelTaskLiveStatus> {
    using T = VaelTaskLiveStatus;
    static constexpr const char* name = "VaelTaskLiveStatus";
    static constexpr auto fields = std::tuple{
        field("timestamp", &T::timestamp),
        field("senderPID", &T::senderPID),
        field("openTodayCount", &T::openTodayCount),
        field("completedTodayCount", &T::completedTodayCount),
        field("overdueCount", &T::overdueCount),
        field("inProgressCount", &T::inProgressCount),
        field("plannedMinutesToday", &T::plannedMinutesToday),
        field("dailyCapacityMinutes", &T::dailyCapacityMinutes),
        field("nextBestTaskID", &T::nextBestTaskID),
        field("nextBestTaskTitle", &T::nextBestTaskTitle),
        field("nextBestTaskMinutes", &T::nextBestTaskMinutes),
        field("miniPanelFrame", &T::miniPanelFrame),
        field("studioWindowFrame", &T::studioWindowFrame),
        field("isFocusDockedInside", &T::isFocusDockedInside),
    };
};

}  // namespace vael::telemetry
