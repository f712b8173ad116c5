/*
 * Shows either an application's emblem or the three-piece suite mark, settled once in the
 * constructor. When an identity is found, a child VaelAppEmblem does the drawing and paintEvent()
 * leaves the canvas alone; otherwise paintEvent() scales the polygons from the view box to the
 * requested size and fills them. The widget's side is that size rounded up to whole pixels.
 */
#include "VaelKitUI/Brand/VaelBrandMark.hpp"

#include "VaelKitUI/Emblems/VaelAppEmblem.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vael {

namespace VaelBrandMarkGeometry {

const Piece topRightPiece{{{31.95, 3.93}, {52.0, 8.5}, {60.73, 20.0}, {58.5, 34.0},
                           {47.0, 43.59}, {33.0, 40.0}, {20.96, 27.0}, {24.0, 12.0}}};
const Piece leftPiece{{{17.69, 12.39}, {26.0, 22.0}, {29.83, 36.0}, {27.0, 50.0},
                       {18.0, 59.01}, {8.0, 52.0}, {1.81, 38.0}, {6.0, 22.0}}};
const Piece bottomRightPiece{{{31.95, 38.1}, {46.0, 44.0}, {62.19, 46.5}, {57.0, 55.5},
                              {42.0, 60.07}, {26.0, 58.5}, {16.28, 54.0}, {22.0, 45.0}}};

const std::array<Piece, 3>& allPieces() {
    static const std::array<Piece, 3> pieces{topRightPiece, leftPiece, bottomRightPiece};
    return pieces;
}

}  // namespace VaelBrandMarkGeometry

namespace {

// A size of 22.5 gives a 23 pixel side, and the mark is then offset by 0.25 to sit in the middle.
// Zero, negative, infinite and NaN sizes give 0, which paintEvent() takes as nothing to draw.
int sideOf(qreal size) { return std::isfinite(size) && size > 0 ? static_cast<int>(std::ceil(size)) : 0; }

// One body gradient and one sheen band span the whole canvas, so the pieces share them.
void zantherVectorMark(QPainter& painter, qreal width, qreal height) {
    const qreal sx = width / VaelBrandMarkGeometry::viewBoxSize;
    const qreal sy = height / VaelBrandMarkGeometry::viewBoxSize;

    QLinearGradient body(0, 0, width, height);
    body.setColorAt(0, QColor(255, 255, 255));
    body.setColorAt(0.55, QColor(238, 241, 246));
    body.setColorAt(1, QColor(195, 202, 216));

    // Runs from the bottom left corner to the top right, clear up to 0.3, strongest at 0.5 and
    // clear again from 0.7.
    QLinearGradient sheen(0, height, width, 0);
    sheen.setColorAt(0.3, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.55f));
    sheen.setColorAt(0.7, QColor(255, 255, 255, 0));

    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& piece : VaelBrandMarkGeometry::allPieces()) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        // At size 32 the scale is 0.5, so the first point of the top right piece, (31.95, 3.93),
        // lands at (15.975, 1.965).
        path.moveTo(piece[0].x() * sx, piece[0].y() * sy);
        for (std::size_t i = 1; i < piece.size(); ++i) path.lineTo(piece[i].x() * sx, piece[i].y() * sy);
        path.closeSubpath();
        painter.fillPath(path, body);
        // The sheen is translucent and has to go over the body; filled first, it would be hidden
        // by the opaque gradient.
        painter.fillPath(path, sheen);
    }
}

}  // namespace

VaelBrandMark::VaelBrandMark(qreal size, VaelBrandMarkStyle style, QWidget* parent, IdentityResolver currentIdentity)
    : QWidget(parent), size_(size), style_(style) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    switch (style_.kind()) {
    case VaelBrandMarkStyle::Kind::app: shownIdentity_ = style_.identity(); break;
    case VaelBrandMarkStyle::Kind::currentApp:
        // An empty resolver, or one that returns nothing, leaves the identity unset and so falls
        // back to the suite mark.
        if (currentIdentity) shownIdentity_ = currentIdentity();
        break;
    case VaelBrandMarkStyle::Kind::zantherSuite: break;
    }
    if (shownIdentity_) {
        auto* emblem = new VaelAppEmblem(*shownIdentity_, size_, false, this);
        emblem->move(0, 0);
    }
}

QSize VaelBrandMark::sizeHint() const { return {sideOf(size_), sideOf(size_)}; }

void VaelBrandMark::paintEvent(QPaintEvent*) {
    if (shownIdentity_ || sideOf(size_) == 0) return;
    QPainter painter(this);
    // Framed to size by size and centred.
    painter.translate((width() - size_) / 2, (height() - size_) / 2);
    zantherVectorMark(painter, size_, size_);
}

}  // namespace vael
