#pragma once
// The nine deep gradient palettes of the suite: three ground colours for the full-window
// background and one accent each. Palettes live only in code; nothing stored names one.

#include "VaelKit/Design/VaelGlassTokens.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

enum class VaelProductPalette { deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt, deepIndigo, deepAbyss, deepCoral, deepCyan };

struct VaelGroundStops {
    VaelColor topLeft;
    VaelColor middle;
    VaelColor bottomRight;
    constexpr bool operator==(const VaelGroundStops&) const = default;
};

// A ground colour as plain numbers, each component rounded to three decimals.
struct VaelRGBStop {
    double r = 0;
    double g = 0;
    double b = 0;
    constexpr bool operator==(const VaelRGBStop&) const = default;
};

// Declaration order.
const std::array<VaelProductPalette, 9>& allProductPalettes();

// The case name, which is also how a palette is written.
std::string_view rawValue(VaelProductPalette palette);
// Exact, case-sensitive match of a case name; anything else is no palette.
std::optional<VaelProductPalette> productPaletteFromRawValue(std::string_view text);

VaelGroundStops groundStops(VaelProductPalette palette);
// topLeft, middle, bottomRight.
const std::array<VaelRGBStop, 3>& rgbStops(VaelProductPalette palette);
VaelColor accentColor(VaelProductPalette palette);

// A palette as a single JSON string value ("\"deepCoral\"").
std::string encodeProductPaletteJson(VaelProductPalette palette);
// Reads a single JSON value; text that is not JSON, a value that is not a string, or a string that
// names no palette throws JsonDecodeError.
VaelProductPalette decodeProductPaletteJson(std::string_view json);

}  // namespace vael
