/*
 * Builds each symbol as one filled outline, from fractions of a square box. A Canvas turns the
 * fractions into box coordinates and makes strokes, arcs and rounded shapes; one function per
 * symbol then joins those pieces with united and cuts gaps or holes with subtracted. Line art is
 * turned into filled outlines as well, so the caller needs only a brush and no pen. The order of
 * the steps matters: a shape in front first cuts a clear margin out of what lies behind it and is
 * added afterwards. Nothing is kept between calls.
 */
#include "VaelKitUI/Style/VaelSymbolShapes.hpp"

#include <QPainterPathStroker>
#include <QTransform>

#include <cmath>
#include <numbers>

namespace vael::symbolshapes {
namespace {

// Positions and lengths as fractions of the square's side. Line art is stroked at `kLine` of
// the side, so every outlined symbol has the same weight.
constexpr qreal kLine = 0.085;

// Maps fractions to the box's own coordinates, with (0, 0) at the top left and y growing
// downwards. Positions scale with width and height separately but lengths with the width alone, so
// the box has to be square for circles and strokes to meet the points they are placed at.
class Canvas {
public:
    explicit Canvas(const QRectF& box) : box_(box) {}

    QPointF at(qreal x, qreal y) const { return {box_.left() + x * box_.width(), box_.top() + y * box_.height()}; }
    qreal len(qreal fraction) const { return fraction * box_.width(); }
    QRectF rect(qreal x, qreal y, qreal w, qreal h) const { return {at(x, y), QSizeF(len(w), len(h))}; }

