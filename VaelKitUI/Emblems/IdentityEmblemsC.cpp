// Emblems of the identities at catalogue positions 50-72 and 75.
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"

#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace vael::emblems {
namespace {

using namespace VaelFlatDraw;

// Supplies the drawing routines for one group of identities and the table that pairs each identity
// with its routine. A caller takes the table from identityEmblemsC and runs a routine with a
// painter and a tone; the routine builds paths, then fills or strokes them with paints taken from
// that tone. Shapes sit at fixed coordinates around (50, 50), and the routines keep no state
// between calls. Paint order matters throughout: later shapes hide the ends of earlier ones, and
// cutout paints have to follow what they cut into. The path helpers at the top serve the emblems
// that need arcs, rounded corners, sparkles or folders.
constexpr qreal pi = std::numbers::pi;

// A four-pointed sparkle centred on `centre` with points `radius` away.
QPainterPath sparkle(QPointF centre, qreal radius) {
    // The waist corners lie 0.28 of the radius out on both axes. Any factor below 0.5 pulls them
    // inside the straight line between neighbouring points, which makes the sides concave. With
    // radius 7.5 the waist is 2.1, so a sparkle at (72, 28) has its top point at (72, 20.5) and
    // the next corner at (74.1, 25.9).
    const qreal waist = radius * 0.28;
    const qreal x = centre.x();
    const qreal y = centre.y();
    return polygon({{x, y - radius}, {x + waist, y - waist}, {x + radius, y}, {x + waist, y + waist},
                    {x, y + radius}, {x - waist, y + waist}, {x - radius, y}, {x - waist, y - waist}});
}

// Continues `shape` along the circle from `fromDegrees` to `toDegrees` (increasing), as cubic
// curves of at most 90 degrees each; a path with nothing drawn yet starts at the arc, any other
// is joined to the arc's start by a line.
void appendArc(QPainterPath& shape, QPointF centre, qreal radius, qreal fromDegrees, qreal toDegrees) {
    // Rounding up keeps each piece within 90 degrees, where a cubic follows a circle closely: 65
    // degrees take one piece, 180 take two, and 180.64 take three of about 60.2. The lower bound
    // of 1 keeps the division below valid when both angles are equal.
    const int pieces = std::max(1, static_cast<int>(std::ceil((toDegrees - fromDegrees) / 90.0)));
    const qreal step = (toDegrees - fromDegrees) / pieces;
    // This is the usual handle length for a circular arc, 4/3 of the tangent of a quarter of the
    // piece's angle. Dividing by 720 combines degrees to radians (180) with that quarter (4). A 90
    // degree piece gives about 0.552 of the radius.
    const qreal handle = 4.0 / 3.0 * std::tan(step * pi / 720.0) * radius;
    const QPointF start = onCircle(centre, radius, fromDegrees);
    // QPainterPath::isEmpty also returns true for a path that holds nothing but a moveTo. Such a
    // starting point is replaced by the arc's start rather than joined to it, so a caller that
    // wants the joining line must add a lineTo first.
    if (shape.isEmpty()) shape.moveTo(start);
    else shape.lineTo(start);
    for (int piece = 0; piece < pieces; ++piece) {
        const qreal from = (fromDegrees + piece * step) * pi / 180.0;
        const qreal to = (fromDegrees + (piece + 1) * step) * pi / 180.0;
        const QPointF end = onCircle(centre, radius, fromDegrees + (piece + 1) * step);
        // (-sin, cos) is the tangent in the direction of increasing angle. The first control point
        // goes forward along it from the current position and the second goes back from the end,
        // so neighbouring pieces meet without a kink. The first handle relies on the path already
        // standing at this piece's start.
        shape.cubicTo(shape.currentPosition() + handle * QPointF(-std::sin(from), std::cos(from)),
                      end - handle * QPointF(-std::sin(to), std::cos(to)), end);
    }
}

// A closed outline through `corners`, each corner rounded over `radius` along its two edges.
QPainterPath roundedOutline(std::initializer_list<QPointF> corners, qreal radius) {
    // The corners are copied into a vector because an initializer_list has no index operator, and
    // the loop needs both neighbours of every corner.
    const std::vector<QPointF> points(corners);
    const std::size_t count = points.size();
    // Gives the point where rounding begins on the edge leaving a corner. The distance is capped
    // at half the edge, so the curves at its two ends can meet but not overlap. The folder's
    // slanted edge from (10, 32) to (13, 35.5) is about 4.61 long, so a radius of 2.8 is cut to
    // about 2.3 and both curves meet in the middle. Neighbouring corners must differ, because the
    // edge length is a divisor.
    const auto towards = [radius](QPointF from, QPointF to) {
        const QPointF edge = to - from;
        const qreal length = std::hypot(edge.x(), edge.y());
        return from + edge * (std::min(radius, length / 2) / length);
    };
    QPainterPath shape = path();
    for (std::size_t i = 0; i < count; ++i) {
        const QPointF corner = points[i];
        // Adding count before subtracting 1 keeps the unsigned index from wrapping at the first
        // corner, whose predecessor is the last one.
        const QPointF in = towards(corner, points[(i + count - 1) % count]);
        const QPointF out = towards(corner, points[(i + 1) % count]);
        if (i == 0) shape.moveTo(in);
        else shape.lineTo(in);
        // The handles run 0.55 of the way from each trimmed point towards the corner, which at a
        // right angle comes close to a quarter circle. Sharper or wider corners get a similar soft
        // curve, so the radius is a trimming distance rather than a true circle radius.
        shape.cubicTo(in + (corner - in) * 0.55, out + (corner - out) * 0.55, out);
    }
    shape.closeSubpath();
    return shape;
}

// A folder 24 wide from `left`, its tab on the left or, mirrored, on the right; one outline, so
// a translucent paint covers tab and body evenly.
QPainterPath folder(qreal left, bool tabOnRight) {
    // Mirroring happens in this mapping alone, so both variants share one list of corners. For
    // left 54 with the tab on the right, offset 0 becomes 78 and offset 10 becomes 68, while the
    // body still covers 54 to 78.
    const auto x = [left, tabOnRight](qreal offset) { return tabOnRight ? left + 24 - offset : left + offset; };
    return roundedOutline({{x(0), 32}, {x(10), 32}, {x(13), 35.5}, {x(24), 35.5}, {x(24), 66.5}, {x(0), 66.5}}, 2.8);
}

// Photos: a picture with mountains and a sun in front of a second, tilted one.
void drawFrame(QPainter& painter, const VaelEmblemTone& tone) {
    {
        // The rectangle is given relative to the pivot at (53, 46), centred on it. The braces
        // limit the rotation's lifetime to the back picture, as the front one uses absolute
        // coordinates.
        RotatedPart back(painter, {53, 46}, 10);
        fill(painter, roundedRect(-23, -18, 46, 36, 5), tone.mid());
    }
    fill(painter, roundedRect(22, 34, 48, 39, 5.5), tone.primary());
    fill(painter, polygon({{27.5, 67.5}, {39, 51}, {47, 60}, {53, 53}, {64.5, 67.5}}), tone.cutout(0.92));
    fill(painter, ellipse(53, 39.5, 8, 8), tone.onPrimaryAccent());
}

// Security: a screen guarded by a shield that carries a check mark.
void drawGuard(QPainter& painter, const VaelEmblemTone& tone) {
    displayFrame(painter, tone);
    QPainterPath shield = path();
    shield.moveTo(50, 30.5);
    shield.lineTo(62.5, 35);
    shield.cubicTo(62.5, 45.5, 58.5, 53, 50, 58.5);
    shield.cubicTo(41.5, 53, 37.5, 45.5, 37.5, 35);
    shield.closeSubpath();
    fill(painter, shield, tone.primary());
    stroke(painter, polyline({{44.5, 44}, {48.5, 48}, {55.5, 40.5}}), tone.onPrimaryAccent(), 3.4);
}

// Automation hooks: a hook hanging from its eye, an event caught in its bend.
void drawHook(QPainter& painter, const VaelEmblemTone& tone) {
    stroke(painter, ellipse(50, 20, 12, 12), tone.primary(), 3.8);
    QPainterPath hook = path();
    // The shank starts at y 33, just inside the stroke of the eye, whose lower outer edge is at 26
    // + 6 + 1.9 = 33.9, so the two join without a gap.
    hook.moveTo(56, 33);
    hook.lineTo(56, 57);
    hook.cubicTo(56, 63.6, 50.6, 69, 44, 69);
    hook.cubicTo(37.4, 69, 33, 63.6, 33, 57);
    hook.lineTo(33, 52);
    stroke(painter, hook, tone.primary(), 6);
    // The barb is 6 wide at its base, from x 30 to 36, matching the 6 wide stroke centred on x 33.
    // It starts at y 56, below the stroke's end at 52, so the overlap hides the seam.
    fill(painter, polygon({{30, 56}, {30, 45}, {33, 38.5}, {36, 45}, {36, 56}}), tone.primary());
    // The ball covers x 40 to 49. The inner edges of the hook are at 36 and 53, which leaves 4
    // free on both sides.
    fill(painter, ellipse(40, 52, 9, 9), VaelFlatPaint::color(tone.accentColor()));
}

// Experiments: a flask half full, bubbles rising.
void drawLab(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath flask = path();
    flask.moveTo(43, 25);
    flask.lineTo(57, 25);
    flask.lineTo(57, 40);
    flask.lineTo(71, 65.5);
    flask.cubicTo(73.5, 70, 71, 75, 66, 75);
    flask.lineTo(34, 75);
    flask.cubicTo(29, 75, 26.5, 70, 29, 65.5);
    flask.lineTo(43, 40);
    flask.closeSubpath();
    fill(painter, flask, tone.soft());
    stroke(painter, flask, tone.primary(), 4);

    QPainterPath liquid = path();
    // The surface ends lie on the flask's slanted walls: at y 55 the left wall is at about x 34.8
    // and the right one at about 65.2. From there down the outline repeats the flask's own points,
    // so a change to the lower flask has to be made here as well.
    liquid.moveTo(34.9, 55);
    liquid.lineTo(65.1, 55);
    liquid.lineTo(71, 65.5);
    liquid.cubicTo(73.5, 70, 71, 75, 66, 75);
    liquid.lineTo(34, 75);
    liquid.cubicTo(29, 75, 26.5, 70, 29, 65.5);
    liquid.closeSubpath();
    fill(painter, liquid, tone.primary());
    fill(painter, ellipse(40, 63, 5, 5), tone.cutout(0.92));
    fill(painter, ellipse(52, 66.5, 4, 4), tone.cutout(0.92));
    fill(painter, ellipse(57, 59, 3, 3), tone.cutout(0.92));
    // These two bubbles lie above the liquid's surface at y 55 and so use the accent, whereas the
    // three below it are cut out of the liquid.
    fill(painter, ellipse(45.5, 45, 4.4, 4.4), tone.accent());
    fill(painter, ellipse(51, 36.5, 3.2, 3.2), tone.accent());
    stroke(painter, polyline({{39.5, 25}, {60.5, 25}}), tone.primary(), 4.6);
}

// Maps: a folded map in three panels with a location pin.
void drawMap(QPainter& painter, const VaelEmblemTone& tone) {
    // Neighbouring panels share their fold edges exactly, at x 39 and x 61. The middle one uses a
    // different tone so that the folds show.
    fill(painter, polygon({{22, 31}, {39, 25}, {39, 69}, {22, 75}}), tone.primary());
    fill(painter, polygon({{39, 25}, {61, 31}, {61, 75}, {39, 69}}), tone.mid());
    fill(painter, polygon({{61, 31}, {78, 25}, {78, 69}, {61, 75}}), tone.primary());
    QPainterPath pin = path();
    pin.moveTo(50, 61);
    pin.cubicTo(44, 53, 40.5, 47.5, 40.5, 41.5);
    pin.cubicTo(40.5, 36.2, 44.8, 32, 50, 32);
    pin.cubicTo(55.2, 32, 59.5, 36.2, 59.5, 41.5);
    pin.cubicTo(59.5, 47.5, 56, 53, 50, 61);
    pin.closeSubpath();
    // The stroke has to come before the fill. It straddles the outline, and the fill then covers
    // its inner half, leaving a border of 1.7 that separates the pin from the map.
    stroke(painter, pin, tone.cutout(0.92), 3.4);
    fill(painter, pin, tone.accent());
    fill(painter, ellipse(46.5, 38, 7, 7), tone.cutout(0.9));
}

// Stars: a bursting star on a shield.
void drawNova(QPainter& painter, const VaelEmblemTone& tone) {
    splitShield(painter, tone);
    constexpr QPointF centre(50, 46.5);
    for (int ray = 0; ray < 8; ++ray) {
        // The first ray is at -90 degrees and the rest follow in steps of 45. Even rays therefore
        // lie on the vertical and horizontal axes and get the longer reach, while odd ones are the
        // shorter diagonals.
        const qreal degrees = ray * 45.0 - 90.0;
        const qreal reach = ray % 2 == 0 ? 16.5 : 12.5;
        stroke(painter, polyline({onCircle(centre, 9, degrees), onCircle(centre, reach, degrees)}),
               tone.onPrimaryAccent(), 3.4);
    }
    fill(painter, ellipse(centre.x() - 5.5, centre.y() - 5.5, 11, 11), tone.onPrimaryAccent());
}

// Pixel art: a heart drawn in square pixels, shaded on its lower right, with a lit pixel.
void drawPixel(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr std::array<const char*, 6> pattern{{".PP.PP.", "PAPPPPP", "PPPPPPM", ".PPPPM.", "..PPM..", "...M..."}};
    // Cells of 7.2 at a pitch of 8.4 leave gaps of 1.2. Seven columns span 6 * 8.4 + 7.2 = 57.6
    // and six rows 49.2, so with this origin the grid runs from 21.2 to 78.8 and from 25.4 to
    // 74.6, centred on (50, 50). Changing the pitch, cell or pattern size calls for a new origin.
    constexpr qreal pitch = 8.4;
    constexpr qreal cell = 7.2;
    constexpr QPointF origin(21.2, 25.4);
    for (std::size_t row = 0; row < pattern.size(); ++row)
        for (std::size_t column = 0; pattern[row][column] != '\0'; ++column) {
            // A dot leaves the cell empty, A is the lit pixel and M the shaded one; any other
            // letter is painted in the primary tone.
            const char kind = pattern[row][column];
            if (kind == '.') continue;
            const VaelFlatPaint paint = kind == 'A' ? tone.accent() : kind == 'M' ? tone.mid() : tone.primary();
            fill(painter, roundedRect(origin.x() + column * pitch, origin.y() + row * pitch, cell, cell, 1.2), paint);
        }
}

// Network scanning: a radar screen with its sweep and two echoes.
void drawRadar(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr QPointF centre(50, 50);
    const QPainterPath screen = ellipse(22, 22, 56, 56);
    fill(painter, screen, tone.soft());
    stroke(painter, ellipse(35, 35, 30, 30), tone.stroke(), 2.4);

    constexpr qreal sweepFrom = -100;
    constexpr qreal sweepTo = -35;
    constexpr qreal reach = 26.5;
    QPainterPath sweep = path();
    sweep.moveTo(centre);
    // This line to the arc's start must stay although appendArc would add one itself. With only
    // the moveTo to the centre the path still counts as empty, so appendArc would move to the arc
    // and the wedge would lose its tip at the centre.
    sweep.lineTo(onCircle(centre, reach, sweepFrom));
    appendArc(sweep, centre, reach, sweepFrom, sweepTo);
    sweep.closeSubpath();
    fill(painter, sweep, tone.primaryAlpha(0.42));
    stroke(painter, polyline({centre, onCircle(centre, reach, sweepTo)}), tone.primary(), 3.8);
    // The rim is stroked after the sweep and covers radii 25.7 to 30.3, which hides the wedge's
    // outer edge at 26.5.
    stroke(painter, screen, tone.primary(), 4.6);
    fill(painter, ellipse(46.5, 46.5, 7, 7), tone.primary());
    // This echo lies at about -59 degrees, inside the sweep from -100 to -35, and gets the full
    // accent. The next one is outside the sweep and is drawn fainter.
    fill(painter, ellipse(55, 33.5, 6, 6), VaelFlatPaint::color(tone.accentColor()));
    fill(painter, ellipse(33, 57, 5, 5), tone.accentAlpha(0.6));
}

// A library: books on a shelf, the last one leaning.
void drawShelf(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(26, 33, 10, 34.5, 2), tone.primary());
    fill(painter, roundedRect(38, 27, 9, 40.5, 2), tone.mid());
    fill(painter, roundedRect(49, 37, 10, 30.5, 2), tone.primary());
    {
        // The pivot is the book's lower right corner, on the same base line, y 67.5, as the
        // upright books. The label is drawn inside the block so that it tilts with the book.
        RotatedPart leaning(painter, {75.5, 67.5}, -16);
        fill(painter, roundedRect(-9, -31, 9, 31, 2), tone.primary());
        fill(painter, roundedRect(-7, -24, 5, 2.6, 1.3), tone.cutout(0.8));
    }
    fill(painter, roundedRect(28, 39, 6, 2.6, 1.3), tone.cutout(0.8));
    fill(painter, roundedRect(28, 59, 6, 2.6, 1.3), tone.cutout(0.8));
    fill(painter, roundedRect(51, 43, 6, 2.6, 1.3), tone.cutout(0.8));
    fill(painter, ellipse(40, 33, 5, 5), tone.accent());
    fill(painter, roundedRect(21, 69, 58, 5.5, 2.75), tone.primary());
}

