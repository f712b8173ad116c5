#pragma once
// Rounded rectangles with continuous ("squircle") corners, and the 1-point border that every glass
// shape strokes inside its own edge.
//
// A continuous corner starts bending about 1.53 radii before the corner and eases into and out of
// the arc, so the curvature has no jump where the straight edge meets the bend. When a rectangle is
// too small for that run-in, its corners fall back to circular arcs of the asked radius (at most
// half the shorter side); a radius of `kVaelCapsuleRadius` therefore gives a capsule.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <limits>

class QPainter;

namespace vael {

inline constexpr qreal kVaelCapsuleRadius = std::numeric_limits<qreal>::infinity();

QPainterPath vaelContinuousRoundedRect(const QRectF& rect, qreal cornerRadius);
inline QPainterPath vaelContinuousCapsule(const QRectF& rect) { return vaelContinuousRoundedRect(rect, kVaelCapsuleRadius); }

// The same shape shrunk by `amount` on every edge, its radius shrunk by as much (an inset shape, not
// a scaled one), so a border drawn along it stays parallel to the outer edge.
QPainterPath vaelContinuousRoundedRectInset(const QRectF& rect, qreal cornerRadius, qreal amount);

// Fills the shape; antialiased, non-zero winding.
void vaelFillContinuous(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QBrush& brush);
// Strokes a border of `lineWidth` entirely inside the shape: the shape inset by half the width,
// with butt caps and miter joins (limit 10).
void vaelStrokeBorderInside(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color,
                            qreal lineWidth = 1);

}  // namespace vael
