/*
 * Computes panel positions and picks the screen to place them on, without touching any window.
 */
#include "VaelKitUI/Panels/VaelPanelPlacement.hpp"

#include <algorithm>
#include <cmath>

namespace vael {
namespace {
constexpr double kRaiseAboveCentre = 40;
constexpr double kBottomMargin = 24;
}  // namespace

QPoint vaelPanelOriginAtAnchor(const QRect& anchorFrame, QSize panelSize) {
    return {anchorFrame.x(), anchorFrame.y() + anchorFrame.height() - panelSize.height()};
}

std::optional<VaelScreenArea> vaelActiveScreen(QPoint mouse, std::span<const VaelScreenArea> screens,
                                               std::optional<std::size_t> primaryIndex) {
    for (const auto& screen : screens)
        if (screen.frame.contains(mouse)) return screen;
    // The index is checked against the list, so one that is out of range falls through to the
    // first screen.
    if (primaryIndex && *primaryIndex < screens.size()) return screens[*primaryIndex];
    if (!screens.empty()) return screens.front();
    return std::nullopt;
}

QPoint vaelPanelOriginCentredOn(const QRect& visibleFrame, QSize panelSize) {
    const double w = panelSize.width();
    const double h = panelSize.height();
    const double midX = visibleFrame.x() + visibleFrame.width() * 0.5;
    const double midY = visibleFrame.y() + visibleFrame.height() * 0.5;
    const double bottom = visibleFrame.y() + visibleFrame.height();
    const double x = midX - w * 0.5;
    // The smaller y is the higher position. On a visible frame 800 high starting at 0, a panel 300
    // high gets min(210, 476) = 210. The bottom limit wins only when the panel is over 32 taller
    // than the frame: 840 gives min(-60, -64) = -64.
    const double y = std::min(midY - h * 0.5 - kRaiseAboveCentre, bottom - kBottomMargin - h);
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

}  // namespace vael
