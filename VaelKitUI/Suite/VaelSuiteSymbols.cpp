/*
 * Turns a symbol name into a filled path and paints it in one colour. A name is looked up among
 * the kit's symbols first, then in a table that pairs names with small drawing functions. Such a
 * function gets a Box over a centred square and builds its shape from unit coordinates, with 0,0
 * at the top left and 1,1 at the bottom right. Lines are turned into outlines before they are
 * joined to or cut from other pieces, because painting uses a brush and no pen. The drawing
 * functions keep no state between calls.
 */
#include "VaelKitUI/Suite/VaelSuiteSymbols.hpp"

#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace vael {
namespace {

// Points and lengths in a unit square mapped onto the drawing box.
struct Box {
    QRectF r;
    QPointF at(qreal x, qreal y) const { return {r.left() + x * r.width(), r.top() + y * r.height()}; }
    // Heights and radii are scaled by the width too, so a drawing that uses lengths needs a square
    // box: in one 20 wide, 0.38 becomes 7.6 both ways.
    qreal len(qreal v) const { return v * r.width(); }
    QRectF rect(qreal x, qreal y, qreal w, qreal h) const { return {at(x, y), QSizeF(len(w), len(h))}; }
};

// Gives a line an area, so that it can be filled, united and subtracted like the solid pieces.
// Simplifying merges strokes that cross, such as the two arms of a cross, into one outline without
// inner edges. A round cap adds half the width beyond each end of the line.
QPainterPath stroked(const QPainterPath& line, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line).simplified();
}

QPainterPath polygon(const Box& b, std::initializer_list<std::pair<qreal, qreal>> points) {
    QPolygonF shape;
    for (const auto& [x, y] : points) shape << b.at(x, y);
    QPainterPath path;
    path.addPolygon(shape);
    path.closeSubpath();
    return path;
}

QPainterPath roundedRect(const Box& b, qreal x, qreal y, qreal w, qreal h, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(b.rect(x, y, w, h), b.len(radius), b.len(radius));
    return path;
}

QPainterPath disc(const Box& b, qreal cx, qreal cy, qreal radius) {
    QPainterPath path;
    path.addEllipse(b.at(cx, cy), b.len(radius), b.len(radius));
    return path;
}

QPainterPath bolt(const Box& b) {
    return polygon(b, {{0.58, 0.04}, {0.18, 0.56}, {0.46, 0.56}, {0.38, 0.96}, {0.82, 0.42}, {0.54, 0.42}});
}

// Both diagonals run between `from` and `to`, and the round caps reach half of `width` further:
// 0.2 to 0.8 with width 0.11 covers 0.145 to 0.855.
QPainterPath cross(const Box& b, qreal from, qreal to, qreal width) {
    QPainterPath line;
    line.moveTo(b.at(from, from));
    line.lineTo(b.at(to, to));
    line.moveTo(b.at(to, from));
    line.lineTo(b.at(from, to));
    return stroked(line, b.len(width));
}

// Four squares that do not overlap, so adding the paths is enough and no union is needed: they
// cover 0.08 to 0.46 and 0.54 to 0.92, with a gap of 0.08.
QPainterPath squareGrid(const Box& b) {
    QPainterPath grid;
    for (qreal x : {0.08, 0.54})
        for (qreal y : {0.08, 0.54}) grid.addPath(roundedRect(b, x, y, 0.38, 0.38, 0.09));
    return grid;
}

QPainterPath sun(const Box& b) {
    QPainterPath rays;
    for (int i = 0; i < 8; ++i) {
        // Eight rays, 45 degrees apart. With the caps of the 0.08 stroke they reach from 0.30 to
        // 0.48 from the centre, which leaves a gap of 0.08 around the disc and stays inside the
        // square.
        const qreal angle = i * std::numbers::pi / 4;
        rays.moveTo(b.at(0.5 + 0.34 * std::cos(angle), 0.5 + 0.34 * std::sin(angle)));
        rays.lineTo(b.at(0.5 + 0.44 * std::cos(angle), 0.5 + 0.44 * std::sin(angle)));
    }
    return disc(b, 0.5, 0.5, 0.22).united(stroked(rays, b.len(0.08)));
}

