#include "VaelBackupApp/Screens/StudioToast.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QPainter>
#include <QPainterPath>

namespace vael {
namespace {
constexpr int kHorizontalPadding = 16;
constexpr int kVerticalPadding = 10;
constexpr int kSymbolSide = 16;
constexpr int kSpacing = 8;
constexpr int kMaximumTextWidth = 520;
}  // namespace

StudioToast::StudioToast(QWidget* parent) : QWidget(parent) {
    setObjectName("toast");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

QFont StudioToast::messageFont() const {
    QFont font = this->font();
    font.setPointSizeF(12.5);
    font.setWeight(QFont::Medium);
    return font;
}

void StudioToast::setState(const std::optional<StudioToastState>& state) {
    if (state == state_) return;
    state_ = state;
    setVisible(state_.has_value());
    updateGeometry();
    adjustSize();
    update();
}

QSize StudioToast::sizeHint() const {
    if (!state_) return {0, 0};
    const QFontMetrics metrics(messageFont());
    const QRect text = metrics.boundingRect(QRect(0, 0, kMaximumTextWidth, 2 * metrics.lineSpacing()),
                                            Qt::TextWordWrap, QString::fromStdString(state_->message));
    const int height = std::max(text.height(), kSymbolSide) + 2 * kVerticalPadding;
    return {2 * kHorizontalPadding + kSymbolSide + kSpacing + text.width(), height};
}

QRect StudioToast::symbolRect() const {
    return {kHorizontalPadding, (height() - kSymbolSide) / 2, kSymbolSide, kSymbolSide};
}

void StudioToast::paintEvent(QPaintEvent*) {
    if (!state_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, QColor(0, 0, 0, qRound(0.78 * 255)));
    painter.setPen(QPen(vaelQColor(VaelGlassTokens::borderStrong), 1));
    painter.drawPath(capsule);
    painter.drawPixmap(symbolRect(), studioSymbolPixmap(state_->symbolName, kSymbolSide, vaelQColor(state_->symbolColor),
                                                        devicePixelRatioF()));
    painter.setFont(messageFont());
    painter.setPen(Qt::white);
    const int left = kHorizontalPadding + kSymbolSide + kSpacing;
    painter.drawText(QRect(left, kVerticalPadding, width() - left - kHorizontalPadding, height() - 2 * kVerticalPadding),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, QString::fromStdString(state_->message));
}

}  // namespace vael
