/*
 * Paints a one-line status message in a capsule and works out the size it needs. The message font
 * drives the geometry: sizeHint adds up symbol, gap, text and padding, while symbolRect and
 * messageRect divide the banner's actual size by the same constants. paintEvent draws into those
 * two rectangles. Nothing is cached, so the geometry follows the current font, size and layout
 * direction.
 */
#include "VaelKitUI/Glass/VaelToastBanner.hpp"

#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>

#include <cmath>

namespace vael {

VaelToastBanner::VaelToastBanner(const QString& message, bool isError, QWidget* parent)
    : QWidget(parent), message_(message), isError_(isError) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // setGraphicsEffect hands the effect to the widget, which renders the shadow from whatever
    // paintEvent draws, so the painting code has no shadow step.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, float(shadowOpacity)));
    shadow->setBlurRadius(shadowBlurRadius);
    shadow->setOffset(0, shadowOffsetY);
    setGraphicsEffect(shadow);
}

QFont VaelToastBanner::messageFont() const { return vaelFont(font(), messageFontSize, QFont::Medium, this); }

// The symbol takes the height of the message's line, as a symbol set in running text does.
qreal VaelToastBanner::symbolSize() const { return std::round(QFontMetricsF(messageFont()).height()); }

QSize VaelToastBanner::sizeHint() const {
    const QFontMetricsF metrics(messageFont());
    // With a 100-wide message and a line height of 14.6, the symbol is 15, the width 16 + 15 + 8 +
    // 100 + 16 = 155 and the height 15 + 20 = 35. Fractions round up so the text is not elided at
    // this size.
    const qreal width = horizontalPadding + symbolSize() + spacing + metrics.horizontalAdvance(message_) + horizontalPadding;
    const qreal height = std::max(symbolSize(), metrics.height()) + 2 * verticalPadding;
    return {int(std::ceil(width)), int(std::ceil(height))};
}

// Laid out left to right, then mirrored for a right-to-left banner (the symbol leads either way).
QRectF VaelToastBanner::symbolRect() const {
    const qreal side = symbolSize();
    return mirrored({horizontalPadding, (height() - side) / 2, side, side});
}

QRectF VaelToastBanner::messageRect() const {
    const qreal left = horizontalPadding + symbolSize() + spacing;
    // The clamp keeps the width from going negative when the banner is squeezed below its padding
    // and symbol.
    return mirrored(
        {left, verticalPadding, std::max<qreal>(0, width() - left - horizontalPadding), height() - 2 * verticalPadding});
}

QRectF VaelToastBanner::mirrored(const QRectF& leftToRight) const {
    if (layoutDirection() != Qt::RightToLeft) return leftToRight;
    // In a banner 155 wide, a symbol spanning 16 to 31 moves to 124 to 139, which keeps 16 free on
    // the leading side.
    return {width() - leftToRight.right(), leftToRight.top(), leftToRight.width(), leftToRight.height()};
}

void VaelToastBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRectF bounds(rect());
    vaelFillContinuous(painter, bounds, kVaelCapsuleRadius, QColor::fromRgbF(0, 0, 0, float(fillOpacity)));
    vaelStrokeBorderInside(painter, bounds, kVaelCapsuleRadius, vaelQColor(VaelGlassTokens::borderSubtle));

    vaelPaintSymbol(painter, isError_ ? VaelSymbol::exclamationmarkTriangleFill : VaelSymbol::checkmarkCircleFill,
                    symbolRect(), vaelQColor(isError_ ? VaelGlassTokens::warning : VaelGlassTokens::success));

    painter.setFont(messageFont());
    painter.setPen(Qt::white);
    const QRectF textRect = messageRect();
    // Elision matters only when the banner is laid out narrower than its size hint.
    const QString shown = QFontMetricsF(messageFont()).elidedText(message_, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
}

}  // namespace vael
