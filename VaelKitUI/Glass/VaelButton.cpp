/*
 * Measures and paints a push button in one of two looks and keeps its pressed look in step with
 * QAbstractButton's down state. Input handlers let the base class act, then call
 * followPressedState(), which snaps or eases pressAmount_; setPressAmount() asks for a repaint,
 * and paintEvent() hands the amount to the style held in style_. Measuring and drawing share
 * symbolRoom() and the style's paddings, so sizeHint(), isTextElided() and drawLabel() agree on
 * how much room the text has.
 */
#include "VaelKitUI/Glass/VaelButton.hpp"

#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Style/VaelFocusRing.hpp"
#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QKeySequence>
#include <QPainter>
#include <QShortcutEvent>
#include <QSignalBlocker>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>

namespace vael {
namespace {

// The symbol's room on the line, spacing included; 0 without one.
qreal symbolRoom(const VaelButtonLabel& label, const QFont& font) {
    if (!label.hasSymbol()) return 0;
    // A lone symbol takes no gap. With a line height of 16 the side is 14 and the gap 6, so the
    // room is 20 beside text and 14 alone.
    return VaelButtonLabel::symbolSide(font) + (label.text.isEmpty() ? 0 : VaelButtonLabel::symbolSpacing(font));
}

QSizeF labelBox(const VaelButtonLabel& label, const QFont& font, qreal horizontalPadding, qreal verticalPadding) {
    const QFontMetricsF metrics(font);
    // The height comes from the line of text alone, since a symbol at 0.85 of it fits. A text 60
    // wide and 16 high with a symbol room of 20 measures 108 x 30 at paddings of 14 and 7.
    return {metrics.horizontalAdvance(label.text) + symbolRoom(label, font) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding};
}

// The icon's shape in `color`: its own colours give way, its coverage stays.
void paintIconShape(QPainter& painter, const QIcon& icon, const QRectF& box, const QColor& color) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QSize side = box.size().toSize();
    if (side.isEmpty()) return;
    QImage shape = icon.pixmap(side, dpr).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shape.isNull()) return;
    {
        QPainter tint(&shape);
        // SourceIn keeps the alpha already in the image and takes the new colour: a half-covered
        // pixel filled with opaque red ends up as half-transparent red. The inner scope ends this
        // painter before the image is drawn.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(shape.rect(), color);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(box, shape);
    painter.restore();
}

// One line, the symbol and the text centred together; the text is cut with an ellipsis when the
// room between the paddings is too narrow.
void drawLabel(QPainter& painter, const QRectF& bounds, const VaelButtonLabel& label, const QFont& font,
               const QColor& color, qreal horizontalPadding) {
    const QRectF room = bounds.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    const QFontMetricsF metrics(font);
    const qreal symbolWidth = symbolRoom(label, font);
    // A symbol wider than the room would make the width negative, hence the floor at 0.
    const QString shown =
        metrics.elidedText(label.text, Qt::ElideRight, std::max<qreal>(0, room.width() - symbolWidth));
    const qreal textWidth = shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown);
    // Symbol and text are centred as one group. In a room from 14 to 106 with a symbol room of 20
    // and text 40 wide, start is 60 - 30 = 30: left to right the symbol sits at 30 and the text at
    // 50, right to left the text sits at 30 and the 14-wide symbol at 76.
    const qreal start = room.center().x() - (symbolWidth + textWidth) / 2;
    const bool rtl = label.direction == Qt::RightToLeft;
    if (label.hasSymbol()) {
        const qreal side = VaelButtonLabel::symbolSide(font);
        const qreal x = rtl ? start + textWidth + symbolWidth - side : start;
        const QRectF box(x, room.center().y() - side / 2, side, side);
        const QColor symbolColor = label.symbolTint.value_or(color);
        if (label.symbol)
            vaelPaintSymbol(painter, *label.symbol, box, symbolColor);
        else
            paintIconShape(painter, label.icon, box, symbolColor);
    }
    if (shown.isEmpty()) return;
    painter.setFont(font);
    painter.setPen(color);
    const QRectF textRect(rtl ? start : start + symbolWidth, room.top(), textWidth, room.height());
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

// The standard ease-out timing curve, (0, 0) (0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

qreal VaelButtonLabel::symbolSide(const QFont& font) { return std::round(QFontMetricsF(font).height() * 0.85); }
qreal VaelButtonLabel::symbolSpacing(const QFont& font) { return std::round(QFontMetricsF(font).height() * 0.35); }

QSizeF VaelPrimaryButtonStyle::sizeFor(const VaelButtonLabel& label, const QFont& font) const {
    return labelBox(label, font, horizontalPadding, verticalPadding);
}

void VaelPrimaryButtonStyle::paint(QPainter& painter, const QRectF& bounds, const VaelButtonLabel& label,
                                   const QFont& font, qreal pressAmount) const {
    // Both values move linearly with the press: at 0.5 the scale is 0.99 and the fill opacity
    // 0.89.
    const qreal scale = 1 + (pressedScale - 1) * pressAmount;
    const qreal fill = restFillOpacity + (pressedFillOpacity - restFillOpacity) * pressAmount;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Moves the origin to the centre for the scaling and back, so the pill shrinks evenly from all
    // sides and stays centred.
    painter.translate(bounds.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());
    vaelFillContinuous(painter, bounds, cornerRadius, QColor::fromRgbF(1, 1, 1, float(fill)));
    drawLabel(painter, bounds, label, font, QColor::fromRgbF(0, 0, 0, float(textOpacity)), horizontalPadding);
    painter.restore();
}

QSizeF VaelGlassButtonStyle::sizeFor(const VaelButtonLabel& label, const QFont& font) const {
    return labelBox(label, font, horizontalPadding, verticalPadding);
}

void VaelGlassButtonStyle::paint(QPainter& painter, const QRectF& bounds, const VaelButtonLabel& label,
                                 const QFont& font, qreal pressAmount) const {
    const auto draw = [&](QPainter& p, const QRectF& box) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        vaelFillContinuous(p, box, cornerRadius, vaelQColor(isActive ? VaelGlassTokens::surface3 : VaelGlassTokens::surface2));
        vaelStrokeBorderInside(p, box, cornerRadius,
                               vaelQColor(isActive ? VaelGlassTokens::borderStrong : VaelGlassTokens::borderSubtle));
        drawLabel(p, box, label, font, vaelQColor(VaelGlassTokens::textPrimary), horizontalPadding);
    };
    const qreal opacity = 1 + (pressedOpacity - 1) * pressAmount;
    painter.save();
    if (opacity >= 1) {
        draw(painter, bounds);
    } else {
        // The button fades as one picture: text over fill must not show the fill through the text.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
        // Rounds outwards, so a button on fractional coordinates is not cut at the layer's edge.
        const QRect pixels = bounds.toAlignedRect();
        QImage layer(pixels.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        // Must precede the layer's painter, so that it draws in the same logical units as the
        // direct path.
        layer.setDevicePixelRatio(dpr);
        // A new QImage holds uninitialised pixels.
        layer.fill(Qt::transparent);
        {
            QPainter layerPainter(&layer);
            draw(layerPainter, bounds.translated(-pixels.topLeft()));
        }
        // Multiplied in, so a fade already set on the painter by the caller stays in force.
        painter.setOpacity(painter.opacity() * opacity);
        painter.drawImage(pixels.topLeft(), layer);
    }
    painter.restore();
}

VaelButton::VaelButton(const QString& text, VaelButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style), animation_(new QVariantAnimation(this)) {
    setText(text);
    animation_->setDuration(VaelPrimaryButtonStyle::pressAnimationMs);
    animation_->setEasingCurve(easeOut());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setPressAmount(v.toReal()); });
    // Passed as a function, so the ring can pick up the new radius after a style change.
    VaelFocusRing::install(this, [this] { return cornerRadius(); });
}

