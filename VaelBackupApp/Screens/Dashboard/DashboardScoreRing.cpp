/*
 * Draws a circular score gauge of fixed size. A new hero state is stored and a repaint scheduled
 * when something the gauge shows has changed. Painting then layers the track, the arc and the two
 * centred text lines, all from that stored copy.
 */
#include "VaelBackupApp/Screens/Dashboard/DashboardScoreRing.hpp"

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QPainter>

namespace vael {

DashboardScoreRing::DashboardScoreRing(QWidget* parent) : QWidget(parent) {
    setObjectName("dashboardScoreRing");
    setFixedSize(side, side);
}

void DashboardScoreRing::setState(const DashboardHeroState& state) {
    // Just the four fields that painting reads are compared; a state that differs elsewhere is not
    // stored.
    if (state.scoreText == state_.scoreText && state.scoreColor == state_.scoreColor &&
        state.arcFraction == state_.arcFraction && state.scoreSuffix == state_.scoreSuffix)
        return;
    state_ = state;
    update();
}

QRectF DashboardScoreRing::ringRect() const {
    // A pen straddles its path, so the circle moves in by half the stroke: 5 pixels per side
    // leaves 74 of 84.
    const qreal inset = lineWidth / 2;
    return QRectF(0, 0, side, side).adjusted(inset, inset, -inset, -inset);
}

void DashboardScoreRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(vaelQColor(VaelGlassTokens::surface2), lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ringRect());
    // At zero the round cap would still leave a dot. A fraction of 0.75 spans -4320, which is 270
    // degrees clockwise.
    if (state_.arcFraction > 0) {
        painter.setPen(QPen(vaelQColor(state_.scoreColor), lineWidth, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles anticlockwise from three o'clock in sixteenths of a degree.
        painter.drawArc(ringRect(), 90 * 16, -qRound(state_.arcFraction * 360 * 16));
    }

    QFont scoreFont = font();
    scoreFont.setPixelSize(26);
    scoreFont.setBold(true);
    QFont suffixFont("monospace");
    suffixFont.setPixelSize(10);
    const int scoreHeight = QFontMetrics(scoreFont).height();
    const int suffixHeight = QFontMetrics(suffixFont).height();
    // Line heights of 30 and 12 with the 1 pixel gap give a top of 20.
    const int top = (side - scoreHeight - 1 - suffixHeight) / 2;
    painter.setFont(scoreFont);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, top, side, scoreHeight), Qt::AlignCenter, QString::fromStdString(state_.scoreText));
    painter.setFont(suffixFont);
    painter.setPen(vaelQColor(VaelGlassTokens::textMuted));
    painter.drawText(QRect(0, top + scoreHeight + 1, side, suffixHeight), Qt::AlignCenter,
                     QString::fromStdString(state_.scoreSuffix));
}

}  // namespace vael
