#pragma once
// Bridges from the kit's plain colour values to Qt, and the one rule for sizing type: the look is
// measured in points, and one point is one device-independent pixel.

#include "VaelKit/Design/VaelGlassTokens.hpp"

#include <QColor>
#include <QFont>

class QPaintDevice;

namespace vael {

QColor vaelQColor(VaelColor color);

// `base` (the widget's font, so its family follows the application) at `size` points and `weight`.
// The size is converted through the device's logical DPI, so text `size` points high takes `size`
// device-independent pixels on any screen.
QFont vaelFont(const QFont& base, qreal size, QFont::Weight weight, const QPaintDevice* device = nullptr);

}  // namespace vael
