#include "VaelKitUI/Glass/VaelGroundBackground.hpp"

#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace vael {

VaelGroundBackground::VaelGroundBackground(VaelProductPalette palette, QWidget* parent)
    : QWidget(parent), palette_(palette) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VaelGroundBackground::setProductPalette(VaelProductPalette palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    update();
}

void VaelGroundBackground::paint(QPainter& painter, const QRectF& rect, VaelProductPalette palette,
                                 Qt::LayoutDirection direction) {
    const bool rtl = direction == Qt::RightToLeft;
    const QPointF topLeading = rtl ? rect.topRight() : rect.topLeft();
    const QPointF bottomTrailing = rtl ? rect.bottomLeft() : rect.bottomRight();

    const VaelGroundStops stops = groundStops(palette);
    QLinearGradient ground(topLeading, bottomTrailing);
    ground.setColorAt(0, vaelQColor(stops.topLeft));
    ground.setColorAt(0.5, vaelQColor(stops.middle));
    ground.setColorAt(1, vaelQColor(stops.bottomRight));

    // Full strength up to the start radius, clear from the end radius on. (A focal circle for the
    // start radius would say the same, but Qt drops it when the centre sits on the device's edge.)
    QRadialGradient glow(topLeading, glowEndRadius);
    const QColor glowColour = QColor::fromRgbF(1, 1, 1, float(glowOpacity));
    glow.setColorAt(0, glowColour);
    glow.setColorAt(glowStartRadius / glowEndRadius, glowColour);
    glow.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));

    painter.save();
    painter.fillRect(rect, ground);
    painter.fillRect(rect, glow);
    painter.restore();
}

void VaelGroundBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), palette_, layoutDirection());
}

}  // namespace vael
