/*
 * Turns byte counts, rates, durations, decimals and percentages into short display text, and
 * quotes values for CSV. The overloads that take a language write the figure with a point first
 * and then swap in that language's decimal mark, so both forms round alike. Percentages go through
 * ICU instead, because the place of the sign differs between languages. Two caches are kept:
 * decimal marks for the whole process behind a mutex, and percent formatters per thread.
 */
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <fmt/format.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <mutex>

namespace vael::VaelByteFormatter {
namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The language's locale with Latin digits: the figures around a number are written with them.
icu::Locale latinDigitsLocale(VaelLanguage language) {
    return icu::Locale((localeIdentifier(language) + "@numbers=latn").c_str());
}

// The language's decimal separator, looked up once per language.
const std::string& decimalSeparator(VaelLanguage language) {
    // The lock covers filling and reading the table. The returned reference outlives it, which
    // works because an entry is never changed once filled. The enumerator's value is the index, so
    // it has to stay below 64.
    static std::mutex lock;
    static std::array<std::optional<std::string>, 64> known;
    const auto index = static_cast<std::size_t>(language);
    std::lock_guard guard(lock);
    // A failed lookup stores a point as well, so it is not tried again on the next call.
    if (!known[index]) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::DecimalFormatSymbols symbols(latinDigitsLocale(language), status);
        known[index] =
            U_FAILURE(status) ? "." : utf8(symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
        if (known[index]->empty()) known[index] = ".";
    }
    return *known[index];
}

// The one decimal point of a figure written above, as the language writes it.
std::string withSeparator(std::string figure, VaelLanguage language) {
    // A figure has at most one point, and "12 B" has none and passes unchanged. In Turkish "1.5
    // MB" becomes "1,5 MB".
    if (const auto point = figure.find('.'); point != std::string::npos)
        figure.replace(point, 1, decimalSeparator(language));
    return figure;
}

}  // namespace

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
    // Slightly under the largest 64-bit value, about 9.22e18, because converting a double beyond
    // that range is undefined. Infinity ends here as well.
    constexpr double kLimit = 9.2e18;
    const std::int64_t s = rounded <= 0 ? 0 : (rounded >= kLimit ? std::int64_t(kLimit) : std::int64_t(rounded));
    // The hour is tested after rounding, so 3599.5 seconds becomes 3600 and shows as "1:00:00",
    // never "60:00". 75.4 gives "01:15".
    if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

std::string formatRate(double r) {
    // Not-a-number needs its own test, since it compares false with everything and would fall
    // through to the last unit.
    if (std::isnan(r) || r < 0) r = 0;
    if (r < 1e3) return fmt::format("{} B/s", static_cast<std::int64_t>(std::round(r)));
    if (r < 1e6) return fmt::format("{:.1f} KB/s", r / 1e3);
    if (r < 1e9) return fmt::format("{:.1f} MB/s", r / 1e6);
    return fmt::format("{:.2f} GB/s", r / 1e9);
}

std::string format(std::int64_t bytes, VaelLanguage language) { return withSeparator(format(bytes), language); }

std::string formatRate(double bytesPerSecond, VaelLanguage language) {
    return withSeparator(formatRate(bytesPerSecond), language);
}

std::string formatDecimal(double value, int fractionDigits, VaelLanguage language) {
    if (!std::isfinite(value)) value = 0;
    // The digit count is held to 0 to 9. With 0 there is no point in the figure and nothing to
    // swap.
    return withSeparator(fmt::format("{:.{}f}", value, std::clamp(fractionDigits, 0, 9)), language);
}

std::string formatPercent(double percent, VaelLanguage language) {
    if (!std::isfinite(percent)) percent = 0;
    // Each thread keeps its own formatters, so they are used without a lock.
    thread_local std::map<VaelLanguage, std::unique_ptr<icu::NumberFormat>> formats;
    auto found = formats.find(language);
    if (found == formats.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> format(
            icu::NumberFormat::createPercentInstance(latinDigitsLocale(language), status));
        // A failure is remembered as a null entry, which sends later calls on this thread straight
        // to the plain fallback below.
        if (U_FAILURE(status)) format.reset();
        if (format) format->setMaximumFractionDigits(0);
        found = formats.emplace(language, std::move(format)).first;
    }
    if (!found->second) return fmt::format("{:.0f}%", percent);
    icu::UnicodeString text;
    // ICU multiplies by 100, hence the division. Rounding first sends halves away from zero, 12.5
    // to 13, where ICU's default would choose the even 12.
    found->second->format(std::round(percent) / 100.0, text);
    return utf8(text);
}

double savingsPercent(std::int64_t original, std::int64_t optimized) {
    // Also keeps the division below from meeting zero. Going from 200 to 150 gives 25; growth to
    // 250 gives -25.
    if (original < 1) return 0;
    const double o = static_cast<double>(original);
    return (o - static_cast<double>(optimized)) / o * 100.0;
}

// Every field is quoted, whether it needs it or not. A field read as a formula also gets an
// apostrophe inside the quotes: =1+1 becomes "'=1+1".
std::string csvSafeField(std::string_view value) {
    // A spreadsheet runs a field that starts with one of these as a formula.
    static constexpr std::string_view kLeads[] = {"=", "+", "-", "@", "\t", "\r"};
    bool defuse = false;
    // The one-byte test spares ordinary fields the costlier split into characters, and only the
    // first 64 bytes are split because just the first character matters.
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
        // A quote within a quoted CSV field is written twice: a"b becomes "a""b".
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace vael::VaelByteFormatter