// A drive seen from the front with a clock badge on its top-right corner.
QPainterPath driveWithClock(const Box& b) {
    QPainterPath drive = roundedRect(b, 0.04, 0.44, 0.74, 0.40, 0.08);
    drive = drive.subtracted(disc(b, 0.62, 0.64, 0.045));
    QPainterPath slot;
    slot.moveTo(b.at(0.14, 0.64));
    slot.lineTo(b.at(0.42, 0.64));
    drive = drive.subtracted(stroked(slot, b.len(0.05)));
    // The badge, with a gap around it cut out of the drive.
    drive = drive.subtracted(disc(b, 0.72, 0.34, 0.28));
    // The hands are cut out of the badge, not drawn on it, so the background shows through them.
    // The badge has radius 0.22 against the 0.28 cut above, which leaves a gap of 0.06; it has to
    // be joined after that cut or it would be removed with it.
    QPainterPath hands;
    hands.moveTo(b.at(0.72, 0.21));
    hands.lineTo(b.at(0.72, 0.34));
    hands.lineTo(b.at(0.81, 0.40));
    return drive.united(disc(b, 0.72, 0.34, 0.22).subtracted(stroked(hands, b.len(0.055))));
}

QPainterPath octagonWithCross(const Box& b) {
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right; starting at
        // 0 would put corners there.
        const qreal angle = std::numbers::pi / 8 + i * std::numbers::pi / 4;
        octagon << b.at(0.5 + 0.48 * std::cos(angle), 0.5 + 0.48 * std::sin(angle));
    }
    QPainterPath body;
    body.addPolygon(octagon);
    body.closeSubpath();
    return body.subtracted(cross(b, 0.33, 0.67, 0.09));
}

// A crosshair: a ring, four ticks crossing it and a centre dot.
QPainterPath scope(const Box& b) {
    QPainterPath ring;
    ring.addEllipse(b.at(0.5, 0.5), b.len(0.34), b.len(0.34));
    QPainterPath ticks;
    for (auto [x1, y1, x2, y2] : {std::tuple{0.5, 0.04, 0.5, 0.28}, {0.5, 0.72, 0.5, 0.96}, {0.04, 0.5, 0.28, 0.5},
                                  {0.72, 0.5, 0.96, 0.5}}) {
        ticks.moveTo(b.at(x1, y1));
        ticks.lineTo(b.at(x2, y2));
    }
    return stroked(ring, b.len(0.08)).united(stroked(ticks, b.len(0.08))).united(disc(b, 0.5, 0.5, 0.07));
}

QPainterPath boltInDisc(const Box& b) {
    // The bolt is shrunk by handing it a smaller box. This one is not square, which works because
    // the bolt is built from points alone and uses no lengths.
    const Box inner{b.rect(0.22, 0.2, 0.56, 0.6)};
    return disc(b, 0.5, 0.5, 0.48).subtracted(bolt(inner));
}

QPainterPath barChart(const Box& b) {
    QPainterPath chart;
    // The three bars share a baseline at 0.82 (0.46 + 0.36, 0.16 + 0.66, 0.32 + 0.50), so a new
    // height needs a new top as well. The axis begins at 0.89, below a gap of 0.07.
    chart.addPath(roundedRect(b, 0.14, 0.46, 0.16, 0.36, 0.04));
    chart.addPath(roundedRect(b, 0.42, 0.16, 0.16, 0.66, 0.04));
    chart.addPath(roundedRect(b, 0.70, 0.32, 0.16, 0.50, 0.04));
    QPainterPath axis;
    axis.moveTo(b.at(0.04, 0.92));
    axis.lineTo(b.at(0.96, 0.92));
    return chart.united(stroked(axis, b.len(0.06)));
}

QPainterPath windowWithInset(const Box& b) {
    const QPainterPath outer = roundedRect(b, 0.04, 0.14, 0.92, 0.72, 0.12);
    // Cutting a rectangle 0.07 smaller on each side leaves a frame of that thickness. The filled
    // inset then sits 0.07 from the frame's inner top and right edges.
    const QPainterPath frame = outer.subtracted(roundedRect(b, 0.11, 0.21, 0.78, 0.58, 0.07));
    return frame.united(roundedRect(b, 0.52, 0.28, 0.30, 0.22, 0.04));
}

