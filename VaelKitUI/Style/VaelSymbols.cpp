/*
 * Turns a symbol and a rectangle into a filled path, paints it, and converts between symbols and
 * their names. vaelSymbolPath fits a centred square into the rectangle, draws four symbols with
 * the functions here and hands the rest to symbolshapes::path. The list of symbols and the name
 * table both rest on the enum's values running from 0 without gaps, and the lookup by name goes
 * through those two.
 */
#include "VaelKitUI/Style/VaelSymbols.hpp"

#include "VaelKitUI/Style/VaelSymbolShapes.hpp"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace vael {
namespace {

// The largest square that fits, centred: a rectangle of 40 by 20 at the origin gives a square of
// 20 at (10, 0). Symbols are therefore never stretched.
QRectF squareIn(const QRectF& rect) {
    const qreal side = std::min(rect.width(), rect.height());
    return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

// The width is in the path's own units, not a fraction of the side. The result may overlap itself,
// so callers simplify it or pass it on to united or subtracted.
QPainterPath stroked(const QPainterPath& line, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line);
}

QPainterPath checkmark(const QRectF& box) {
    const auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    QPainterPath check;
    check.moveTo(at(0.16, 0.54));
    check.lineTo(at(0.40, 0.78));
    check.lineTo(at(0.84, 0.24));
    return stroked(check, box.width() * 0.13).simplified();
}

QPainterPath globe(const QRectF& box) {
    // Strokes of 1/12 of the side, kept inside the square.
    const qreal line = box.width() / 12;
    // Moving the rim in by half a stroke puts its outer edge on the square. A side of 120 gives
    // strokes of 10 and a rim 110 across.
    const QRectF rim = box.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPainterPath art;
    art.addEllipse(rim);
    art.addEllipse(QRectF(rim.center().x() - rim.width() * 0.22, rim.top(), rim.width() * 0.44, rim.height()));
    art.moveTo(rim.center().x(), rim.top());
    art.lineTo(rim.center().x(), rim.bottom());
    art.moveTo(rim.left(), rim.center().y());
    art.lineTo(rim.right(), rim.center().y());
    // The parallels end on the rim: at height h from the centre the rim is sqrt(r^2 - h^2) wide.
    const qreal r = rim.width() / 2, h = r * 0.5, halfChord = std::sqrt(r * r - h * h);
    for (qreal y : {rim.center().y() - h, rim.center().y() + h}) {
        art.moveTo(rim.center().x() - halfChord, y);
        art.lineTo(rim.center().x() + halfChord, y);
    }
    QPainterPathStroker stroker;
    stroker.setWidth(line);
    stroker.setCapStyle(Qt::FlatCap);
    // The lines cross in many places; simplified() merges them into one area.
    return stroker.createStroke(art).simplified();
}

QPainterPath checkmarkCircle(const QRectF& box) {
    const auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    QPainterPath disc;
    disc.addEllipse(box);
    QPainterPath check;
    check.moveTo(at(0.29, 0.52));
    check.lineTo(at(0.44, 0.67));
    check.lineTo(at(0.71, 0.35));
    // The check is a hole in the disc and shows what is behind the symbol.
    return disc.subtracted(stroked(check, box.width() * 0.1));
}

QPainterPath exclamationTriangle(const QRectF& box) {
    const auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    // Rounded corners come from stroking a slightly smaller triangle with round joins.
    QPainterPath triangle;
    triangle.moveTo(at(0.5, 0.1));
    triangle.lineTo(at(0.92, 0.86));
    triangle.lineTo(at(0.08, 0.86));
    triangle.closeSubpath();
    // The stroke adds 0.05 on each side, so the body reaches from about 0.03 to 0.97 across and
    // from 0.05 to 0.91 down, still inside the box.
    QPainterPath body = triangle.united(stroked(triangle, box.width() * 0.1));
    QPainterPath mark;
    const qreal barWidth = box.width() * 0.1;
    // The radius of half the bar's width makes its ends fully round. The bar ends at 0.61 and the
    // dot starts at 0.67, which keeps them apart.
    mark.addRoundedRect(QRectF(at(0.5, 0.34) - QPointF(barWidth / 2, 0), QSizeF(barWidth, box.height() * 0.27)),
                        barWidth / 2, barWidth / 2);
    mark.addEllipse(at(0.5, 0.73), box.width() * 0.06, box.width() * 0.06);
    return body.subtracted(mark);
}

}  // namespace

QPainterPath vaelSymbolPath(VaelSymbol symbol, const QRectF& rect) {
    const QRectF box = squareIn(rect);
    switch (symbol) {
        case VaelSymbol::checkmark: return checkmark(box);
        case VaelSymbol::checkmarkCircleFill: return checkmarkCircle(box);
        case VaelSymbol::exclamationmarkTriangleFill: return exclamationTriangle(box);
        case VaelSymbol::globe: return globe(box);
        default: return symbolshapes::path(symbol, box);
    }
}

// Built on the first call and shared by later ones. The loop ends at the enum's last symbol by
// name, so one added after it would be left out until this bound is changed.
const std::vector<VaelSymbol>& allVaelSymbols() {
    static const std::vector<VaelSymbol> symbols = [] {
        std::vector<VaelSymbol> all;
        for (int i = 0; i <= int(VaelSymbol::bubbleLeftAndExclamationmarkBubbleRight); ++i) all.push_back(VaelSymbol(i));
        return all;
    }();
    return symbols;
}

// The value is used directly as an index, so `symbol` must be a real enumerator. The names have to
// stand in the enum's order: the assertion checks only how many there are, and two swapped entries
// would still compile.
std::string_view vaelSymbolName(VaelSymbol symbol) {
    static constexpr std::string_view names[] = {
        "checkmark", "checkmark.circle.fill", "exclamationmark.triangle.fill", "globe", "xmark.circle.fill",
        "plus.circle", "arrow.clockwise", "clock.arrow.circlepath", "doc.on.doc", "doc.on.clipboard",
        "doc.text.magnifyingglass", "folder", "trash", "tag.fill", "photo.on.rectangle.angled", "safari",
        "checkmark.seal.fill", "ladybug.fill", "sparkles", "lightbulb.fill", "bubble.left.and.bubble.right.fill",
        "bubble.left.and.exclamationmark.bubble.right",
    };
    static_assert(std::size(names) == std::size_t(VaelSymbol::bubbleLeftAndExclamationmarkBubbleRight) + 1);
    return names[std::size_t(symbol)];
}

// Compares whole names with case, so "Globe" finds nothing, and neither does an empty name.
std::optional<VaelSymbol> vaelSymbolNamed(std::string_view name) {
    for (VaelSymbol symbol : allVaelSymbols())
        if (vaelSymbolName(symbol) == name) return symbol;
    return std::nullopt;
}

void vaelPaintSymbol(QPainter& painter, VaelSymbol symbol, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The paths are already outlines of the finished strokes; a pen would thicken them and narrow
    // the holes. The save and restore around this keep the caller's pen, brush and hints as they
    // were.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(vaelSymbolPath(symbol, rect));
    painter.restore();
}

}  // namespace vael
