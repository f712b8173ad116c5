#pragma once
// A rectangle of doubles (origin and size) with the platform's window-frame rules: a point on a
// minimum edge is inside, one on a maximum edge is outside; two rectangles that do not meet have
// no intersection at all (null), while two that only touch meet in an empty one.

#include <optional>

namespace vael {

struct VaelPoint {
    double x = 0;
    double y = 0;
    bool operator==(const VaelPoint&) const = default;
};

struct VaelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const VaelRect&) const = default;

    // Edges of the rectangle made standard (a negative width extends to the left of x).
    double minX() const { return width < 0 ? x + width : x; }
    double maxX() const { return width < 0 ? x : x + width; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxY() const { return height < 0 ? y : y + height; }
    VaelPoint center() const { return {x + width / 2, y + height / 2}; }

    // No area: a side of 0 (or not a number).
    bool isEmpty() const { return !(width != 0 && height != 0); }
    bool contains(VaelPoint point) const {
        return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
    }
    // nullopt when the two do not meet (or a figure is not finite); an empty rectangle when
    // they only share an edge or a corner.
    std::optional<VaelRect> intersection(const VaelRect& other) const;
};

}  // namespace vael
