#include "VaelKit/Suite/Telemetry/VaelTelemetryFreshness.hpp"

#include "Platform/RunningProcesses.hpp"

#include <chrono>
#include <cmath>

namespace vael::VaelTelemetryFreshness {

bool isWithinWindow(Date timestamp, Date now, double maxAgeSeconds) {
    // The clock's 64-bit tick counts overflow when subtracted for dates centuries apart; only
    // then is the age measured in doubles, where a nanosecond no longer matters.
    Date::rep ticks = 0;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), timestamp.time_since_epoch().count(), &ticks))
        return std::fabs(IsoDate::toUnixSeconds(now) - IsoDate::toUnixSeconds(timestamp)) <= maxAgeSeconds;
    return std::fabs(std::chrono::duration<double>(Date::duration(ticks)).count()) <= maxAgeSeconds;
}

bool isFresh(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds) {
    return isWithinWindow(timestamp, now, maxAgeSeconds) && platform::isProcessAlive(senderPID);
}

}  // namespace vael::VaelTelemetryFreshness
