#include "VaelKitUI/Style/ContinuousCorners.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace vael {
namespace {

// How far before the corner, in radii, the continuous bend starts.
constexpr qreal kRunIn = 1.52866483;

// One corner of the continuous shape, seen from the top-right corner: x runs left from the corner,
// y down from it. Three cubic segments from the top edge to the right edge, symmetric about the
// corner's diagonal; each entry is (control 1, control 2, end), in radii.
struct Segment {
    qreal c1x, c1y, c2x, c2y, ex, ey;
};
constexpr Segment kCorner[3] = {
    {1.08849323, 0.0, 0.86840689, 0.0, 0.66993427, 0.06549600},
    {0.37282392, 0.19534556, 0.19534556, 0.37282392, 0.06549600, 0.66993427},
    {0.0, 0.86840689, 0.0, 1.08849323, 0.0, kRunIn},
};

// Adds one corner. (cx, cy) is the corner point; (ax, ay) points along the edge being left and
// (bx, by) along the edge being entered, both unit axes pointing away from the corner.
void addCorner(QPainterPath& path, QPointF corner, QPointF along, QPointF into, qreal r) {
    const auto at = [&](qreal a, qreal b) { return corner + along * (a * r) + into * (b * r); };
    for (const Segment& s : kCorner) path.cubicTo(at(s.c1x, s.c1y), at(s.c2x, s.c2y), at(s.ex, s.ey));
}

}  // namespace

QPainterPath vaelContinuousRoundedRect(const QRectF& rect, qreal cornerRadius) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty()) return path;
    const qreal half = std::min(r.width(), r.height()) / 2;
    const qreal radius = std::max<qreal>(0, std::isnan(cornerRadius) ? 0 : cornerRadius);
    if (radius == 0) {
        path.addRect(r);
        return path;
    }
    if (radius * kRunIn > half) {
        // Too small for the run-in: circular corners, a capsule at the limit.
        const qreal circular = std::min(radius, half);
        path.addRoundedRect(r, circular, circular);
        return path;
    }
    const qreal left = r.left(), right = r.right(), top = r.top(), bottom = r.bottom();
    const qreal in = radius * kRunIn;
    path.moveTo(left + in, top);
    path.lineTo(right - in, top);
    addCorner(path, {right, top}, {-1, 0}, {0, 1}, radius);
    path.lineTo(right, bottom - in);
    addCorner(path, {right, bottom}, {0, -1}, {-1, 0}, radius);
    path.lineTo(left + in, bottom);
    addCorner(path, {left, bottom}, {1, 0}, {0, -1}, radius);
    path.lineTo(left, top + in);
    addCorner(path, {left, top}, {0, 1}, {1, 0}, radius);
    path.closeSubpath();
    return path;
}

QPainterPath vaelContinuousRoundedRectInset(const QRectF& rect, qreal cornerRadius, qreal amount) {
    const QRectF inner = rect.normalized().adjusted(amount, amount, -amount, -amount);
    return vaelContinuousRoundedRect(inner, std::max<qreal>(0, cornerRadius - amount));
}

void vaelFillContinuous(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QBrush& brush) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawPath(vaelContinuousRoundedRect(rect, cornerRadius));
    painter.restore();
}

void vaelStrokeBorderInside(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color,
                            qreal lineWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(vaelContinuousRoundedRectInset(rect, cornerRadius, lineWidth / 2));
    painter.restore();
}

}  // namespace vael
