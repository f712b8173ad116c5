#pragma once
// Sizes, durations, rates and savings for screens and reports, in decimal units (1 KB = 1,000
// bytes) with a point as decimal separator whatever the C locale; and CSV-safe fields.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vael::VaelByteFormatter {

std::string format(std::int64_t bytes);          // "999 B", "1.5 MB", "2.50 TB"
std::string formatDuration(double seconds);      // "00:59", "1:00:00"
std::string formatRate(double bytesPerSecond);   // "999 B/s", "2.5 MB/s"
double savingsPercent(std::int64_t original, std::int64_t optimized);
// The figures as a screen showing `language` writes them: the same digits and units with the
// language's decimal separator ("1,5 MB" in Turkish and German). Reports, logs and stored texts
// keep the point of the forms above.
std::string format(std::int64_t bytes, VaelLanguage language);
std::string formatRate(double bytesPerSecond, VaelLanguage language);
// `value` with `fractionDigits` digits after the language's decimal separator; no grouping.
std::string formatDecimal(double value, int fractionDigits, VaelLanguage language);
// A whole percentage as the language writes one: "42%", "%42" in Turkish, "42 %" in German.
std::string formatPercent(double percent, VaelLanguage language);

// Always quoted; a formula lead character gains an apostrophe; quotes doubled.
std::string csvSafeField(std::string_view value);

}  // namespace vael::VaelByteFormatter
