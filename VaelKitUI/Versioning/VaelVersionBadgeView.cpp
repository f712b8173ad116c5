/*
 * Draws a version string centred in a filled and stroked capsule. The size hint and the painting
 * take their text and font from the same two methods, so the widget is measured for what it draws;
 * a change of face or wording belongs in those methods.
 */
#include "VaelKitUI/Versioning/VaelVersionBadgeView.hpp"

#include "VaelKitUI/Style/ContinuousCorners.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vael {
namespace {

QColor badgeColor(const VaelColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.opacity));
}

}  // namespace

VaelVersionBadgeView::VaelVersionBadgeView(VaelVersionBadge badge, QWidget* parent)
    : QWidget(parent), badge_(std::move(badge)) {
    // Leaves the pixels outside the rounded ends transparent, so what lies behind the badge shows
    // there.
    setAttribute(Qt::WA_TranslucentBackground);
    // Fixed both ways, so a layout gives the badge its size hint and does not stretch the capsule.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is painted by hand, so assistive tools learn it through this name.
    setAccessibleName(text());
}

QString VaelVersionBadgeView::text() const { return QString::fromStdString(badge_.text()); }

QFont VaelVersionBadgeView::badgeFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    // QFont takes whole pixels, so a fractional size constant would be cut down here.
    font.setPixelSize(static_cast<int>(VaelVersionBadge::fontPointSize));
    font.setWeight(QFont::DemiBold);
    return font;
}

QPainterPath VaelVersionBadgeView::capsulePath(const QRectF& bounds) {
    return vaelContinuousCapsule(bounds);
}

QSize VaelVersionBadgeView::sizeHint() const {
    const QFontMetricsF metrics(badgeFont());
    const qreal width = metrics.horizontalAdvance(text()) + 2 * VaelVersionBadge::horizontalPadding;
    const qreal height = metrics.height() + 2 * VaelVersionBadge::verticalPadding;
    // Rounding up keeps a fractional text width from being clipped: 50.2 becomes 51.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void VaelVersionBadgeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.fillPath(capsulePath(bounds), badgeColor(VaelVersionBadge::fillColor));

    // A 1-point stroke centred half a point inside the edge stays within the capsule.
    const qreal inset = VaelVersionBadge::borderWidth / 2;
    QPen border(badgeColor(VaelVersionBadge::borderColor), VaelVersionBadge::borderWidth);
    painter.strokePath(capsulePath(bounds.adjusted(inset, inset, -inset, -inset)), border);

    painter.setFont(badgeFont());
    painter.setPen(badgeColor(VaelVersionBadge::textColor));
    painter.drawText(bounds, Qt::AlignCenter, text());
}

}  // namespace vael
