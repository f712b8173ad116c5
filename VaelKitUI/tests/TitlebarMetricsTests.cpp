/*
 * Checks how the measured edge, centre and bottom of the window buttons become title-bar
 * clearances, with rounding up, fallbacks and full screen.
 */
#include "VaelKitUI/Titlebar/VaelUnifiedTitlebarMetrics.hpp"

#include <gtest/gtest.h>

using vael::VaelUnifiedTitlebarMetrics;

namespace {

struct CalculateCase {
    const char* name;
    double maxX, centreY, bottomY;
    bool fullScreen;
    VaelUnifiedTitlebarMetrics expected;
};

TEST(TitlebarMetrics, CalculateAppliesCeilingsAndFallbacks) {
    // Edge plus gap, rounded up: 69.5 + 14 = 83.5 gives 84. Bottom plus padding: 27.2 + 14 = 41.2
    // gives 42. An edge of zero or less gives 93.
    const CalculateCase cases[] = {
        {"measured, fractional edge rounds up", 69.5, 20, 27.2, false, {84, 20, 27.2, 42, false}},
        {"nothing measured", 0, 0, 0, false, {93, 26, 23, 37, false}},
        {"negative max x ignores the gap", -5, 14, 20, false, {93, 14, 20, 34, false}},
        {"whole edge stays whole", 66, 26, 33, false, {80, 26, 33, 47, false}},
        {"full screen ignores the buttons", 69.5, 20, 27, true, {16, 26, 0, 16, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VaelUnifiedTitlebarMetrics::calculate(c.maxX, c.centreY, c.bottomY, c.fullScreen, 16, 14, 14),
                  c.expected)
            << c.name;
    }
}

TEST(TitlebarMetrics, GapOnlyMattersWhenAnEdgeWasMeasured) {
    EXPECT_EQ(VaelUnifiedTitlebarMetrics::calculate(0, 0, 0, false, 16, 40, 14).leadingClearance, 93);
    EXPECT_EQ(VaelUnifiedTitlebarMetrics::calculate(50, 0, 0, false, 16, 40, 14).leadingClearance, 90);
    EXPECT_EQ(VaelUnifiedTitlebarMetrics::calculate(0, 0, 10.1, false, 16, 14, 5).sidebarTopClearance, 16);
}

// Its bottom edge is 33, while a calculation with nothing measured gives 23, so the two records
// are not interchangeable.
TEST(TitlebarMetrics, DefaultRecordIsTheEnvironmentDefault) {
    EXPECT_EQ(VaelUnifiedTitlebarMetrics{}, (VaelUnifiedTitlebarMetrics{93, 26, 33, 37, false}));
}

}  // namespace
