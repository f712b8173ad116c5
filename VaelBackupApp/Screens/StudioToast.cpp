/*
 * Shows a short message in a dark capsule with a symbol on the left and, when the state names a
 * title for it, a close button on the right. setState() is the one way in: it stores the state,
 * decides about clicks and visibility, and resizes the widget to sizeHint(). Measuring and
 * painting share messageFont(), textWidthLimit() and shownLines(), so the capsule fits the lines
 * that are drawn. Pressing the close button calls onDismiss and leaves the toast up until its
 * owner sets an empty state.
 */
#include "VaelBackupApp/Screens/StudioToast.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace vael {
namespace {
constexpr int kHorizontalPadding = 16;
constexpr int kVerticalPadding = 10;
constexpr int kSymbolSide = 16;
constexpr int kSpacing = 8;
constexpr int kMaximumTextWidth = 520;
constexpr int kDismissSide = 18;
constexpr int kMaximumLines = 4;
// The room kept between a toast and the window's sides.
constexpr int kWindowMargin = 18;

}  // namespace

StudioToast::StudioToast(QWidget* parent) : QWidget(parent) {
    setObjectName("toast");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    dismiss_ = new QToolButton(this);
    dismiss_->setObjectName("dismissToast");
    dismiss_->setAutoRaise(true);
    dismiss_->setCursor(Qt::PointingHandCursor);
    dismiss_->setFixedSize(kDismissSide, kDismissSide);
    dismiss_->setStyleSheet("QToolButton { border: none; background: transparent; }");
    dismiss_->setIcon(QIcon(studioSymbolPixmap("xmark.circle.fill", kDismissSide - 2,
                                               vaelQColor(VaelGlassTokens::textSecondary), devicePixelRatioF())));
    dismiss_->hide();
    connect(dismiss_, &QToolButton::clicked, this, [this] {
        // Looked up at the click, so the owner may set onDismiss after construction; with none set
        // the click does nothing.
        if (onDismiss) onDismiss();
    });
    hide();
}

// The room the close button takes from the text: 8 + 18 = 26 pixels, or 0 without one. Text limit,
// size and painting all subtract it.
int StudioToast::trailingWidth() const { return state_ && state_->dismissTitle ? kSpacing + kDismissSide : 0; }

QFont StudioToast::messageFont() const {
    QFont font = this->font();
    font.setPointSizeF(12.5);
    font.setWeight(QFont::Medium);
    return font;
}

void StudioToast::setState(const std::optional<StudioToastState>& state) {
    if (state == state_) return;
    // state_ must be set before the calls below, as the size hint is worked out from it.
    state_ = state;
    // Only a toast with a close button takes clicks, and only while it is shown.
    const bool dismissible = state_ && state_->dismissTitle;
    // The attribute also shuts out child widgets, so while it is set the close button could not be
    // pressed either.
    setAttribute(Qt::WA_TransparentForMouseEvents, !dismissible);
    dismiss_->setVisible(dismissible);
    if (dismissible) dismiss_->setToolTip(QString::fromStdString(*state_->dismissTitle));
    setVisible(state_.has_value());
    updateGeometry();
    adjustSize();
    update();
}

int StudioToast::textWidthLimit() const {
    // Without a close button 32 + 16 + 8 = 56 pixels go to padding and symbol, with one 82. In a
    // window 500 wide the text then gets 500 - 36 - 56 = 408 or 382; in one 1000 wide the limit of
    // 520 holds. In a very narrow window the floor of 80 wins over the margin and keeps the width
    // positive.
    const int chrome = 2 * kHorizontalPadding + kSymbolSide + kSpacing + trailingWidth();
    const int window = parentWidget() ? parentWidget()->width() - 2 * kWindowMargin - chrome : kMaximumTextWidth;
    return std::max(std::min(kMaximumTextWidth, window), 80);
}

QStringList StudioToast::shownLines() const {
    if (!state_) return {};
    return vaelWrappedLines(QString::fromStdString(state_->message), messageFont(), textWidthLimit(), kMaximumLines);
}

QSize StudioToast::sizeHint() const {
    if (!state_) return {0, 0};
    const QFontMetrics metrics(messageFont());
    const QStringList lines = shownLines();
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int textHeight = int(lines.size()) * metrics.lineSpacing();
    // The symbol's height is the least the content may have, so a small font cannot make the
    // capsule cut into the symbol.
    const int height = std::max(textHeight, kSymbolSide) + 2 * kVerticalPadding;
    return {2 * kHorizontalPadding + kSymbolSide + kSpacing + std::min(widest, textWidthLimit()) + trailingWidth(),
            height};
}

void StudioToast::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The button is not in a layout, so its place at the right end has to be worked out again
    // whenever the size changes.
    dismiss_->move(width() - kHorizontalPadding - kDismissSide, (height() - kDismissSide) / 2);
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
    // A radius of half the height makes the ends round; with several lines the ends grow with the
    // capsule.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, QColor(0, 0, 0, qRound(0.78 * 255)));
    painter.setPen(QPen(vaelQColor(VaelGlassTokens::borderStrong), 1));
    painter.drawPath(capsule);
    painter.drawPixmap(symbolRect(), studioSymbolPixmap(state_->symbolName, kSymbolSide, vaelQColor(state_->symbolColor),
                                                        devicePixelRatioF()));
    painter.setFont(messageFont());
    painter.setPen(Qt::white);
    const int left = kHorizontalPadding + kSymbolSide + kSpacing;
    const QFontMetrics metrics(messageFont());
    const QStringList lines = shownLines();
    // The block of lines is centred as a whole, which also holds when the symbol is taller than a
    // single line.
    int y = (height() - int(lines.size()) * metrics.lineSpacing()) / 2;
    for (const QString& line : lines) {
        // At the hinted size this width equals the text width sizeHint() reckoned with, so a line
        // is not cut.
        painter.drawText(QRect(left, y, width() - left - kHorizontalPadding - trailingWidth(), metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

}  // namespace vael
