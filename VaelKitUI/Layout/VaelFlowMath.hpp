#pragma once
// The arithmetic of the flow layout, free of any toolkit: items at their ideal sizes, left to right,
// wrapping to a new row when the next item would pass the width. Rows are top-aligned and start at
// the leading edge; nothing is justified, centred or shrunk.
//
// Measuring allows no overflow at all; placing tolerates half a point, so a row measured as too wide
// by a rounding hair still lands on one line.

#include <optional>
#include <span>
#include <vector>

namespace vael {

struct VaelFlowSize {
    double width = 0;
    double height = 0;
    bool operator==(const VaelFlowSize&) const = default;
};

struct VaelFlowPoint {
    double x = 0;
    double y = 0;
    bool operator==(const VaelFlowPoint&) const = default;
};

struct VaelFlowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

namespace VaelFlowMath {

// The room the items need. With a proposed width the result is exactly that wide, however narrow
// its rows; without one, every item shares one row and the width is that row's (no trailing gap).
VaelFlowSize sizeThatFits(std::optional<double> proposedWidth, std::span<const VaelFlowSize> items, double spacing,
                          double lineSpacing);

// The top-leading corner of each item, in order, within `bounds` (only its left, right and top count).
// An item wider than the bounds that starts a row stays on that row and runs past the trailing edge.
std::vector<VaelFlowPoint> placeSubviews(const VaelFlowRect& bounds, std::span<const VaelFlowSize> items, double spacing,
                                         double lineSpacing);

// Placement tolerance, in points, past the trailing edge.
inline constexpr double kPlacementTolerance = 0.5;

}  // namespace VaelFlowMath
}  // namespace vael
