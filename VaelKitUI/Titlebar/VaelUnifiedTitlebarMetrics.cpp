/*
 * Turns raw measurements of a window's buttons into the clearances its header row and sidebar are
 * laid out against. Full screen returns a fixed record early; otherwise each measurement is tested
 * on its own, so one missing value does not discard the rest.
 */
#include "VaelKitUI/Titlebar/VaelUnifiedTitlebarMetrics.hpp"

#include <cmath>

namespace vael {
namespace {
constexpr double kUnmeasuredCenterY = 26;
constexpr double kUnmeasuredBottomY = 23;
constexpr double kFullScreenCenterY = 26;
}  // namespace

VaelUnifiedTitlebarMetrics VaelUnifiedTitlebarMetrics::calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                                 double trafficLightBottomY, bool isFullScreen,
                                                                 double fullscreenLeading, double gap,
                                                                 double sidebarVerticalGap) {
    if (isFullScreen) return {fullscreenLeading, kFullScreenCenterY, 0, fullscreenLeading, true};
    VaelUnifiedTitlebarMetrics m;
    // Rounded up so that content does not start inside the gap: 78.5 with a gap of 14 gives 93.
    m.leadingClearance = trafficLightMaxX > 0 ? std::ceil(trafficLightMaxX + gap) : fallbackLeadingClearance;
    m.trafficLightCenterY = trafficLightCenterY > 0 ? trafficLightCenterY : kUnmeasuredCenterY;
    m.trafficLightBottomY = trafficLightBottomY > 0 ? trafficLightBottomY : kUnmeasuredBottomY;
    m.sidebarTopClearance = std::ceil(m.trafficLightBottomY + sidebarVerticalGap);
    m.isFullScreen = false;
    return m;
}

}  // namespace vael