qreal VaelButton::cornerRadius() const {
    return std::visit([](const auto& s) { return s.cornerRadius; }, style_);
}

VaelButton::~VaelButton() = default;

void VaelButton::setButtonStyle(VaelButtonStyle style) {
    if (style_ == style) return;
    style_ = style;
    // A style change mid-press lands on the new style's resting rule for the current state.
    animation_->stop();
    // Brought level with the down state here, so the next followPressedState() sees no flip and
    // starts no ease.
    pressTarget_ = isDown();
    setPressAmount(pressTarget_ ? 1 : 0);
    updateGeometry();
    update();
}

void VaelButton::setSymbol(std::optional<VaelSymbol> symbol) {
    if (symbol_ == symbol) return;
    symbol_ = symbol;
    updateGeometry();
    update();
}

void VaelButton::setSymbolTint(std::optional<QColor> tint) {
    if (symbolTint_ == tint) return;
    symbolTint_ = tint;
    update();
}

void VaelButton::setLabelFontOverride(std::optional<std::pair<qreal, QFont::Weight>> sizeAndWeight) {
    if (labelFontOverride_ == sizeAndWeight) return;
    labelFontOverride_ = sizeAndWeight;
    updateGeometry();
    update();
}

QFont VaelButton::labelFont() const {
    if (labelFontOverride_) return vaelFont(font(), labelFontOverride_->first, labelFontOverride_->second, this);
    return std::visit([this](const auto& s) { return vaelFont(font(), s.fontSize, s.fontWeight, this); }, style_);
}

