#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace vael {
namespace {

TEST(GlassTokens, HexColourTakesTheLow24BitsAndKeepsTheOpacity) {
    const VaelColor emerald = accentColor(VaelProductPalette::deepEmerald);
    EXPECT_EQ(VaelColor::hex(0x47E6C1, 1), emerald);
    EXPECT_EQ(VaelColor::hex(0xFF47E6C1, 1), emerald);
    EXPECT_EQ(VaelColor::hex(0x0147E6C1, 1), emerald);
    EXPECT_EQ(VaelColor::hex(0x47E6C1, 0.25), (VaelColor{71 / 255.0, 230 / 255.0, 193 / 255.0, 0.25}));
    EXPECT_EQ(VaelColor::hex(0xFFFFFF, 1), VaelColor::white(1));
    EXPECT_EQ(VaelColor::hex(0x000000, 0.5), VaelColor::black(0.5));
}

TEST(GlassTokens, AccentTokensAreTheirPalettesAccents) {
    EXPECT_EQ(VaelGlassTokens::accentViolet, accentColor(VaelProductPalette::deepViolet));
    EXPECT_EQ(VaelGlassTokens::accentCyan, accentColor(VaelProductPalette::deepCyan));
}

TEST(ProductPalette, RawValuesAreTheExactCaseNames) {
    const auto& all = allProductPalettes();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all.front(), VaelProductPalette::deepViolet);
    EXPECT_EQ(all.back(), VaelProductPalette::deepCyan);
    std::set<std::string_view> names;
    for (VaelProductPalette palette : all) {
        names.insert(rawValue(palette));
        EXPECT_EQ(productPaletteFromRawValue(rawValue(palette)), palette);
    }
    EXPECT_EQ(names.size(), 9u);

    EXPECT_EQ(productPaletteFromRawValue("deepEmerald"), VaelProductPalette::deepEmerald);
    for (std::string_view text : {"DeepEmerald", "deep_emerald", "deepemerald", "", " deepEmerald", "deepEmerald "})
        EXPECT_EQ(productPaletteFromRawValue(text), std::nullopt) << '"' << text << '"';
}

TEST(ProductPalette, EncodesAsOneStringAndDecodesOnlyNames) {
    EXPECT_EQ(encodeProductPaletteJson(VaelProductPalette::deepCoral), "\"deepCoral\"");
    for (VaelProductPalette palette : allProductPalettes())
        EXPECT_EQ(decodeProductPaletteJson(encodeProductPaletteJson(palette)), palette);
    for (std::string_view bad : {"\"DeepCoral\"", "\"\"", "\"coral\"", "3", "null", "[\"deepCoral\"]",
                                 "{\"palette\":\"deepCoral\"}", "deepCoral"})
        EXPECT_THROW(decodeProductPaletteJson(bad), JsonDecodeError) << bad;
}

// The plain-number table is kept by hand beside the colour table; each number must be its colour's
// component rounded to three decimals, so a slip in either table shows here.
TEST(ProductPalette, PlainNumberStopsAreTheGroundStopsRoundedToThreeDecimals) {
    const auto rounded = [](double v) { return std::round(v * 1000) / 1000; };
    for (VaelProductPalette palette : allProductPalettes()) {
        const VaelGroundStops stops = groundStops(palette);
        const std::array<VaelColor, 3> colours{stops.topLeft, stops.middle, stops.bottomRight};
        const auto& numbers = rgbStops(palette);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(rawValue(palette)) + " stop " + std::to_string(i));
            EXPECT_EQ(colours[i].opacity, 1);
            EXPECT_DOUBLE_EQ(numbers[i].r, rounded(colours[i].red));
            EXPECT_DOUBLE_EQ(numbers[i].g, rounded(colours[i].green));
            EXPECT_DOUBLE_EQ(numbers[i].b, rounded(colours[i].blue));
        }
    }
    // Spot values: 19/255 and 125/255 of deepViolet's ground.
    EXPECT_DOUBLE_EQ(rgbStops(VaelProductPalette::deepViolet)[2].g, 0.075);
    EXPECT_DOUBLE_EQ(rgbStops(VaelProductPalette::deepViolet)[0].b, 0.49);
    EXPECT_EQ(groundStops(VaelProductPalette::deepViolet).topLeft, (VaelColor{70 / 255.0, 42 / 255.0, 125 / 255.0, 1}));
}

// The ground darkens from the top-left corner to the bottom-right in every palette.
TEST(ProductPalette, GroundsDarkenTowardsTheBottomRight) {
    const auto luminance = [](VaelColor c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; };
    for (VaelProductPalette palette : allProductPalettes()) {
        const VaelGroundStops stops = groundStops(palette);
        EXPECT_GT(luminance(stops.topLeft), luminance(stops.middle)) << rawValue(palette);
        EXPECT_GT(luminance(stops.middle), luminance(stops.bottomRight)) << rawValue(palette);
    }
}

}  // namespace
}  // namespace vael
