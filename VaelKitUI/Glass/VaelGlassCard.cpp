/*
 * Insets one content widget by an even margin and paints a filled, bordered surface behind it.
 */
#include "VaelKitUI/Glass/VaelGlassCard.hpp"

#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vael {

VaelGlassCard::VaelGlassCard(qreal padding, qreal cornerRadius, QWidget* content, QWidget* parent)
    : QWidget(parent), padding_(padding), cornerRadius_(cornerRadius), content_(content) {
    auto* layout = new QVBoxLayout(this);
    // Layout margins are whole pixels; a fractional padding rounds up so content never touches the border.
    const int margin = int(std::ceil(padding));
    // A padding of 12.5 gives 13 here, while padding() still returns 12.5.
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    // Adding it to the layout makes it a child of the card, which is how ownership passes.
    if (content_) layout->addWidget(content_);
}

void VaelGlassCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds(rect());
    vaelFillContinuous(painter, bounds, cornerRadius_, vaelQColor(VaelGlassTokens::surface1));
    // Drawn after the fill, which would otherwise cover it.
    vaelStrokeBorderInside(painter, bounds, cornerRadius_, vaelQColor(VaelGlassTokens::borderSubtle));
}

}  // namespace vael
