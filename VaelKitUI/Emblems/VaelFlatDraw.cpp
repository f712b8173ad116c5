/*
 * Builds paths in box units and puts them on a painter with a tone's paint. Builders only return
 * geometry; fill and stroke are where a paint becomes a composition mode and a colour. The shared
 * shapes combine both steps and give emblem routines a base to draw details on. Since cut-outs act
 * on pixels already present, the order of calls decides the result.
 */
#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace vael::VaelFlatDraw {
namespace {

// Destination-out scales what is already drawn by 1 minus the source alpha; the colour of the
// erasing shape plays no part.
void applyPaint(QPainter& painter, const VaelFlatPaint& paint, QColor& colour) {
    if (paint.isCutout()) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        colour = withAlpha(Qt::black, paint.cutoutAlpha);
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        colour = paint.colorValue;
    }
}

constexpr qreal degreesPerRadian = 180.0 / std::numbers::pi;

}  // namespace

void fill(QPainter& painter, const QPainterPath& shape, const VaelFlatPaint& paint) {
    // Saved before applyPaint, which changes the composition mode; otherwise a cut-out's erasing
    // mode would carry over to the next shape.
    painter.save();
    QColor colour;
    applyPaint(painter, paint, colour);
    // The rule is set on a copy, leaving the caller's path alone. With non-zero winding,
    // overlapping subpaths that run the same way merge instead of leaving a hole.
    QPainterPath winding = shape;
    winding.setFillRule(Qt::WindingFill);
    painter.fillPath(winding, colour);
    painter.restore();
}

void stroke(QPainter& painter, const QPainterPath& shape, const VaelFlatPaint& paint, qreal width) {
    painter.save();
    QColor colour;
    applyPaint(painter, paint, colour);
    // Round caps reach half the width past an open path's ends: a 3.4 stroke adds 1.7 units at
    // each end. The width scales with the painter's transform.
    painter.strokePath(shape, QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

QPainterPath path() {
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);
    return p;
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath p = path();
    bool first = true;
    for (const QPointF& point : points) {
        // The first point must start the subpath, since lineTo on an empty path would draw from
        // (0, 0). An empty list yields an empty path.
        if (first) p.moveTo(point);
        else p.lineTo(point);
        first = false;
    }
    return p;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath p = polyline(points);
    p.closeSubpath();
    return p;
}

QPainterPath rect(qreal x, qreal y, qreal width, qreal height) {
    QPainterPath p = path();
    p.addRect(x, y, width, height);
    return p;
}

QPainterPath roundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius) {
    QPainterPath p = path();
    p.addRoundedRect(x, y, width, height, radius, radius);
    return p;
}

QPainterPath ellipse(qreal x, qreal y, qreal width, qreal height) {
    QPainterPath p = path();
    p.addEllipse(x, y, width, height);
    return p;
}

QPainterPath arc(QPointF centre, qreal radius, qreal startAngle, qreal endAngle) {
    // Qt measures degrees counter-clockwise on screen, the box clockwise (y runs down): negate.
    constexpr qreal fullTurn = 2 * std::numbers::pi;
    // The remainder keeps the sign of the difference, so a negative one is moved up by a turn:
    // from 270 to 90 degrees, -180 becomes 180. From -50 to 225 it is 275 already.
    qreal sweep = std::fmod(endAngle - startAngle, fullTurn);
    if (sweep < 0) sweep += fullTurn;
    // Different angles a whole turn apart leave a remainder of 0 but mean a full circle; equal
    // angles stay an empty sweep.
    if (sweep == 0 && endAngle != startAngle) sweep = fullTurn;
    const QRectF bounds(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath p = path();
    // arcTo joins the current point to the arc with a line, so the path first moves to the arc's
    // start.
    p.arcMoveTo(bounds, -startAngle * degreesPerRadian);
    p.arcTo(bounds, -startAngle * degreesPerRadian, -sweep * degreesPerRadian);
    return p;
}

QPointF onCircle(QPointF centre, qreal radius, qreal degrees) {
    const qreal a = degrees / degreesPerRadian;
    return centre + radius * QPointF(std::cos(a), std::sin(a));
}

RotatedPart::RotatedPart(QPainter& painter, QPointF pivot, qreal degrees) : painter_(painter) {
    painter_.save();
    // Translation comes first so that the part turns about its own origin, placed at the pivot. In
    // the opposite order the pivot itself would swing round the previous origin.
    painter_.translate(pivot);
    painter_.rotate(degrees);  // positive turns +x towards +y, clockwise in the y-down box
}

// Matches the save in the constructor, so any save made inside the scope must be restored before
// it ends, and the painter must outlive this object.
RotatedPart::~RotatedPart() { painter_.restore(); }

void displayFrame(QPainter& painter, const VaelEmblemTone& tone) {
    const QPainterPath body = roundedRect(21, 25, 58, 39, 8.5);
    fill(painter, body, tone.soft());
    // Stroked after the fill so the outline covers the fill's edge. Half its width lies outside,
    // reaching y 65.5 and leaving 4.5 units above the stand at 70.
    stroke(painter, body, tone.primary(), 3);
    fill(painter, roundedRect(38, 70, 24, 4.6, 2.3), tone.primaryAlpha(0.82));
}

void foldedSheet(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath sheet = path();
    sheet.moveTo(33, 22);
    sheet.lineTo(56, 22);
    sheet.lineTo(73, 39);
    sheet.lineTo(73, 72);
    sheet.cubicTo(73, 75.3, 70.3, 78, 67, 78);
    sheet.lineTo(33, 78);
    sheet.cubicTo(29.7, 78, 27, 75.3, 27, 72);
    sheet.lineTo(27, 28);
    sheet.cubicTo(27, 24.7, 29.7, 22, 33, 22);
    sheet.closeSubpath();
    fill(painter, sheet, tone.primary());

    // The fold reuses the ends of the sheet's slanted edge, (56, 22) and (73, 39), so closing it
    // follows that edge exactly.
    QPainterPath fold = path();
    fold.moveTo(56, 22);
    fold.lineTo(56, 34);
    fold.cubicTo(56, 36.8, 58.2, 39, 61, 39);
    fold.lineTo(73, 39);
    fold.closeSubpath();
    // Both choices need the sheet beneath: the cut-out thins it to 45 % of its coverage, while the
    // flat look paints the accent over it.
    fill(painter, fold, tone.isWhiteGlass() ? VaelFlatPaint::cutout(0.55) : tone.accent());
}

// The halves mirror each other about x = 50, with inner edges at 48.7 and 51.3 leaving a 2.6-unit
// gap. A change to one half's points needs its mirror in the other, such as 33.8 and 66.2.
void splitShield(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath left = path();
    left.moveTo(48.7, 23);
    left.lineTo(27, 31.4);
    left.cubicTo(27, 49.4, 33.8, 65.4, 48.7, 76);
    left.closeSubpath();
    fill(painter, left, tone.primary());

    QPainterPath right = path();
    right.moveTo(51.3, 23);
    right.lineTo(73, 31.4);
    right.cubicTo(73, 49.4, 66.2, 65.4, 51.3, 76);
    right.closeSubpath();
    fill(painter, right, tone.mid());
}

}  // namespace vael::VaelFlatDraw
