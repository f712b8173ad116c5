#pragma once
// Drawing primitives of the emblems and the shapes several emblems share.
//
// Every emblem routine draws into a QPainter already set up to the emblem box: 100 by 100 units,
// origin top-left, y growing downward, artwork laid out in the square 20...80 (the renderer shows
// 15.9...84.1). Angles are radians from +x towards +y, i.e. clockwise on screen; an arc runs from
// its start to its end angle through increasing angles. Line widths, radii and offsets are box
// units.
//
// Writing an emblem:
//  - build each shape as its own path (`path()` with moveTo/lineTo/cubicTo/closeSubpath,
//    `polygon`, `polyline`, `rect`, `roundedRect`, `ellipse`, `arc`) and hand it to `fill` or
//    `stroke` with a paint taken from the tone; fills use non-zero winding, strokes round caps and
//    joins, and neither leaves any painter state behind;
//  - paint roles: bodies and main strokes `primary`; second-level parts `mid`; quiet backgrounds
//    `soft`; other translucent parts `primaryAlpha(0.24...0.8)` or `stroke`; dots, highlights and
//    second-colour strokes `accent` (or the raw `accentColor`); lines, bars, letters and symbols
//    that read as holes in the body `cutout(a)` or `onPrimaryAccent`;
//  - painter's order: a cut-out comes after the shapes it erases, a detail inside a cut-out after
//    the cut-out; a shared shape (`displayFrame`, `foldedSheet`, `splitShield`) may come first as
//    the base;
//  - stroke widths stay within 1.6...11 units, most often 3.4...5, to match the set's weight;
//  - a rotated part goes inside a `RotatedPart` scope; points on a circle come from `onCircle`;
//  - read nothing but the tone, never clear the painter, never open a layer: the renderer draws
//    every emblem inside one transparency layer, so cut-outs erase only the emblem itself;
//  - where a detail is erased in white glass but painted in the flat look in a colour other
//    than the light colour, choose by `tone.isWhiteGlass()` (as `foldedSheet` does).

#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"

#include <QPainterPath>
#include <QPointF>

#include <initializer_list>

class QPainter;

namespace vael::VaelFlatDraw {

// Filling and stroking with a paint. Both save and restore the painter, so neither the colour,
// the composition mode nor the line settings reach the next shape.
void fill(QPainter& painter, const QPainterPath& path, const VaelFlatPaint& paint);
void stroke(QPainter& painter, const QPainterPath& path, const VaelFlatPaint& paint, qreal width);

// Shape builders, all in box units.
QPainterPath path();  // an empty free path with the non-zero winding rule
QPainterPath polygon(std::initializer_list<QPointF> points);   // closed
QPainterPath polyline(std::initializer_list<QPointF> points);  // open
QPainterPath rect(qreal x, qreal y, qreal width, qreal height);
QPainterPath roundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius);
QPainterPath ellipse(qreal x, qreal y, qreal width, qreal height);
// From `startAngle` to `endAngle` (radians) through increasing angles.
QPainterPath arc(QPointF centre, qreal radius, qreal startAngle, qreal endAngle);

// centre + radius x (cos a, sin a), with a in degrees.
QPointF onCircle(QPointF centre, qreal radius, qreal degrees);

// Draws the enclosed part rotated by `degrees` (clockwise on screen) about `pivot`, with the
// pivot as the part's origin; the painter's transform is restored when the scope ends.
class RotatedPart {
public:
    RotatedPart(QPainter& painter, QPointF pivot, qreal degrees);
    ~RotatedPart();
    RotatedPart(const RotatedPart&) = delete;
    RotatedPart& operator=(const RotatedPart&) = delete;

private:
    QPainter& painter_;
};

// Shared shapes.
void displayFrame(QPainter& painter, const VaelEmblemTone& tone);  // a screen on a stand
void foldedSheet(QPainter& painter, const VaelEmblemTone& tone);   // a sheet, top-right corner folded
void splitShield(QPainter& painter, const VaelEmblemTone& tone);   // a shield in two halves

}  // namespace vael::VaelFlatDraw
