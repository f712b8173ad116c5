/*
 * Derives the paint of each role from two colours and the white-glass flag. Roles built on the
 * primary or accent colour replace its alpha and keep its hue. The flag changes some strengths and
 * decides whether details are erased from the glyph or painted over it.
 */
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"

#include <algorithm>

namespace vael {

QColor withAlpha(const QColor& color, qreal alpha) {
    if (!color.isValid()) return color;
    QColor copy = color;
    // Clamping keeps the value in the range setAlphaF accepts: 1.2 becomes 1, -0.1 becomes 0.
    copy.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return copy;
}

VaelEmblemTone::VaelEmblemTone(const QColor& primaryColor, const QColor& accentColor, bool isWhiteGlass)
    : primaryColor_(primaryColor), accentColor_(accentColor), isWhiteGlass_(isWhiteGlass) {}

const VaelEmblemTone& VaelEmblemTone::whiteGlass() {
    static const VaelEmblemTone tone(QColor::fromRgbF(1, 1, 1, 0.98f), QColor::fromRgbF(1, 1, 1, 0.72f), true);
    return tone;
}

VaelEmblemTone VaelEmblemTone::flatLight(const QColor& primary, const QColor& accent) {
    return VaelEmblemTone(primary, accent, false);
}

QColor VaelEmblemTone::flatLightColor() { return QColor(238, 241, 247); }

VaelFlatPaint VaelEmblemTone::primary() const { return VaelFlatPaint::color(primaryColor_); }
VaelFlatPaint VaelEmblemTone::accent() const { return VaelFlatPaint::color(accentColor_); }
// The alpha is absolute: a primary colour at 0.98 gives 0.46 here, not 0.98 x 0.46.
VaelFlatPaint VaelEmblemTone::mid() const { return primaryAlpha(0.46); }
VaelFlatPaint VaelEmblemTone::soft() const { return primaryAlpha(isWhiteGlass_ ? 0.16 : 0.11); }
VaelFlatPaint VaelEmblemTone::stroke() const { return primaryAlpha(isWhiteGlass_ ? 0.42 : 0.28); }

VaelFlatPaint VaelEmblemTone::onPrimaryAccent() const {
    // Built directly, so 0.86 stays as it is and does not get the boost that the member cutout()
    // applies.
    return isWhiteGlass_ ? VaelFlatPaint::cutout(0.86) : VaelFlatPaint::color(accentColor_);
}

VaelFlatPaint VaelEmblemTone::primaryAlpha(qreal alpha) const {
    return VaelFlatPaint::color(withAlpha(primaryColor_, alpha));
}

VaelFlatPaint VaelEmblemTone::accentAlpha(qreal alpha) const {
    return VaelFlatPaint::color(withAlpha(accentColor_, alpha));
}

VaelFlatPaint VaelEmblemTone::cutout(qreal alpha) const {
    // The floor keeps faint details visible: 0.4 x 1.15 = 0.46 is raised to 0.55, while 0.92 x
    // 1.15 = 1.058 is lowered to 1.
    if (isWhiteGlass_) return VaelFlatPaint::cutout(std::min(std::max(alpha * 1.15, 0.55), 1.0));
    return VaelFlatPaint::color(withAlpha(flatLightColor(), alpha));
}

}  // namespace vael
