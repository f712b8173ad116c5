#pragma once
// When a record another suite program wrote still counts: it was made at most the window away
// from now, in either direction, and the process that wrote it still exists.

#include "VaelKit/Core/IsoDate.hpp"

#include <cstdint>

namespace vael::VaelTelemetryFreshness {

// |now - timestamp| <= maxAgeSeconds, measured without overflow for any two dates; false when
// the window is not a number.
bool isWithinWindow(Date timestamp, Date now, double maxAgeSeconds);
// Within the window and written by a live process (see platform::isProcessAlive).
bool isFresh(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds);

}  // namespace vael::VaelTelemetryFreshness