// Screenshots: a camera inside the corner marks of a capture.
void drawSnap(QPainter& painter, const VaelEmblemTone& tone) {
    for (const QPainterPath& corner :
         {polyline({{23, 35}, {23, 25}, {33, 25}}), polyline({{67, 25}, {77, 25}, {77, 35}}),
          polyline({{77, 65}, {77, 75}, {67, 75}}), polyline({{33, 75}, {23, 75}, {23, 65}})})
        stroke(painter, corner, tone.primary(), 4.6);
    fill(painter, roundedRect(43, 35.5, 11, 6, 2), tone.primary());
    fill(painter, roundedRect(33, 39, 34, 25, 5), tone.primary());
    // The lens is cut out of the body first and its core painted back in; both circles are centred
    // on (50, 51.5).
    fill(painter, ellipse(41, 42.5, 18, 18), tone.cutout(0.92));
    fill(painter, ellipse(45.5, 47, 9, 9), tone.primary());
    fill(painter, ellipse(60, 42, 4, 4), tone.onPrimaryAccent());
}

// Layered storage: three stacked layers.
void drawStack(QPainter& painter, const VaelEmblemTone& tone) {
    // Both lower layers are the same open angle, 12 apart in height. Only their front edges are
    // drawn, as the full diamond on top stands for the rest.
    stroke(painter, polyline({{25, 62}, {50, 74}, {75, 62}}), tone.accent(), 5);
    stroke(painter, polyline({{25, 50}, {50, 62}, {75, 50}}), tone.mid(), 5);
    fill(painter, roundedOutline({{50, 23.5}, {77.5, 38}, {50, 52.5}, {22.5, 38}}, 3), tone.primary());
}

