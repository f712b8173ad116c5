#pragma once
// ISO-8601 in UTC. Files and exports carry whole seconds ("2026-01-02T03:04:05Z"); log lines
// carry milliseconds ("2026-01-02T03:04:05.678Z"). Readers accept only the form they name.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

using Date = std::chrono::system_clock::time_point;

namespace IsoDate {

// "YYYY-MM-DDTHH:MM:SSZ", truncating to whole seconds.
std::string formatSeconds(Date date);
// "YYYY-MM-DDTHH:MM:SS.mmmZ", truncating to milliseconds.
std::string formatMilliseconds(Date date);

// Exactly "YYYY-MM-DDTHH:MM:SSZ"; anything else (fractions, offsets, lower-case letters,
// out-of-range fields) gives nullopt.
std::optional<Date> parseSeconds(std::string_view text);
// Exactly "YYYY-MM-DDTHH:MM:SS.fffZ" with one or more fraction digits (kept to microseconds).
std::optional<Date> parseFractional(std::string_view text);

// Seconds since 1970 as a floating value, and back, for records that store reference times.
double toUnixSeconds(Date date);
Date fromUnixSeconds(double seconds);

}  // namespace IsoDate
}  // namespace vael
