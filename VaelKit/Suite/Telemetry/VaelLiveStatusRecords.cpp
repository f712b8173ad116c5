/*
 * Holds the range rules, derived figures and JSON entry points of the live status records.
 * Encoding sends a record through its field table and then to text, with no range applied on the
 * way. Decoding is strict and returns values as sent, except for focus and task, which are decoded
 * tolerantly and then passed through `make`. Derived figures therefore guard against values that
 * `make` never saw.
 */
#include "VaelKit/Suite/Telemetry/VaelLiveStatusRecords.hpp"

#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKit/Suite/Telemetry/TelemetryFields.hpp"

#include <algorithm>
#include <cmath>

namespace vael {
namespace {

// At least `floor`; not a number gives `floor`.
double atLeast(double value, double floor) { return value >= floor ? value : floor; }

template <class R>
std::optional<std::string> encodeRecord(const R& record) {
    return telemetry::writeText(telemetry::encodeFields(record));
}

}  // namespace

// ---- memory ----

bool VaelRAMLiveStatus::hasVirtualDiskExpansion() const {
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}
std::int64_t VaelRAMLiveStatus::totalVirtualPoolCapacityBytes() const {
    return saturatingAdd(diskPoolVirtualBytes, sparseDiskVirtualBytes);
}
std::int64_t VaelRAMLiveStatus::totalVirtualDiskActualBytes() const {
    return saturatingAdd(diskPoolActualDiskBytes, sparseDiskActualBytes);
}
std::optional<std::string> VaelRAMLiveStatus::encode() const { return encodeRecord(*this); }
VaelRAMLiveStatus VaelRAMLiveStatus::decode(std::string_view json) {
    return telemetry::decodeText<VaelRAMLiveStatus>(json);
}

// ---- system health ----

std::optional<double> VaelPulseLiveStatus::headlineTempCelsius() const {
    // Tests presence, not value: a processor reading of 0 is still the headline.
    if (cpuTempCelsius) return cpuTempCelsius;
    if (socTempCelsius) return socTempCelsius;
    return gpuTempCelsius;
}
std::optional<std::string> VaelPulseLiveStatus::encode() const { return encodeRecord(*this); }
VaelPulseLiveStatus VaelPulseLiveStatus::decode(std::string_view json) {
    return telemetry::decodeText<VaelPulseLiveStatus>(json);
}

// ---- processes ----

std::optional<std::string> VaelKillLiveStatus::encode() const { return encodeRecord(*this); }
VaelKillLiveStatus VaelKillLiveStatus::decode(std::string_view json) {
    return telemetry::decodeText<VaelKillLiveStatus>(json);
}

// ---- mixer ----

VaelMixerAudioAppItem VaelMixerAudioAppItem::make(VaelMixerAudioAppItem fields) {
    // Not a number is handled first because `std::clamp` would return it unchanged, and `encode`
    // would then refuse the whole status.
    fields.volume = std::isnan(fields.volume) ? 2 : std::clamp(fields.volume, 0.0, 2.0);
    // There is no upper limit, so an infinite level stays and makes `encode` give nullopt.
    fields.rmsLevel = fields.rmsLevel >= 0 ? fields.rmsLevel : 0.0f;
    return fields;
}

VaelMixerLiveStatus VaelMixerLiveStatus::make(VaelMixerLiveStatus fields) {
    // The channels are left as given; each needs its own `VaelMixerAudioAppItem::make`.
    fields.masterVolume = std::isnan(fields.masterVolume) ? 1 : std::clamp(fields.masterVolume, 0.0, 1.0);
    return fields;
}
std::int64_t VaelMixerLiveStatus::activePlayingCount() const {
    return std::count_if(channels.begin(), channels.end(), [](const auto& c) { return c.isPlayingAudio && !c.isMuted; });
}
std::int64_t VaelMixerLiveStatus::mutedCount() const {
    return std::count_if(channels.begin(), channels.end(), [](const auto& c) { return c.isMuted; });
}
std::optional<std::string> VaelMixerLiveStatus::encode() const { return encodeRecord(*this); }
VaelMixerLiveStatus VaelMixerLiveStatus::decode(std::string_view json) {
    return telemetry::decodeText<VaelMixerLiveStatus>(json);
}

// ---- music ----

VaelMusicLiveStatus VaelMusicLiveStatus::make(VaelMusicLiveStatus fields) {
    fields.elapsedSeconds = atLeast(fields.elapsedSeconds, 0);
    fields.durationSeconds = atLeast(fields.durationSeconds, 0);
    // `atLeast` goes first so that not a number has become 0 before the upper limit is applied.
    fields.volume = std::min(atLeast(fields.volume, 0), 1.0);
    return fields;
}
double VaelMusicLiveStatus::progress() const {
    // Written as a negation so that a duration that is not a number also gives 0. Otherwise 45 of
    // 180 seconds gives 0.25, and an elapsed time past the end gives 1.
    if (!(durationSeconds > 0)) return 0;
    return clampedUnit(elapsedSeconds / durationSeconds);
}
std::optional<std::string> VaelMusicLiveStatus::encode() const { return encodeRecord(*this); }
VaelMusicLiveStatus VaelMusicLiveStatus::decode(std::string_view json) {
    return telemetry::decodeText<VaelMusicLiveStatus>(json);
}

// ---- focus ----

VaelFocusLiveStatus VaelFocusLiveStatus::make(VaelFocusLiveStatus fields) {
    // Pointers, so that the loop changes the record's own members and not copies.
    for (std::int64_t* count : {&fields.remainingSeconds, &fields.lockedAppsCount, &fields.blockedDomainsCount,
                                &fields.completedSessionsToday, &fields.currentStreakDays})
        *count = std::max<std::int64_t>(*count, 0);
    fields.totalSeconds = std::max<std::int64_t>(fields.totalSeconds, 1);
    fields.focusScorePercent = std::clamp<std::int64_t>(fields.focusScorePercent, 0, 100);
    fields.todayProductiveSeconds = atLeast(fields.todayProductiveSeconds, 0);
    return fields;
}
double VaelFocusLiveStatus::progress() const {
    // Repeats the minimum of `make`, since a record filled field by field may hold 0. With 1500
    // total, 300 remaining gives 0.8, while 1800 remaining gives -0.2, which is raised to 0.
    const double total = double(std::max<std::int64_t>(totalSeconds, 1));
    return clampedUnit(1 - double(remainingSeconds) / total);
}
std::optional<std::string> VaelFocusLiveStatus::encode() const { return encodeRecord(*this); }
VaelFocusLiveStatus VaelFocusLiveStatus::decode(std::string_view json) {
    return make(telemetry::decodeText<VaelFocusLiveStatus>(json, true));
}

// ---- tasks ----

VaelScreenRect VaelScreenRect::make(VaelScreenRect fields) {
    // Only the size is limited; `x` and `y` may be negative.
    fields.width = atLeast(fields.width, 0);
    fields.height = atLeast(fields.height, 0);
    return fields;
}

VaelTaskLiveStatus VaelTaskLiveStatus::make(VaelTaskLiveStatus fields) {
    for (std::int64_t* count : {&fields.openTodayCount, &fields.completedTodayCount, &fields.overdueCount,
                                &fields.inProgressCount, &fields.plannedMinutesToday})
        *count = std::max<std::int64_t>(*count, 0);
    // Unlike the counts above, 0 is not kept here: a capacity of 0 becomes 30, and a task length
    // of 0 becomes 5 below. The window frames are not adjusted.
    fields.dailyCapacityMinutes = std::max<std::int64_t>(fields.dailyCapacityMinutes, 30);
    fields.nextBestTaskMinutes = std::max<std::int64_t>(fields.nextBestTaskMinutes, 5);
    return fields;
}
std::optional<std::string> VaelTaskLiveStatus::encode() const { return encodeRecord(*this); }
VaelTaskLiveStatus VaelTaskLiveStatus::decode(std::string_view json) {
    // Defaults are filled in before the limits apply: a missing `dailyCapacityMinutes` gives 360,
    // a present 10 gives 30.
    return make(telemetry::decodeText<VaelTaskLiveStatus>(json, true));
}

}  // namespace vael
