/*
 * Paints a small card: a title with a bold score at its right on the first row, a progress bar on
 * the second and, when the state has one, a savings line on a third. setState() stores the state
 * and settles the height, and paintEvent() draws from that stored copy. sizeHint(), scoreRect()
 * and barFillRect() use the same row arithmetic as the painting, so a change to the layout has to
 * reach them together.
 */
#include "VaelBackupApp/Screens/StudioScoreCard.hpp"

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QPainter>
#include <QPainterPath>

namespace vael {
namespace {
// The gap between two rows is the plain 6 written in sizeHint(), barFillRect() and paintEvent();
// it has to change in the three of them at once.
constexpr int kPadding = 12;
constexpr int kRowHeight = 16;
constexpr int kBarHeight = 6;
}  // namespace

StudioScoreCard::StudioScoreCard(QWidget* parent) : QWidget(parent) {
    setObjectName("scoreCard");
    setMinimumWidth(180);
}

void StudioScoreCard::setState(const StudioScoreCardState& state) {
    if (state == state_) return;
    // Compared before state_ is overwritten: a savings line that comes or goes changes the number
    // of rows, and the parent layout must then ask for the size again.
    const bool heightChanges = state.savingsLine.has_value() != state_.savingsLine.has_value();
    state_ = state;
    setMinimumHeight(sizeHint().height());
    if (heightChanges) updateGeometry();
    update();
}

QSize StudioScoreCard::sizeHint() const {
    // Two rows take 24 + 32 + 6 = 62 pixels, three take 24 + 48 + 12 = 84.
    const int rows = state_.savingsLine ? 3 : 2;
    return {200, 2 * kPadding + rows * kRowHeight + (rows - 1) * 6};
}

QRect StudioScoreCard::scoreRect() const {
    QFont font = this->font();
    // Bold as in paintEvent(); measured in another weight, the rectangle would not match the score
    // drawn into it.
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(QString::fromStdString(state_.scoreText));
    return {this->width() - kPadding - width, kPadding, width, kRowHeight};
}

QRect StudioScoreCard::barFillRect() const {
    // The bar sits in the middle of the second row: 12 + 16 + 6 + 5 = 39. On a card 200 wide the
    // track is 176, so a fraction of 0.5 fills 88. The fraction is taken as it is, and the fill
    // stays within the track for values from 0 to 1.
    const int top = kPadding + kRowHeight + 6 + (kRowHeight - kBarHeight) / 2;
    const int full = width() - 2 * kPadding;
    return {kPadding, top, qRound(full * state_.barFraction), kBarHeight};
}

void StudioScoreCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Half a pixel inwards puts the one-pixel border on pixel centres, so it is neither blurred
    // nor cut at the widget's edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(card, vaelQColor(VaelGlassTokens::surface1));
    painter.setPen(QPen(vaelQColor(VaelGlassTokens::borderSubtle), 1));
    painter.drawPath(card);

    QFont caption = font();
    caption.setPointSizeF(9);
    caption.setWeight(QFont::DemiBold);
    painter.setFont(caption);
    painter.setPen(vaelQColor(VaelGlassTokens::textMuted));
    painter.drawText(QRect(kPadding, kPadding, width() - 2 * kPadding, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(state_.title));
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(vaelQColor(state_.scoreColor));
    painter.drawText(scoreRect(), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(state_.scoreText));

    const QRect fill = barFillRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(vaelQColor(VaelGlassTokens::surface2));
    painter.drawRoundedRect(QRect(kPadding, fill.top(), width() - 2 * kPadding, kBarHeight), 3, 3);
    painter.setBrush(vaelQColor(state_.barColor));
    painter.drawRoundedRect(fill, 3, 3);

    if (state_.savingsLine) {
        QFont small = font();
        small.setPointSizeF(9);
        painter.setFont(small);
        painter.setPen(vaelQColor(VaelGlassTokens::textSecondary));
        // The third row starts at 12 + 2 * 22 = 56 and ends at 72, which leaves the bottom padding
        // of the 84 that sizeHint() gives.
        painter.drawText(QRect(kPadding, kPadding + 2 * (kRowHeight + 6), width() - 2 * kPadding, kRowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(*state_.savingsLine));
    }
}

}  // namespace vael