    // Returns the outline of the stroked line, ready to fill. simplified() merges the places where
    // the stroke overlaps itself, so that crossing lines, as in a plus or a cross, become one
    // area. The width is a fraction of the side, and half of it falls on each side of the line.
    QPainterPath stroke(const QPainterPath& line, qreal width = kLine, Qt::PenCapStyle cap = Qt::RoundCap) const {
        QPainterPathStroker stroker;
        stroker.setWidth(len(width));
        stroker.setCapStyle(cap);
        stroker.setJoinStyle(Qt::RoundJoin);
        return stroker.createStroke(line).simplified();
    }
    // Takes fractions, not box coordinates, so points that already went through at() must not be
    // passed in. Left open, the line gets a cap at both ends when stroked; closed, it gets a join
    // there instead.
    QPainterPath polyline(std::initializer_list<QPointF> fractions, bool closed = false) const {
        QPainterPath line;
        bool first = true;
        for (QPointF f : fractions) {
            if (first) line.moveTo(at(f.x(), f.y()));
            else line.lineTo(at(f.x(), f.y()));
            first = false;
        }
        if (closed) line.closeSubpath();
        return line;
    }
    QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal radius) const {
        QPainterPath path;
        path.addRoundedRect(rect(x, y, w, h), len(radius), len(radius));
        return path;
    }
    QPainterPath ellipse(qreal cx, qreal cy, qreal rx, qreal ry) const {
        QPainterPath path;
        path.addEllipse(at(cx, cy), len(rx), len(ry));
        return path;
    }
    // An arc of the circle at (cx, cy) from `startDegrees` (counter-clockwise from three o'clock)
    // over `sweepDegrees` (negative: clockwise on screen).
    QPainterPath arc(qreal cx, qreal cy, qreal r, qreal startDegrees, qreal sweepDegrees) const {
        const QRectF bounds(at(cx - r, cy - r), QSizeF(len(2 * r), len(2 * r)));
        QPainterPath path;
        // Without this move the path would begin with a straight line from its origin to the start
        // of the arc.
        path.arcMoveTo(bounds, startDegrees);
        path.arcTo(bounds, startDegrees, sweepDegrees);
        return path;
    }
    // A filled arrowhead with its tip at the arc's end, pointing along the way the arc turns.
    QPainterPath arcArrowhead(qreal cx, qreal cy, qreal r, qreal endDegrees, bool clockwise, qreal size) const {
        const qreal a = endDegrees * std::numbers::pi / 180;
        // Angles run counter-clockwise while y grows downwards, hence the minus before the sine.
        const QPointF end = at(cx + r * std::cos(a), cy - r * std::sin(a));
        // The tangent of a circle in screen coordinates, in the direction of travel.
        QPointF along(-std::sin(a), -std::cos(a));
        if (clockwise) along = -along;
        const QPointF across(-along.y(), along.x());
        const qreal s = len(size);
        QPainterPath head;
        // The tip lies 0.75 of the size past the arc's end and the base 0.35 behind it, with a
        // base 1.2 sizes wide. At the sizes used here that covers the round cap of the arc's
        // stroke.
        head.moveTo(end + along * s * 0.75);
        head.lineTo(end - along * s * 0.35 + across * s * 0.6);
        head.lineTo(end - along * s * 0.35 - across * s * 0.6);
        head.closeSubpath();
        return head;
    }

private:
    QRectF box_;
};

// The cross is cut out of the disc, so whatever is behind the symbol shows through it.
QPainterPath xmarkCircleFill(const Canvas& c) {
    QPainterPath cross = c.polyline({{0.34, 0.34}, {0.66, 0.66}});
    cross.addPath(c.polyline({{0.66, 0.34}, {0.34, 0.66}}));
    return c.ellipse(0.5, 0.5, 0.5, 0.5).subtracted(c.stroke(cross, 0.1));
}

QPainterPath plusCircle(const Canvas& c) {
    // The radius is reduced by half a stroke, to 0.4575, so the outer edge of the ring just
    // touches the box.
    QPainterPath art = c.stroke(c.arc(0.5, 0.5, 0.5 - kLine / 2, 0, 360));
    QPainterPath plus = c.polyline({{0.5, 0.28}, {0.5, 0.72}});
    plus.addPath(c.polyline({{0.28, 0.5}, {0.72, 0.5}}));
    return art.united(c.stroke(plus));
}

// The arc starts at 62 degrees and turns 318 clockwise, ending at 62 - 318 = -256, which is the
// same as 104. The head must be given that angle, and it points into the 42 degree gap left at the
// top. Changing the start or the sweep means changing the head's angle too.
QPainterPath arrowClockwise(const Canvas& c) {
    const qreal r = 0.34;
    return c.stroke(c.arc(0.5, 0.55, r, 62, -318)).united(c.arcArrowhead(0.5, 0.55, r, 104, true, 0.26));
}

// Here the head sits at the start of the arc, not at its end: the arc runs clockwise from 150
// degrees to -150, and the head at 150 points counter-clockwise into the 60 degree gap on the
// left.
QPainterPath clockArrowCirclepath(const Canvas& c) {
    const qreal r = 0.38;
    QPainterPath art = c.stroke(c.arc(0.52, 0.52, r, 150, -300)).united(c.arcArrowhead(0.52, 0.52, r, 150, false, 0.24));
    return art.united(c.stroke(c.polyline({{0.52, 0.3}, {0.52, 0.54}, {0.68, 0.64}})));
}

QPainterPath docOnDoc(const Canvas& c) {
    const QPainterPath front = c.roundedRect(0.12, 0.3, 0.54, 0.64, 0.08);
    // The front sheet is only an outline, so the back one is cut by its whole filled area;
    // otherwise its lines would show through the front sheet.
    const QPainterPath back = c.stroke(c.roundedRect(0.34, 0.06, 0.54, 0.64, 0.08)).subtracted(front);
    return back.united(c.stroke(front));
}

QPainterPath docOnClipboard(const Canvas& c) {
    // The clip stands clear of the board's edge it grips.
    QPainterPath art = c.stroke(c.roundedRect(0.16, 0.14, 0.68, 0.8, 0.08)).subtracted(c.roundedRect(0.3, 0.02, 0.4, 0.22, 0.06));
    // The clip is smaller than the area just cut away, which leaves 0.06 free at either side and
    // 0.04 below it.
    art = art.united(c.roundedRect(0.36, 0.06, 0.28, 0.14, 0.05));
    QPainterPath lines = c.polyline({{0.32, 0.46}, {0.68, 0.46}});
    lines.addPath(c.polyline({{0.32, 0.64}, {0.58, 0.64}}));
    return art.united(c.stroke(lines));
}

QPainterPath docTextMagnifyingglass(const Canvas& c) {
    const QPainterPath lens = c.ellipse(0.64, 0.64, 0.2, 0.2);
    QPainterPath sheet = c.stroke(c.roundedRect(0.1, 0.06, 0.56, 0.78, 0.07));
    QPainterPath lines = c.polyline({{0.24, 0.26}, {0.52, 0.26}});
    lines.addPath(c.polyline({{0.24, 0.42}, {0.44, 0.42}}));
    // The hole's radius of 0.26 is a little more than the lens's outer edge at 0.2 + 0.0425 =
    // 0.2425, so a thin gap parts the glass from the sheet. The glass is added only after this
    // cut, or it would be cut as well.
    sheet = sheet.united(c.stroke(lines)).subtracted(c.ellipse(0.64, 0.64, 0.26, 0.26));
    QPainterPath glass = c.stroke(lens).united(c.stroke(c.polyline({{0.79, 0.79}, {0.94, 0.94}}), 0.11));
    return sheet.united(glass);
}

// The second stroke is the line across the front, from side to side of the closed outline.
QPainterPath folder(const Canvas& c) {
    return c.stroke(c.polyline({{0.08, 0.78}, {0.08, 0.2}, {0.38, 0.2}, {0.47, 0.3}, {0.92, 0.3}, {0.92, 0.82}, {0.08, 0.82}},
                               true))
        .united(c.stroke(c.polyline({{0.08, 0.42}, {0.92, 0.42}})));
}

QPainterPath trash(const Canvas& c) {
    QPainterPath art = c.stroke(c.polyline({{0.12, 0.24}, {0.88, 0.24}}));
    art = art.united(c.stroke(c.polyline({{0.38, 0.24}, {0.4, 0.1}, {0.6, 0.1}, {0.62, 0.24}})));
    // The bin's sides stay open at the top; their round caps reach up into the lid's stroke and
    // join it.
    art = art.united(c.stroke(c.polyline({{0.22, 0.3}, {0.28, 0.92}, {0.72, 0.92}, {0.78, 0.3}})));
    QPainterPath ribs = c.polyline({{0.42, 0.4}, {0.43, 0.78}});
    ribs.addPath(c.polyline({{0.58, 0.4}, {0.57, 0.78}}));
    return art.united(c.stroke(ribs, 0.07));
}

QPainterPath tagFill(const Canvas& c) {
    const QPainterPath outline = c.polyline({{0.14, 0.16}, {0.52, 0.16}, {0.86, 0.5}, {0.52, 0.86}, {0.14, 0.5}}, true);
    // Adding a stroke of 0.12 grows the shape by 0.06 all round and rounds its corners. The hole
    // is cut last so that the growth does not narrow it.
    return outline.united(c.stroke(outline, 0.12)).subtracted(c.ellipse(0.32, 0.33, 0.075, 0.075));
}

QPainterPath photoOnRectangleAngled(const Canvas& c) {
    const QPainterPath picture = c.roundedRect(0.06, 0.34, 0.7, 0.54, 0.07);
    QPainterPath frame = c.stroke(c.roundedRect(0.3, 0.18, 0.62, 0.5, 0.07));
    // The centre of the frame: 0.3 + 0.62 / 2 and 0.18 + 0.5 / 2. It has to move along with the
    // frame's rectangle.
    const QPointF pivot = c.at(0.61, 0.43);
    // The transforms apply from last to first: the pivot goes to the origin, the frame turns 12
    // degrees counter-clockwise on screen, and the pivot goes back.
    frame = QTransform().translate(pivot.x(), pivot.y()).rotate(-12).translate(-pivot.x(), -pivot.y()).map(frame);
    // The mask reaches 0.08 beyond the picture's edge and the picture's own stroke 0.0425, so a
    // gap of 0.0375 stays between the picture and the frame behind it.
    QPainterPath art = frame.subtracted(picture.united(c.stroke(picture, 0.16))).united(c.stroke(picture));
    art = art.united(c.polyline({{0.12, 0.84}, {0.32, 0.6}, {0.46, 0.74}, {0.56, 0.64}, {0.72, 0.84}}, true));
    return art.united(c.ellipse(0.56, 0.48, 0.06, 0.06));
}

QPainterPath safari(const Canvas& c) {
    const QPainterPath ring = c.stroke(c.arc(0.5, 0.5, 0.5 - kLine / 2, 0, 360));
    // The needle is a filled sliver with its tips at the upper right and lower left and its two
    // blunt corners near the centre.
    return ring.united(c.polyline({{0.72, 0.28}, {0.56, 0.56}, {0.28, 0.72}, {0.44, 0.44}}, true));
}

QPainterPath checkmarkSealFill(const Canvas& c) {
    // Twelve scallops: the outline swings between two radii.
    QPainterPath seal;
    const int points = 24;
    // Steps of 15 degrees, with even points on the outer radius and odd ones on the inner. The
    // last step returns to the first point.
    for (int i = 0; i <= points; ++i) {
        const qreal a = i * 2 * std::numbers::pi / points;
        const qreal r = i % 2 == 0 ? 0.49 : 0.41;
        const QPointF p = c.at(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
        if (i == 0) seal.moveTo(p);
        else seal.lineTo(p);
    }
    seal.closeSubpath();
    // The thin stroke softens the points and adds 0.01, which takes the outer radius from 0.49 to
    // the box's edge at 0.5.
    return seal.united(c.stroke(seal, 0.02))
        .subtracted(c.stroke(c.polyline({{0.32, 0.52}, {0.45, 0.65}, {0.69, 0.37}}), 0.1));
}

QPainterPath ladybugFill(const Canvas& c) {
    QPainterPath bug = c.ellipse(0.5, 0.6, 0.33, 0.36).united(c.ellipse(0.5, 0.22, 0.17, 0.14));
    bug = bug.united(c.stroke(c.polyline({{0.38, 0.12}, {0.3, 0.06}})));
    bug = bug.united(c.stroke(c.polyline({{0.62, 0.12}, {0.7, 0.06}})));
    // The gap between the wings and the one below the head are collected with the spots and cut
    // out together at the end, after the body, head and feelers have been joined.
    QPainterPath cuts = c.stroke(c.polyline({{0.5, 0.34}, {0.5, 0.96}}), 0.05, Qt::FlatCap);
    cuts.addPath(c.stroke(c.polyline({{0.2, 0.34}, {0.8, 0.34}}), 0.05, Qt::FlatCap));
    for (QPointF spot : {QPointF(0.36, 0.52), QPointF(0.64, 0.52), QPointF(0.34, 0.74), QPointF(0.66, 0.74)})
        cuts.addPath(c.ellipse(spot.x(), spot.y(), 0.065, 0.065));
    return bug.subtracted(cuts);
}

// A four-pointed star whose sides curve in towards its centre.
QPainterPath star(const Canvas& c, qreal cx, qreal cy, qreal r) {
    QPainterPath path;
    const QPointF centre = c.at(cx, cy);
    const QPointF tips[] = {c.at(cx, cy - r), c.at(cx + r, cy), c.at(cx, cy + r), c.at(cx - r, cy)};
    path.moveTo(tips[0]);
    for (int i = 1; i <= 4; ++i) {
        const QPointF& tip = tips[i % 4];
        // The control point lies 0.12 of the way along both tips' offsets from the centre. For the
        // top and right tips of a star of radius r it is (0.12r, -0.12r) from the centre; a factor
        // of 0.5 would make the side straight, and a smaller one makes the star thinner.
        path.quadTo(centre + (tips[i - 1] + tip - 2 * centre) * 0.12, tip);
    }
    path.closeSubpath();
    return path;
}

QPainterPath sparkles(const Canvas& c) {
    return star(c, 0.4, 0.58, 0.38).united(star(c, 0.78, 0.22, 0.2)).united(star(c, 0.82, 0.78, 0.12));
}

QPainterPath lightbulbFill(const Canvas& c) {
    QPainterPath bulb = c.ellipse(0.5, 0.36, 0.3, 0.3);
    // The neck overlaps the round glass and merges with it, while the two bands below stay
    // separate, with gaps of 0.04 and 0.03.
    bulb = bulb.united(c.polyline({{0.3, 0.5}, {0.7, 0.5}, {0.64, 0.72}, {0.36, 0.72}}, true));
    bulb = bulb.united(c.roundedRect(0.36, 0.76, 0.28, 0.07, 0.03));
    return bulb.united(c.roundedRect(0.39, 0.86, 0.22, 0.08, 0.04));
}

// A speech bubble: a rounded body with a tail at the bottom, on the left or the right.
QPainterPath bubble(const Canvas& c, qreal x, qreal y, qreal w, qreal h, bool tailLeft) {
    QPainterPath body = c.roundedRect(x, y, w, h, std::min(w, h) * 0.45);
    // For the left bubble at x 0.04 and width 0.6, tx is 0.16 and the tail's tip falls at 0.04,
    // level with the body's left edge. The tail's base lies 0.05 above the bottom edge so that it
    // merges with the body, and its tip 0.12 below, so the caller must leave that room under the
    // body.
    const qreal tx = tailLeft ? x + w * 0.2 : x + w * 0.8;
    const qreal dir = tailLeft ? -1 : 1;
    return body.united(c.polyline({{tx - 0.08 * dir, y + h - 0.05}, {tx + 0.08 * dir, y + h - 0.05},
                                   {tx + 0.12 * dir, y + h + 0.12}},
                                  true));
}

QPainterPath bubbleLeftAndBubbleRightFill(const Canvas& c) {
    const QPainterPath front = bubble(c, 0.04, 0.36, 0.6, 0.42, true);
    const QPainterPath back = bubble(c, 0.36, 0.08, 0.6, 0.42, false);
    // The stroke of 0.14 widens the front bubble by 0.07 for the cut, which becomes the gap
    // between the two.
    return back.subtracted(front.united(c.stroke(front, 0.14))).united(front);
}

QPainterPath bubbleLeftAndExclamationmarkBubbleRight(const Canvas& c) {
    const QPainterPath front = bubble(c, 0.08, 0.08, 0.5, 0.4, true);
    const QPainterPath back = bubble(c, 0.41, 0.44, 0.5, 0.38, false);
    // Both bubbles are outlines here, so the back one is cut by the front's filled area plus 0.08,
    // and only then is the front's outline added.
    QPainterPath art = c.stroke(back).subtracted(front.united(c.stroke(front, 0.16))).united(c.stroke(front));
    art = art.united(c.stroke(c.polyline({{0.66, 0.53}, {0.66, 0.68}}), 0.08));
    return art.united(c.ellipse(0.66, 0.76, 0.045, 0.045));
}

}  // namespace

// Shapes come back in the coordinates of `box`, not moved to the origin. A new symbol needs a case
// here, or it falls through to the empty path and paints nothing.
QPainterPath path(VaelSymbol symbol, const QRectF& box) {
    const Canvas c(box);
    switch (symbol) {
        case VaelSymbol::xmarkCircleFill: return xmarkCircleFill(c);
        case VaelSymbol::plusCircle: return plusCircle(c);
        case VaelSymbol::arrowClockwise: return arrowClockwise(c);
        case VaelSymbol::clockArrowCirclepath: return clockArrowCirclepath(c);
        case VaelSymbol::docOnDoc: return docOnDoc(c);
        case VaelSymbol::docOnClipboard: return docOnClipboard(c);
        case VaelSymbol::docTextMagnifyingglass: return docTextMagnifyingglass(c);
        case VaelSymbol::folder: return folder(c);
        case VaelSymbol::trash: return trash(c);
        case VaelSymbol::tagFill: return tagFill(c);
        case VaelSymbol::photoOnRectangleAngled: return photoOnRectangleAngled(c);
        case VaelSymbol::safari: return safari(c);
        case VaelSymbol::checkmarkSealFill: return checkmarkSealFill(c);
        case VaelSymbol::ladybugFill: return ladybugFill(c);
        case VaelSymbol::sparkles: return sparkles(c);
        case VaelSymbol::lightbulbFill: return lightbulbFill(c);
        case VaelSymbol::bubbleLeftAndBubbleRightFill: return bubbleLeftAndBubbleRightFill(c);
        case VaelSymbol::bubbleLeftAndExclamationmarkBubbleRight: return bubbleLeftAndExclamationmarkBubbleRight(c);
        default: return {};
    }
}

}  // namespace vael::symbolshapes