// Counting: four tally marks struck through by the fifth.
void drawTally(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(21, 25, 58, 50, 9), tone.soft());
    for (qreal x : {33.0, 42.0, 51.0, 60.0}) stroke(painter, polyline({{x, 35}, {x, 65}}), tone.primary(), 4.6);
    // The strike is set off from the marks by an erased border, so it reads in white glass too.
    stroke(painter, polyline({{27, 61}, {67, 38}}), tone.cutout(0.92), 8.4);
    // With 4.6 inside the 8.4 wide cutout, a border of 1.9 remains on either side of the strike.
    // Both strokes must keep the same end points.
    stroke(painter, polyline({{27, 61}, {67, 38}}), tone.accent(), 4.6);
}

// Path finding: a dotted trail from a start point to a target.
void drawTrace(QPainter& painter, const VaelEmblemTone& tone) {
    // The dots are about 8.1 to 8.3 apart and 6.2 across, so roughly 2 stays free between them as
    // they climb from the start disc towards the ring.
    constexpr std::array<QPointF, 4> trail{{{44.5, 61.9}, {47.7, 54.4}, {50.1, 46.5}, {53.1, 39.0}}};
    for (const QPointF& dot : trail) fill(painter, ellipse(dot.x() - 3.1, dot.y() - 3.1, 6.2, 6.2), tone.mid());
    fill(painter, ellipse(23.5, 59.5, 13, 13), tone.primary());
    fill(painter, ellipse(27, 63, 6, 6), tone.cutout(0.92));
    stroke(painter, ellipse(57, 23, 20, 20), tone.primary(), 4.2);
    fill(painter, ellipse(62.5, 28.5, 9, 9), VaelFlatPaint::color(tone.accentColor()));
}