VaelButtonLabel VaelButton::label() const { return {text(), symbol_, layoutDirection(), icon(), symbolTint_}; }

bool VaelButton::isTextElided() const {
    const qreal padding = std::visit([](const auto& s) { return s.horizontalPadding; }, style_);
    const QFont font = labelFont();
    // The same room drawLabel() leaves: a glass button 100 wide with a symbol room of 20 has 100 -
    // 22 - 20 = 58 for its text.
    const qreal room = width() - 2 * padding - symbolRoom(label(), font);
    return !text().isEmpty() && QFontMetricsF(font).horizontalAdvance(text()) > room;
}

bool VaelButton::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Shortcut:
            // The label is drawn as it is written, so an "&" in it is text, not a shortcut mark
            // ("Unlock & Adopt Vault" must not answer Alt+Space).
            if (static_cast<QShortcutEvent*>(event)->key() == QKeySequence::mnemonic(text())) return true;
            // Another key, such as one given through setShortcut(), goes on to the base class and
            // can click the button.
            break;
        case QEvent::ToolTip:
            if (toolTip().isEmpty() && isTextElided()) {
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
                return true;
            }
            break;
        default: break;
    }
    return QAbstractButton::event(event);
}

QSize VaelButton::sizeHint() const {
    const QFont labelFont = this->labelFont();
    const QSizeF size = std::visit([&](const auto& s) { return s.sizeFor(label(), labelFont); }, style_);
    // Rounded up, as a hint even a fraction too narrow would have the label cut with an ellipsis.
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

QSize VaelButton::minimumSizeHint() const {
    // Narrower than the label is allowed (the label is cut); lower than one line is not.
    const QFont labelFont = this->labelFont();
    VaelButtonLabel bare = label();
    // Leaves the paddings and a lone symbol without its gap: 22 + 14 = 36 for a glass button whose
    // symbol is 14 wide. The height still counts a full line.
    bare.text.clear();
    const QSizeF size = std::visit([&](const auto& s) { return s.sizeFor(bare, labelFont); }, style_);
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

void VaelButton::paintEvent(QPaintEvent*) {
    // setDown() from code reaches the button only as a repaint.
    followPressedState();
    QPainter painter(this);
    const QFont labelFont = this->labelFont();
    std::visit([&](const auto& s) { s.paint(painter, QRectF(rect()), label(), labelFont, pressAmount_); }, style_);
}

bool VaelButton::hitButton(const QPoint& pos) const {
    // A QPoint names a pixel's top-left corner, so half a pixel is added to test its centre. The
    // base class asks this on moves too, so dragging a held press onto a cut corner lifts it.
    return vaelContinuousRoundedRect(QRectF(rect()), cornerRadius()).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void VaelButton::mousePressEvent(QMouseEvent* event) {
    // The base class goes first because it is what updates isDown(); followPressedState() would
    // otherwise read the old state. The other input handlers keep the same order.
    QAbstractButton::mousePressEvent(event);
    followPressedState();
}

void VaelButton::mouseMoveEvent(QMouseEvent* event) {
    QAbstractButton::mouseMoveEvent(event);
    followPressedState();
}

void VaelButton::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    followPressedState();
}

void VaelButton::keyPressEvent(QKeyEvent* event) {
    QAbstractButton::keyPressEvent(event);
    followPressedState();
}

void VaelButton::keyReleaseEvent(QKeyEvent* event) {
    QAbstractButton::keyReleaseEvent(event);
    followPressedState();
}

void VaelButton::focusOutEvent(QFocusEvent* event) {
    // The base class can drop a press held by the keyboard when focus leaves, and no key release
    // reports that here.
    QAbstractButton::focusOutEvent(event);
    followPressedState();
}

void VaelButton::followPressedState() {
    const bool down = isDown();
    if (down == pressTarget_) return;
    pressTarget_ = down;
    const qreal target = down ? 1 : 0;
    if (std::holds_alternative<VaelGlassButtonStyle>(style_)) {
        setPressAmount(target);
        return;
    }
    // Reversing mid-way eases from where the button is now, over the full duration. The animation
    // recomputes its value at its old time as each end changes; those values are not the button's.
    {
        const QSignalBlocker quiet(animation_);
        animation_->stop();
        // A release at 0.4 therefore runs from 0.4 to 0 in the full 120 ms.
        animation_->setStartValue(pressAmount_);
        animation_->setEndValue(target);
    }
    // Started once the blocker is gone, or valueChanged would not reach setPressAmount().
    animation_->start();
}

void VaelButton::setPressAmount(qreal amount) {
    if (pressAmount_ == amount) return;
    // Stored before the signal, so a slot reading pressAmount() gets the new value.
    pressAmount_ = amount;
    update();
    emit pressAmountChanged(amount);
}

}  // namespace vael
