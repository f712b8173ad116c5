/*
 * Converts the kit's colours and point sizes into Qt's colour and font types.
 */
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>

namespace vael {

QColor vaelQColor(VaelColor color) {
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.opacity));
}

QFont vaelFont(const QFont& base, qreal size, QFont::Weight weight, const QPaintDevice* device) {
    qreal dpi = 96;
    if (device && device->logicalDpiY() > 0)
        dpi = device->logicalDpiY();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    QFont font = base;
    // Qt's points are 1/72 inch, so size 13 becomes 9.75 at 96 DPI and stays 13 at 72 DPI.
    font.setPointSizeF(size * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

}  // namespace vael