// Vector drawing: a curve through three anchors, the middle one selected with its handle.
void drawVector(QPainter& painter, const VaelEmblemTone& tone) {
    // The handle line goes first so that the curve, the anchor and the round grips cover it. It
    // lies at y 38, the height of the middle anchor and of the curve's control points on either
    // side, which makes it the true tangent there and keeps the curve smooth through the anchor.
    stroke(painter, polyline({{32, 38}, {68, 38}}), tone.mid(), 2.4);
    QPainterPath curve = path();
    curve.moveTo(26, 67);
    curve.cubicTo(28, 48, 38, 38, 50, 38);
    curve.cubicTo(62, 38, 72, 48, 74, 67);
    stroke(painter, curve, tone.primary(), 4.6);
    fill(painter, roundedRect(21, 62, 10, 10, 2), tone.primary());
    fill(painter, roundedRect(69, 62, 10, 10, 2), tone.primary());
    fill(painter, roundedRect(44.5, 32.5, 11, 11, 2), tone.primary());
    fill(painter, roundedRect(47.5, 35.5, 5, 5, 1), tone.cutout(0.92));
    fill(painter, ellipse(28, 34, 8, 8), VaelFlatPaint::color(tone.accentColor()));
    fill(painter, ellipse(64, 34, 8, 8), VaelFlatPaint::color(tone.accentColor()));
}

