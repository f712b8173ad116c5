#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vael::VaelByteFormatter {

std::string format(std::int64_t bytes) {
    if (bytes < 0) return "0 B";
    if (bytes <= 999) return fmt::format("{} B", bytes);
    const double n = static_cast<double>(bytes);
    if (bytes <= 999'999) return fmt::format("{:.1f} KB", n / 1e3);
    if (bytes <= 999'999'999) return fmt::format("{:.1f} MB", n / 1e6);
    if (bytes <= 999'999'999'999) return fmt::format("{:.2f} GB", n / 1e9);
    return fmt::format("{:.2f} TB", n / 1e12);
}

std::string formatDuration(double seconds) {
    // Not-a-number shows as no time at all; durations beyond the 64-bit range saturate.
    double rounded = std::isnan(seconds) ? 0.0 : std::round(seconds);
    constexpr double kLimit = 9.2e18;
    const std::int64_t s = rounded <= 0 ? 0 : (rounded >= kLimit ? std::int64_t(kLimit) : std::int64_t(rounded));
    if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

std::string formatRate(double r) {
    if (std::isnan(r) || r < 0) r = 0;
    if (r < 1e3) return fmt::format("{} B/s", static_cast<std::int64_t>(std::round(r)));
    if (r < 1e6) return fmt::format("{:.1f} KB/s", r / 1e3);
    if (r < 1e9) return fmt::format("{:.1f} MB/s", r / 1e6);
    return fmt::format("{:.2f} GB/s", r / 1e9);
}

double savingsPercent(std::int64_t original, std::int64_t optimized) {
    if (original < 1) return 0;
    const double o = static_cast<double>(original);
    return (o - static_cast<double>(optimized)) / o * 100.0;
}

std::string csvSafeField(std::string_view value) {
    // A spreadsheet runs a field that starts with one of these as a formula.
    static constexpr std::string_view kLeads[] = {"=", "+", "-", "@", "\t", "\r"};
    bool defuse = false;
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
        // The lead must be a whole character: "\r\n" or "=" with a combining mark is another one.
        const auto clusters = text::graphemes(value.substr(0, std::min<std::size_t>(value.size(), 64)));
        defuse = !clusters.empty() && std::find(std::begin(kLeads), std::end(kLeads), clusters.front()) != std::end(kLeads);
    }
    std::string quoted;
    quoted.reserve(value.size() + 4);
    quoted.push_back('"');
    if (defuse) quoted.push_back('\'');
    for (char c : value) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace vael::VaelByteFormatter
