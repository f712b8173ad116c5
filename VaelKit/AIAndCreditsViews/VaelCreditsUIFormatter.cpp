/*
 * Turns credit amounts and byte counts into display text, and converts a credit limit to and from
 * an editable field. The two number styles differ on purpose: formatCredits follows the language
 * through ICU, while editableNumberText writes plain digits with a "." that parseLimitInput can
 * read back. For a limit, blank and zero both mean an accepted input without a value, and
 * editableNumberText shows such a limit as empty text.
 */
#include "VaelKit/AIAndCreditsViews/VaelCreditsUIFormatter.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <fmt/format.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace vael::VaelCreditsUIFormatter {

// Non-finite and negative amounts are shown as zero. From 100 up there are no decimals; below
// that, an amount within 0.005 of a whole number drops them, so 3.004 reads "3" while 12.5 keeps
// "12.5" in English.
std::string formatCredits(double value, VaelLanguage language) {
    double x = std::isfinite(value) ? value : 0;
    if (x < 0) x = 0;
    int minimumDigits = 1;
    int maximumDigits = 2;
    if (x >= 100) {
        minimumDigits = maximumDigits = 0;
    } else if (std::fabs(std::round(x) - x) < 0.005) {
        minimumDigits = 0;
        maximumDigits = 1;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(localeIdentifier(language), status);
    // ICU calls return at once when handed a failed status, so an error from the language tag is
    // cleared before the formatter is created.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(icu::NumberFormat::createInstance(locale, UNUM_DECIMAL, status));
    if (U_FAILURE(status) || !formatter) return fmt::format("{:.1f}", x);
    // Ties go to the even digit: 100.5 is shown as 100 and 101.5 as 102.
    formatter->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    formatter->setMinimumFractionDigits(minimumDigits);
    formatter->setMaximumFractionDigits(maximumDigits);
    icu::UnicodeString out;
    formatter->format(x, out);
    std::string utf8;
    out.toUTF8String(utf8);
    if (utf8.empty()) return fmt::format("{:.1f}", x);
    return utf8;
}

std::string formatBytes(std::int64_t bytes) {
    if (bytes < 1) return {};
    const double gib = double(bytes) / 1073741824.0;
    if (gib >= 1) return fmt::format("{:.1f} GB", gib);
    return fmt::format("{:.0f} MB", double(bytes) / 1048576.0);
}

namespace {

// The locale-independent number syntax: optional sign, digits with an optional "." fraction (at
// least one digit in all), optional exponent. No hexadecimal, no "inf" or "nan" words.
bool isPlainNumber(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    // Refuses a lone sign or point, while ".5" and "5." pass.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == t.size();
}

}  // namespace

LimitInput parseLimitInput(std::string_view text) {
    std::string t = vael::text::trimmed(text);
    if (t.empty()) return {true, std::nullopt};
    std::string compact;
    // Inner spaces vanish and a comma counts as a decimal point: "1 250,5" becomes "1250.5". Mixed
    // separators such as "1,250.5" end up with two points and are refused.
    for (char c : t) {
        if (c == ' ') continue;
        compact.push_back(c == ',' ? '.' : c);
    }
    if (!isPlainNumber(compact)) return {false, std::nullopt};
    // from_chars reads no leading "+"; the sign is taken off here and put back.
    std::string_view digits = compact;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Out of range reads as infinity (or a number too small, which reads as zero).
    if (error == std::errc::result_out_of_range) {
        // A negative exponent tells underflow from overflow: "1e-400" counts as zero, "1e400" is
        // refused.
        const bool tiny = [&] {
            const auto e = digits.find_first_of("eE");
            return e != std::string_view::npos && digits.substr(e + 1).starts_with('-');
        }();
        if (!tiny) return {false, std::nullopt};
        value = 0;
    } else if (error != std::errc() || end != digits.data() + digits.size()) {
        return {false, std::nullopt};
    }
    if (negative) value = -value;
    if (std::isnan(value) || std::isinf(value) || value < 0) return {false, std::nullopt};
    // Negative zero also arrives here, since -0.0 is not below zero, and is accepted like "0".
    if (value == 0) return {true, std::nullopt};
    return {true, value};
}

std::string editableNumberText(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value <= 0) return {};
    const double v = *value;
    const double r = std::round(v);
    // The bound is 2^63, past which the cast would be undefined. 12.004 gives "12" and 12.5 gives
    // "12.50".
    if (std::fabs(r - v) < 0.005 && r < 9223372036854775808.0) return std::to_string(static_cast<long long>(r));
    return fmt::format("{:.2f}", v);
}

}  // namespace vael::VaelCreditsUIFormatter
