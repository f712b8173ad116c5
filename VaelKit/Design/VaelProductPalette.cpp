/*
 * Answers questions about a palette by using its enum value as an index into parallel constant
 * tables of hex and decimal colours. The rows carry no key, so they must stay in the enum's
 * declaration order, and a new palette needs a row in each table. Reading JSON goes from text to
 * value to name to palette, and throws at the first step that fails.
 */
#include "VaelKit/Design/VaelProductPalette.hpp"

#include "VaelKit/Core/EnumNames.hpp"
#include "VaelKit/Core/Json.hpp"

namespace vael {
namespace {

constexpr EnumNames<VaelProductPalette, 9> kNames{{"deepViolet", "deepCrimson", "deepAmber", "deepEmerald",
                                                   "deepCobalt", "deepIndigo", "deepAbyss", "deepCoral", "deepCyan"}};

struct PaletteColours {
    std::uint32_t topLeft, middle, bottomRight, accent;
};

// The first and last accents repeat accentViolet and accentCyan of VaelGlassTokens, so a change to
// either belongs in both places.
constexpr std::array<PaletteColours, 9> kColours{{
    {0x462A7D, 0x311F59, 0x1D133B, 0xA98BFF},
    {0x7A2248, 0x4A1634, 0x240D1D, 0xFF6B9D},
    {0x783C1E, 0x4A2515, 0x24130C, 0xFFA95C},
    {0x156256, 0x103F3D, 0x0B2124, 0x47E6C1},
    {0x1D4E89, 0x16335E, 0x0D1C38, 0x5CC4FF},
    {0x24347A, 0x182356, 0x0D1433, 0x7CA4FF},
    {0x1F4A5C, 0x153445, 0x0C1F2B, 0x66D9EF},
    {0x6E1F63, 0x471645, 0x240B26, 0xF472D0},
    {0x0D5668, 0x0B3A4A, 0x07202B, 0x38E8FF},
}};

// Held as written, not derived from kColours: callers that want plain numbers get exactly these.
constexpr std::array<std::array<VaelRGBStop, 3>, 9> kRGBStops{{
    {{{0.275, 0.165, 0.49}, {0.192, 0.122, 0.349}, {0.114, 0.075, 0.231}}},
    {{{0.478, 0.133, 0.282}, {0.29, 0.086, 0.204}, {0.141, 0.051, 0.114}}},
    {{{0.471, 0.235, 0.118}, {0.29, 0.145, 0.082}, {0.141, 0.075, 0.047}}},
    {{{0.082, 0.384, 0.337}, {0.063, 0.247, 0.239}, {0.043, 0.129, 0.141}}},
    {{{0.114, 0.306, 0.537}, {0.086, 0.2, 0.369}, {0.051, 0.11, 0.22}}},
    {{{0.141, 0.204, 0.478}, {0.094, 0.137, 0.337}, {0.051, 0.078, 0.2}}},
    {{{0.122, 0.29, 0.361}, {0.082, 0.204, 0.271}, {0.047, 0.122, 0.169}}},
    {{{0.431, 0.122, 0.388}, {0.278, 0.086, 0.271}, {0.141, 0.043, 0.149}}},
    {{{0.051, 0.337, 0.408}, {0.043, 0.227, 0.29}, {0.027, 0.125, 0.169}}},
}};

// Runs from 0 for deepViolet to 8 for deepCyan; the table lookups do no bounds check, so the
// argument must be a declared enumerator.
constexpr std::size_t index(VaelProductPalette palette) { return static_cast<std::size_t>(palette); }

}  // namespace

const std::array<VaelProductPalette, 9>& allProductPalettes() {
    // Static storage keeps the returned reference valid after the call.
    static constexpr std::array<VaelProductPalette, 9> all{
        VaelProductPalette::deepViolet, VaelProductPalette::deepCrimson, VaelProductPalette::deepAmber,
        VaelProductPalette::deepEmerald, VaelProductPalette::deepCobalt, VaelProductPalette::deepIndigo,
        VaelProductPalette::deepAbyss,  VaelProductPalette::deepCoral,  VaelProductPalette::deepCyan};
    return all;
}

std::string_view rawValue(VaelProductPalette palette) { return kNames.name(palette); }

std::optional<VaelProductPalette> productPaletteFromRawValue(std::string_view text) { return kNames.parse(text); }

VaelGroundStops groundStops(VaelProductPalette palette) {
    // These stops are not exactly those of rgbStops: deepViolet's topLeft red is 0x46, so 70 / 255
    // = 0.27451 here but 0.275 there.
    const PaletteColours& c = kColours[index(palette)];
    return {VaelColor::hex(c.topLeft, 1), VaelColor::hex(c.middle, 1), VaelColor::hex(c.bottomRight, 1)};
}

const std::array<VaelRGBStop, 3>& rgbStops(VaelProductPalette palette) { return kRGBStops[index(palette)]; }

VaelColor accentColor(VaelProductPalette palette) { return VaelColor::hex(kColours[index(palette)].accent, 1); }

std::string encodeProductPaletteJson(VaelProductPalette palette) {
    return json::encodeCompact(Json(std::string(rawValue(palette))));
}

VaelProductPalette decodeProductPaletteJson(std::string_view text) {
    const Json value = json::parse(text);
    // Checked before get_ref, which needs the value to hold a string; a number such as 7 is
    // refused here, not taken as an index.
    if (!value.is_string()) throw JsonDecodeError("palette: expected a single string value");
    const auto palette = productPaletteFromRawValue(value.get_ref<const std::string&>());
    // Valid JSON can still fail here: "deepcoral" differs from deepCoral in case and names
    // nothing.
    if (!palette) throw JsonDecodeError("palette: \"" + value.get<std::string>() + "\" names no palette");
    return *palette;
}

}  // namespace vael
