#pragma once
// How much room a window's own close, minimise and zoom buttons take, as the header row and a
// full-height sidebar need it. Plain values: no widget is needed to compute them.

namespace vael {

enum class VaelUnifiedTitlebarMode {
    // The buttons sit centred in a header row of `standardHeight`.
    unifiedHeader,
    // The buttons sit in a plain title-bar strip, so a sidebar can run up to the top edge.
    fullHeightSidebar,
};

// Lengths are points from the window's frame; vertical values grow downwards from its top edge.
struct VaelUnifiedTitlebarMetrics {
    double leadingClearance = 93;
    double trafficLightCenterY = 26;
    double trafficLightBottomY = 33;
    double sidebarTopClearance = 37;
    bool isFullScreen = false;

    bool operator==(const VaelUnifiedTitlebarMetrics&) const = default;

    static constexpr double standardHeight = 52;
    static constexpr double fallbackLeadingClearance = 93;
    static constexpr double fullscreenLeadingMargin = 16;
    static constexpr double trafficLightGap = 14;
    static constexpr double sidebarTrafficLightVerticalGap = 14;

    // Turns raw measurements into a record. A value of 0 or less means "not measured" and takes
    // its fallback; in full screen only `fullscreenLeading` matters.
    static VaelUnifiedTitlebarMetrics calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                double trafficLightBottomY, bool isFullScreen,
                                                double fullscreenLeading, double gap, double sidebarVerticalGap);
};

}  // namespace vael