// Sound: the bars of a waveform across a shield.
void drawWave(QPainter& painter, const VaelEmblemTone& tone) {
    splitShield(painter, tone);
    struct Bar {
        qreal x;
        qreal halfHeight;
    };
    constexpr std::array<Bar, 5> bars{{{36, 5}, {43, 11}, {50, 15.5}, {57, 9}, {64, 4}}};
    // Bars extend equally above and below y 46, so the middle one runs from 30.5 to 61.5.
    for (const Bar& bar : bars)
        stroke(painter, polyline({{bar.x, 46 - bar.halfHeight}, {bar.x, 46 + bar.halfHeight}}), tone.cutout(0.92), 4);
}

// Cloud storage: a cloud with an upload arrow.
void drawCloud(QPainter& painter, const VaelEmblemTone& tone) {
    // Three lobes meeting where each smaller one peaks, on a flat base.
    QPainterPath cloud = path();
    // The lobes are traced in one pass, and each arc has to begin where the previous one ended.
    // The first goes from (35, 66) to (35, 44), which is also the second's start at 180 degrees.
    // The second ends near (64.87, 42), matched by the third's start at 269.36 degrees. The third
    // ends at (65, 66), so closing the path draws the flat base at y 66. Moving or resizing a lobe
    // means working out these angles again.
    appendArc(cloud, {35, 55}, 11, 90, 270);
    appendArc(cloud, {50, 44}, 15, 180, 352.34);
    appendArc(cloud, {65, 54}, 12, 269.36, 450);
    cloud.closeSubpath();
    fill(painter, cloud, tone.primary());
    stroke(painter, polyline({{50, 60}, {50, 44}}), tone.cutout(0.92), 4.6);
    stroke(painter, polyline({{43.5, 50.5}, {50, 44}, {56.5, 50.5}}), tone.cutout(0.92), 4.6);
}

