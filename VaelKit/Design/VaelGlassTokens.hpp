#pragma once
// The colours of the dark glass look: translucent white surfaces and hairline borders over a deep
// gradient ground. Plain sRGB values with no toolkit behind them, so the kit's non-widget code and
// its widgets read the same numbers.

#include <cstdint>

namespace vael {

// An sRGB colour, each component and the opacity from 0 to 1.
struct VaelColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    constexpr bool operator==(const VaelColor&) const = default;

    // From a 24-bit 0xRRGGBB number; bits 24 to 31 are ignored, so 0xFF47E6C1 is 0x47E6C1.
    static constexpr VaelColor hex(std::uint32_t rgb, double opacity) {
        return {double((rgb >> 16) & 0xFF) / 255.0, double((rgb >> 8) & 0xFF) / 255.0, double(rgb & 0xFF) / 255.0,
                opacity};
    }
    static constexpr VaelColor white(double opacity) { return {1, 1, 1, opacity}; }
    static constexpr VaelColor black(double opacity) { return {0, 0, 0, opacity}; }
};

// Constant-initialised, so every thread sees the one value from the first read on.
namespace VaelGlassTokens {
inline constexpr VaelColor surface1 = VaelColor::white(0.06);       // glass cards
inline constexpr VaelColor surface2 = VaelColor::white(0.10);       // inactive glass buttons, input fields
inline constexpr VaelColor surface3 = VaelColor::white(0.16);       // active glass buttons
inline constexpr VaelColor borderSubtle = VaelColor::white(0.14);   // cards, inactive buttons, fields, toasts
inline constexpr VaelColor borderStrong = VaelColor::white(0.28);   // active glass buttons
inline constexpr VaelColor textPrimary = VaelColor::white(0.96);
inline constexpr VaelColor textSecondary = VaelColor::white(0.72);
inline constexpr VaelColor textMuted = VaelColor::white(0.50);
inline constexpr VaelColor success = VaelColor::hex(0x3EE6A8, 1);
inline constexpr VaelColor warning = VaelColor::hex(0xFFB84D, 1);
inline constexpr VaelColor danger = VaelColor::hex(0xFF647C, 1);
inline constexpr VaelColor accentViolet = VaelColor::hex(0xA98BFF, 1);  // deepViolet's accent
inline constexpr VaelColor accentCyan = VaelColor::hex(0x38E8FF, 1);    // deepCyan's accent
}  // namespace VaelGlassTokens

}  // namespace vael
