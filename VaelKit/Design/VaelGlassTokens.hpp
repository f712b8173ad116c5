#pragma once
// Colour tokens of the glass design that the kit's non-widget code refers to.

namespace vael {

struct VaelColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    constexpr bool operator==(const VaelColor&) const = default;
};

namespace VaelGlassTokens {
inline constexpr VaelColor textSecondary{1, 1, 1, 0.72};
inline constexpr VaelColor surface2{1, 1, 1, 0.10};
inline constexpr VaelColor borderSubtle{1, 1, 1, 0.14};
}  // namespace VaelGlassTokens

}  // namespace vael