// A thermometer outline filled up to the middle.
QPainterPath thermometer(const Box& b) {
    const QPainterPath outer = roundedRect(b, 0.38, 0.04, 0.24, 0.70, 0.12).united(disc(b, 0.5, 0.76, 0.2));
    const QPainterPath inner = roundedRect(b, 0.445, 0.1, 0.11, 0.62, 0.055).united(disc(b, 0.5, 0.76, 0.135));
    const QPainterPath level = roundedRect(b, 0.465, 0.40, 0.07, 0.36, 0.035).united(disc(b, 0.5, 0.76, 0.1));
    // The hollow is cut first and the level added after, otherwise the cut would take the level
    // away. The level is narrower than the hollow, 0.07 against 0.11 in the tube, so a thin gap
    // separates it from the wall.
    return outer.subtracted(inner).united(level);
}

QPainterPath memoryChip(const Box& b) {
    QPainterPath chip = roundedRect(b, 0.2, 0.12, 0.6, 0.76, 0.08);
    chip = chip.subtracted(roundedRect(b, 0.34, 0.28, 0.32, 0.44, 0.04));
    QPainterPath pins;
    for (qreal y : {0.22, 0.4, 0.58, 0.76}) {
        pins.moveTo(b.at(0.04, y));
        pins.lineTo(b.at(0.2, y));
        pins.moveTo(b.at(0.8, y));
        pins.lineTo(b.at(0.96, y));
    }
    // Flat caps keep the pins square and end them exactly at 0.04 and 0.96; round ones would
    // lengthen each by 0.035.
    return chip.united(stroked(pins, b.len(0.07), Qt::FlatCap));
}

QPainterPath ring(const Box& b) {
    QPainterPath circle;
    circle.addEllipse(b.at(0.5, 0.5), b.len(0.42), b.len(0.42));
    return stroked(circle, b.len(0.08));
}

using Drawing = QPainterPath (*)(const Box&);
// Both lookups below scan this table, so an entry here is all a new symbol needs. An entry whose
// name the kit also has is not reached when drawing.
constexpr std::pair<std::string_view, Drawing> drawings[] = {
    {"square.grid.2x2.fill", squareGrid},
    {"bolt.fill", bolt},
    {"sun.max.fill", sun},
    {"externaldrive.badge.timemachine", driveWithClock},
    {"xmark.octagon.fill", octagonWithCross},
    {"scope", scope},
    {"bolt.circle.fill", boltInDisc},
    {"chart.bar.xaxis", barChart},
    {"rectangle.inset.topright.filled", windowWithInset},
    {"thermometer.medium", thermometer},
    {"memorychip", memoryChip},
    {"circle", ring},
    {"xmark", [](const Box& b) { return cross(b, 0.2, 0.8, 0.11); }},
};

// The side is the shorter of the two: a rect of 30 by 20 at the origin gives a square of side 20
// at x 5, y 0.
QRectF squareIn(const QRectF& rect) {
    const qreal side = std::min(rect.width(), rect.height());
    return {rect.center().x() - side / 2, rect.center().y() - side / 2, side, side};
}

}  // namespace

// The kit's own symbols come first, so a name the kit draws looks the same everywhere.
bool hasVaelSuiteSymbol(std::string_view name) {
    // Asks the same two sources as vaelSuiteSymbolPath; the two must stay in step for the answer
    // to match what is drawn.
    return vaelSymbolNamed(name).has_value() ||
           std::any_of(std::begin(drawings), std::end(drawings), [&](const auto& d) { return d.first == name; });
}

QPainterPath vaelSuiteSymbolPath(std::string_view name, const QRectF& rect) {
    // The kit's drawing gets `rect` as it came; only the table's drawings are squared here.
    if (const auto symbol = vaelSymbolNamed(name)) return vaelSymbolPath(*symbol, rect);
    for (const auto& [symbol, draw] : drawings)
        if (symbol == name) return draw(Box{squareIn(rect)});
    return {};
}

void vaelPaintSuiteSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A pen would outline the path and thicken the shape. An unknown name gives an empty path, so
    // nothing is painted, and the saved state keeps these settings from the caller's later
    // drawing.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(vaelSuiteSymbolPath(name, rect));
    painter.restore();
}

}  // namespace vael
