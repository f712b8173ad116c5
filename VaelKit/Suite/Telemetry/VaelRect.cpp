/*
 * Intersects two rectangles by their standardized edges, so a negative width or height needs no
 * special case.
 */
#include "VaelKit/Suite/Telemetry/VaelRect.hpp"

#include <algorithm>
#include <cmath>

namespace vael {

namespace {

bool isFinite(const VaelRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

std::optional<VaelRect> VaelRect::intersection(const VaelRect& other) const {
    if (!isFinite(*this) || !isFinite(other)) return std::nullopt;
    const double left = std::max(minX(), other.minX());
    const double right = std::min(maxX(), other.maxX());
    const double top = std::max(minY(), other.minY());
    const double bottom = std::min(maxY(), other.maxY());
    // Strict comparisons let touching sides through: spans 0 to 10 and 10 to 20 give left = right
    // = 10, hence width 0.
    if (left > right || top > bottom) return std::nullopt;
    return VaelRect{left, top, right - left, bottom - top};
}

}  // namespace vael