// A launcher dock: a bar of applications, the middle one magnified and running.
void drawDock(QPainter& painter, const VaelEmblemTone& tone) {
    // All three icons stand on y 55, so the middle one grows upwards only. The marks in the bar
    // below are centred under them at x 31, 50 and 69.
    fill(painter, roundedRect(24, 41, 14, 14, 3.5), tone.mid());
    fill(painter, roundedRect(41, 34, 18, 21, 4.5), tone.primary());
    fill(painter, roundedRect(62, 41, 14, 14, 3.5), tone.mid());
    fill(painter, roundedRect(21, 59, 58, 13, 6), tone.primary());
    fill(painter, ellipse(47.5, 63, 5, 5), tone.onPrimaryAccent());
    fill(painter, ellipse(29.5, 64, 3, 3), tone.cutout(0.6));
    fill(painter, ellipse(67.5, 64, 3, 3), tone.cutout(0.6));
}

// Building: a hammer striking an anvil, sparks flying.
void drawForge(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath anvil = path();
    anvil.moveTo(21, 50);
    anvil.cubicTo(26, 50, 30, 51, 33, 52);
    anvil.lineTo(33, 48);
    anvil.lineTo(77, 48);
    anvil.lineTo(77, 53);
    anvil.cubicTo(70, 54, 64, 57, 63, 62);
    anvil.lineTo(69, 67);
    anvil.lineTo(69, 74);
    anvil.lineTo(35, 74);
    anvil.lineTo(35, 67);
    anvil.lineTo(41, 62);
    anvil.cubicTo(40, 58, 31, 54, 21, 50);
    anvil.closeSubpath();
    fill(painter, anvil, tone.primary());
    {
        RotatedPart hammer(painter, {53, 40}, -35);
        stroke(painter, polyline({{0, 0}, {20, 0}}), tone.mid(), 4.6);
        // The head is painted after the handle and covers its root, since the handle starts at the
        // pivot, inside the head.
        fill(painter, roundedRect(-6, -9, 10, 18, 2.5), tone.primary());
    }
    for (const QPainterPath& spark : {polyline({{37, 40}, {32, 35}}), polyline({{42, 36}, {41, 29}}), polyline({{33, 45}, {26, 44}})})
        stroke(painter, spark, tone.accent(), 2.6);
}

