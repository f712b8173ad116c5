/*
 * Measures and places a flow of items with one greedy pass each. Both passes keep a running x that
 * already includes the gap after the previous item, and the height of the tallest item in the
 * current row. The wrapping conditions must stay in step, or a measured height will not match the
 * rows placed.
 */
#include "VaelKitUI/Layout/VaelFlowMath.hpp"

#include <algorithm>
#include <limits>

namespace vael::VaelFlowMath {

VaelFlowSize sizeThatFits(std::optional<double> proposedWidth, std::span<const VaelFlowSize> items, double spacing,
                          double lineSpacing) {
    const double limit = proposedWidth.value_or(std::numeric_limits<double>::infinity());
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const VaelFlowSize& item : items) {
        // The test on x keeps the first item of a row where it is, however wide. With limit 100,
        // gap 10 and widths 40, 50 and 20, the second ends at 50 + 50 = 100 and stays; the third
        // would end at 130 and wraps.
        if (x > 0 && x + item.width > limit) {
            y += rowHeight + lineSpacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + item.width);
        x += item.width + spacing;
        rowHeight = std::max(rowHeight, item.height);
    }
    // The last row is never closed by a wrap, so its height is added here; an empty list gives
    // height 0.
    return {proposedWidth ? limit : widest, y + rowHeight};
}

std::vector<VaelFlowPoint> placeSubviews(const VaelFlowRect& bounds, std::span<const VaelFlowSize> items, double spacing,
                                         double lineSpacing) {
    std::vector<VaelFlowPoint> origins;
    origins.reserve(items.size());
    const double minX = bounds.x;
    const double maxX = bounds.x + bounds.width;
    double x = minX, y = bounds.y, rowHeight = 0;
    for (const VaelFlowSize& item : items) {
        // With the right edge at 100, an item ending at 100.5 stays on the row and one ending at
        // 100.6 wraps.
        if (x > minX && x + item.width > maxX + kPlacementTolerance) {
            y += rowHeight + lineSpacing;
            x = minX;
            rowHeight = 0;
        }
        origins.push_back({x, y});
        x += item.width + spacing;
        rowHeight = std::max(rowHeight, item.height);
    }
    return origins;
}

}  // namespace vael::VaelFlowMath
