#pragma once
// Texts the credits and model views share: credit amounts in the number format of the interface
// language, sizes of local models, and the reading and pre-filling of the spending-cap fields.
// Plain functions with no state; each call makes its own number formatter.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael::VaelCreditsUIFormatter {

// A non-finite or negative amount shows as 0. From 100 up no decimals; below, a value within
// 0.005 of a whole number shows without decimals, any other with one or two. The language's
// grouping and decimal separators; rounding half to even.
std::string formatCredits(double value, VaelLanguage language);

// Empty below 1 byte; "%.1f GB" from 2^30 bytes, else "%.0f MB" of 2^20-byte units. Always "." as
// the decimal separator, whatever the language.
std::string formatBytes(std::int64_t bytes);

struct LimitInput {
    bool valid = false;
    std::optional<double> value;  // absent: no cap
    bool operator==(const LimitInput&) const = default;
};

// A blank text or zero is a valid "no cap". Spaces may group digits and a comma may stand for the
// decimal point; the rest must read whole as a finite, non-negative number.
LimitInput parseLimitInput(std::string_view text);

// The text a cap field starts with: empty for no cap; a whole number when within 0.005 of one,
// else two decimals with ".". Reads back through parseLimitInput to the same value (to the two
// decimals written). Whole numbers of 2^63 or more are written with two decimals as well.
std::string editableNumberText(std::optional<double> value);

}  // namespace vael::VaelCreditsUIFormatter