// Repetition: two arrows chasing each other round a loop.
void drawLoop(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath top = path();
    top.moveTo(28, 54);
    top.lineTo(28, 45);
    top.cubicTo(28, 40, 32, 36, 37, 36);
    top.lineTo(62, 36);
    stroke(painter, top, tone.primary(), 5);
    // The arrowhead begins at x 61, one unit before the line ends at 62, so no gap shows. The
    // lower arrow is this one turned by 180 degrees about (50, 50): (x, y) becomes (100 - x, 100 -
    // y), and an edit to one half needs the same change in the other.
    fill(painter, polygon({{61, 28.5}, {71.5, 36}, {61, 43.5}}), tone.primary());
    QPainterPath bottom = path();
    bottom.moveTo(72, 46);
    bottom.lineTo(72, 55);
    bottom.cubicTo(72, 60, 68, 64, 63, 64);
    bottom.lineTo(38, 64);
    stroke(painter, bottom, tone.primary(), 5);
    fill(painter, polygon({{39, 56.5}, {28.5, 64}, {39, 71.5}}), tone.primary());
    fill(painter, ellipse(45.5, 45.5, 9, 9), VaelFlatPaint::color(tone.accentColor()));
}

// Folder mirroring: a folder and its reflection across a dashed axis.
void drawMirror(QPainter& painter, const VaelEmblemTone& tone) {
    // The folders cover x 22 to 46 and 54 to 78, leaving 4 on either side of the dashed axis at x
    // 50.
    fill(painter, folder(22, false), tone.primary());
    fill(painter, folder(54, true), tone.mid());
    stroke(painter, polyline({{28.5, 52}, {39, 52}}), tone.cutout(0.92), 3.4);
    stroke(painter, polyline({{35, 47.5}, {39.5, 52}, {35, 56.5}}), tone.cutout(0.92), 3.4);
    for (qreal y : {25.0, 36.0, 47.0, 58.0, 69.0}) stroke(painter, polyline({{50, y}, {50, y + 5}}), tone.accent(), 2.6);
}

// Colour and light: a beam split by a prism into a spectrum.
void drawPrism(QPainter& painter, const VaelEmblemTone& tone) {
    stroke(painter, polyline({{21, 59}, {40, 50}}), tone.primary(), 3.8);
    stroke(painter, polyline({{60, 47}, {79, 38}}), tone.accent(), 3.8);
    stroke(painter, polyline({{60, 48.5}, {79, 48.5}}), tone.mid(), 3.8);
    stroke(painter, polyline({{60, 50}, {79, 59}}), tone.primaryAlpha(0.7), 3.8);
    // The prism is painted over the rays. The incoming beam runs on to x 40, beyond the left face,
    // and the outgoing rays start at x 60, about at the right face, so the fill hides their inner
    // ends. The cutout line that follows carries the beam across the inside.
    fill(painter, roundedOutline({{48, 23}, {70, 67.7}, {26, 67.7}}, 3.5), tone.primary());
    stroke(painter, polyline({{39.5, 50.5}, {58, 48.5}}), tone.cutout(0.92), 3);
}

// The outdoors: binoculars.
void drawRanger(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(28.5, 28, 12, 20, 4), tone.primary());
    fill(painter, roundedRect(59.5, 28, 12, 20, 4), tone.primary());
    // The bridge reaches 3 units under each barrel and must be painted before them so that its
    // ends are hidden.
    fill(painter, roundedRect(43, 42, 14, 11, 3), tone.mid());
    fill(painter, roundedRect(22, 41, 24, 33, 11), tone.primary());
    fill(painter, roundedRect(54, 41, 24, 33, 11), tone.primary());
    fill(painter, ellipse(27, 55, 14, 14), tone.cutout(0.92));
    fill(painter, ellipse(59, 55, 14, 14), tone.cutout(0.92));
    // The glints sit 2 left of and 2 above the centre of each lens. They are shifted alike rather
    // than mirrored, as if lit from one side.
    fill(painter, ellipse(30, 58, 4, 4), VaelFlatPaint::color(tone.accentColor()));
    fill(painter, ellipse(62, 58, 4, 4), VaelFlatPaint::color(tone.accentColor()));
}

// Quick ideas: a lightning bolt among sparkles.
void drawSpark(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedOutline({{50.5, 20}, {31, 54}, {46.5, 54}, {42.5, 80}, {69.5, 42}, {54, 42}, {64, 20}}, 1.5),
         tone.primary());
    fill(painter, sparkle({72, 28}, 7.5), tone.accent());
    fill(painter, sparkle({27, 70}, 5.5), tone.accent());
    fill(painter, sparkle({71, 66}, 4), tone.mid());
}

// Gardening and wellbeing: a flower in bloom on a leafy stem.
void drawBloom(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr QPointF heart(50, 39);
    QPainterPath stem = path();
    stem.moveTo(50, 50);
    stem.cubicTo(50, 60, 49, 68, 50, 78);
    // The stem starts at y 50 and is painted before the petals; the lowest petal reaches down to
    // 57.5 and covers its top.
    stroke(painter, stem, tone.primary(), 4.2);
    QPainterPath leaf = path();
    leaf.moveTo(50, 69);
    leaf.cubicTo(52, 61, 60, 57, 69, 58);
    leaf.cubicTo(67, 65, 59, 70, 50, 69);
    leaf.closeSubpath();
    fill(painter, leaf, tone.mid());
    for (int petal = 0; petal < 6; ++petal) {
        // Every petal gets its own rotation, which ends with the loop pass, so the angle is
        // counted from the upright position and does not build up. The ellipse is placed relative
        // to the heart, from 3.5 to 18.5 away from it.
        RotatedPart turned(painter, heart, petal * 60.0);
        fill(painter, ellipse(-6, -18.5, 12, 15), tone.primary());
    }
    // This cutout of radius 7 removes the inner ends of the petals, and the accent disc of radius
    // 4.5 then leaves a clear ring of 2.5 around the heart.
    fill(painter, ellipse(heart.x() - 7, heart.y() - 7, 14, 14), tone.cutout(0.92));
    fill(painter, ellipse(heart.x() - 4.5, heart.y() - 4.5, 9, 9), VaelFlatPaint::color(tone.accentColor()));
}

}  // namespace

std::span<const EmblemRoutineRow> identityEmblemsC() {
    // The table is static because the returned span does not own its rows and must remain valid
    // after the call. The stated size has to match the list: surplus rows fail to compile, but
    // with too few the remainder is silently filled with value-initialised rows.
    static constexpr std::array<EmblemRoutineRow, 24> rows{{
        {VaelAppIdentity::vaelFrame, drawFrame},
        {VaelAppIdentity::vaelGuard, drawGuard},
        {VaelAppIdentity::vaelHook, drawHook},
        {VaelAppIdentity::vaelLab, drawLab},
        {VaelAppIdentity::vaelMap, drawMap},
        {VaelAppIdentity::vaelNova, drawNova},
        {VaelAppIdentity::vaelPixel, drawPixel},
        {VaelAppIdentity::vaelRadar, drawRadar},
        {VaelAppIdentity::vaelShelf, drawShelf},
        {VaelAppIdentity::vaelSnap, drawSnap},
        {VaelAppIdentity::vaelStack, drawStack},
        {VaelAppIdentity::vaelTally, drawTally},
        {VaelAppIdentity::vaelTrace, drawTrace},
        {VaelAppIdentity::vaelVector, drawVector},
        {VaelAppIdentity::vaelWave, drawWave},
        {VaelAppIdentity::vaelCloud, drawCloud},
        {VaelAppIdentity::vaelDock, drawDock},
        {VaelAppIdentity::vaelForge, drawForge},
        {VaelAppIdentity::vaelLoop, drawLoop},
        {VaelAppIdentity::vaelMirror, drawMirror},
        {VaelAppIdentity::vaelPrism, drawPrism},
        {VaelAppIdentity::vaelRanger, drawRanger},
        {VaelAppIdentity::vaelSpark, drawSpark},
        {VaelAppIdentity::vaelBloom, drawBloom},
    }};
    return rows;
}

}  // namespace vael::emblems
