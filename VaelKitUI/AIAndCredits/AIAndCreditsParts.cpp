/*
 * Draws the small building blocks of a view by hand: dots, pills, expandable rows, a spinner,
 * clickable surfaces and a thin progress bar, along with helpers for labels and colours. Setters
 * store the new state and ask Qt for a repaint, and the paint handlers draw from that stored state
 * alone. Where a change can alter the preferred size, the setter also calls `updateGeometry()` so
 * that the layout asks for the size hint again. Fonts are worked out anew for both measuring and
 * painting, so the two agree.
 */
#include "VaelKitUI/AIAndCredits/AIAndCreditsParts.hpp"

#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace vael {

namespace aiviews {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// All callers share one executor, which lives until the program ends.
std::shared_ptr<VaelMainExecutor> guiExecutor() {
    // Made on first use, which is on the GUI thread: every view is.
    static const std::shared_ptr<VaelMainExecutor> executor = std::make_shared<VaelQtMainExecutor>();
    return executor;
}

// Replaces the colour's own opacity rather than multiplying it; the parameter is a copy, so the
// caller's colour stays as it was.
QColor withOpacity(VaelColor color, double opacity) {
    color.opacity = opacity;
    return vaelQColor(color);
}

// The font is set in a second step because `sizedFont` takes the finished label as its argument.
QLabel* label(const QString& text, qreal size, QFont::Weight weight, VaelColor color, bool wrap, bool monospaced) {
    auto* l = feedbackui::textLabel(text, QFont(), vaelQColor(color), wrap);
    l->setFont(feedbackui::sizedFont(l, size, weight, monospaced));
    return l;
}

// Sets all three groups so that the text keeps its colour when the window loses focus or the label
// is disabled.
void setLabelColor(QLabel* l, const QColor& color) {
    QPalette palette = l->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, color);
    l->setPalette(palette);
}

// The widget rounds up to whole pixels while the circle keeps its exact size: a side of 6.5 gives
// a 7 by 7 widget with a 6.5 wide circle at its top left.
Dot::Dot(qreal side, const QColor& color, QWidget* parent) : QWidget(parent), side_(side), color_(color) {
    setFixedSize(QSize(int(std::ceil(side)), int(std::ceil(side))));
}

void Dot::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

QSize Dot::sizeHint() const { return {int(std::ceil(side_)), int(std::ceil(side_))}; }

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(0, 0, side_, side_));
}

Chip::Chip(const QString& text, qreal fontSize, QFont::Weight weight, const QColor& textColor, const QColor& fill,
           qreal hPad, qreal vPad, std::optional<QColor> border, QWidget* parent)
    : QWidget(parent),
      text_(text),
      fontSize_(fontSize),
      weight_(weight),
      textColor_(textColor),
      fill_(fill),
      hPad_(hPad),
      vPad_(vPad),
      border_(border) {
    // Fixed in both directions, so a layout neither stretches nor squeezes the pill away from its
    // size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont Chip::chipFont() const { return feedbackui::sizedFont(this, fontSize_, weight_); }

void Chip::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    updateGeometry();
    update();
}

// Needs no `updateGeometry()`: the border is drawn inside the widget, so adding or dropping it
// leaves the size alone.
void Chip::setColors(const QColor& textColor, const QColor& fill, std::optional<QColor> border) {
    textColor_ = textColor;
    fill_ = fill;
    border_ = border;
    update();
}

// A different weight changes the text's width, hence the new layout pass.
void Chip::setWeight(QFont::Weight weight) {
    if (weight_ == weight) return;
    weight_ = weight;
    updateGeometry();
    update();
}

QSize Chip::sizeHint() const {
    const QFontMetricsF m(chipFont());
    // The extra pixel makes up for `toSize()` rounding to the nearest integer: 30.4 of text with 6
    // of padding on each side needs 42.4, and 43.4 rounds to 43, which still fits.
    return QSizeF(m.horizontalAdvance(text_) + 2 * hPad_ + 1, m.height() + 2 * vPad_).toSize();
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    // Half the height as radius turns the short ends into half circles.
    const qreal radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(r, radius, radius);
    if (border_) {
        p.setPen(QPen(*border_, 1));
        p.setBrush(Qt::NoBrush);
        // A one-pixel line straddles its path, so moving the path in by half a pixel keeps the
        // whole line inside the widget. The radius shrinks by the same amount to stay parallel to
        // the fill's edge.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    p.setFont(chipFont());
    p.setPen(textColor_);
    p.drawText(r.adjusted(hPad_, 0, -hPad_, 0), Qt::AlignCenter, text_);
}

DisclosureRow::DisclosureRow(Look look, QWidget* parent) : QAbstractButton(parent), look_(look) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QFont DisclosureRow::titleFont() const { return feedbackui::sizedFont(this, look_.titleSize, look_.titleWeight); }

void DisclosureRow::setTitle(const QString& title) {
    if (title_ == title) return;
    title_ = title;
    // The title is painted rather than held by the base class as its text, so assistive tools get
    // it from here.
    setAccessibleName(title);
    updateGeometry();
    update();
}

void DisclosureRow::setTrailing(const QString& trailing) {
    if (trailing_ == trailing) return;
    trailing_ = trailing;
    updateGeometry();
    update();
}

// The caller decides the state; a click alone does not change it here. The chevron's box is the
// same size either way, so a repaint is enough.
void DisclosureRow::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    update();
}

// Trailing text costs its own width plus two spacings. With a chevron of 10, spacing 6, a title of
// 80 and trailing text of 30, the width is 10 + 6 + 80 + 12 + 30, plus 2 of slack, so 140.
QSize DisclosureRow::sizeHint() const {
    const QFontMetricsF m(titleFont());
    const qreal w = look_.chevronSize + look_.spacing + m.horizontalAdvance(title_) +
                    (trailing_.isEmpty() ? 0 : look_.spacing * 2 + m.horizontalAdvance(trailing_));
    return QSizeF(w + 2, std::max<qreal>(m.height(), look_.chevronSize) + 4).toSize();
}

void DisclosureRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const qreal c = look_.chevronSize;
    const QRectF box(0, (r.height() - c) / 2, c, c);
    QPainterPath chevron;
    // Points down when expanded and right when collapsed. For a chevron size of 10, the expanded
    // one runs from (1.5, 3.2) through (5, 7.2) to (8.5, 3.2) within its box.
    if (expanded_) {
        chevron.moveTo(box.left() + c * 0.15, box.top() + c * 0.32);
        chevron.lineTo(box.center().x(), box.top() + c * 0.72);
        chevron.lineTo(box.right() - c * 0.15, box.top() + c * 0.32);
    } else {
        chevron.moveTo(box.left() + c * 0.32, box.top() + c * 0.15);
        chevron.lineTo(box.left() + c * 0.72, box.center().y());
        chevron.lineTo(box.left() + c * 0.32, box.bottom() - c * 0.15);
    }
    // The stroke grows with the chevron, 2 at size 14, but never gets thinner than 1.4.
    p.setPen(
        QPen(vaelQColor(look_.chevronColor), std::max<qreal>(1.4, c / 7), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(chevron);
    p.setFont(titleFont());
    // Without a separate expanded colour the title looks the same in both states.
    const VaelColor titleColor = expanded_ && look_.expandedTitleColor ? *look_.expandedTitleColor : look_.titleColor;
    p.setPen(vaelQColor(titleColor));
    // Title and trailing text share this rectangle and align to its opposite edges.
    const QRectF textRect = r.adjusted(c + look_.spacing, 0, 0, 0);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, title_);
    if (!trailing_.isEmpty()) {
        p.setPen(vaelQColor(VaelGlassTokens::textSecondary));
        p.drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, trailing_);
    }
}

MiniSpinner::MiniSpinner(qreal side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
    setFixedSize(QSize(int(std::ceil(side)), int(std::ceil(side))));
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
}

QSize MiniSpinner::sizeHint() const { return {int(std::ceil(side_)), int(std::ceil(side_))}; }

// The timer runs only between show and hide, so a hidden spinner causes no wake-ups.
void MiniSpinner::showEvent(QShowEvent*) { timer_->start(); }
void MiniSpinner::hideEvent(QHideEvent*) { timer_->stop(); }

void MiniSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(
        QPen(vaelQColor(VaelGlassTokens::textSecondary), std::max<qreal>(1.5, side_ / 8), Qt::SolidLine, Qt::RoundCap));
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise, so the minus sign makes
    // the spinner turn clockwise. Step 3 starts at -1440, which is -90 degrees, and the arc covers
    // three quarters of the circle.
    p.drawArc(r, -step_ * 30 * 16, 270 * 16);
}

SurfaceButton::SurfaceButton(qreal cornerRadius, QWidget* parent)
    : QAbstractButton(parent), cornerRadius_(cornerRadius) {
    setCursor(Qt::PointingHandCursor);
}

void SurfaceButton::setLook(const QColor& fill, const QColor& border) {
    fill_ = fill;
    border_ = border;
    update();
}

// The size comes from the layout placed inside the button, so it follows its content; the
// constants serve only a button without a layout.
QSize SurfaceButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(40, 20); }
QSize SurfaceButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(10, 10); }
// Passes on the layout's height-for-width, so content that wraps can make the button taller as it
// gets narrower. The -1 is Qt's answer for no such dependence.
bool SurfaceButton::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }
int SurfaceButton::heightForWidth(int width) const { return layout() ? layout()->totalHeightForWidth(width) : -1; }

// Paints only the background and the outline; Qt draws the child widgets on top afterwards.
void SurfaceButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.fillPath(vaelContinuousRoundedRect(r, cornerRadius_), fill_);
    p.strokePath(vaelContinuousRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_ - 0.5), QPen(border_, 1));
}

}  // namespace aiviews

VaelCompactProgressBar::VaelCompactProgressBar(double ratio, const QColor& tint, QWidget* parent)
    : QWidget(parent), ratio_(ratio), tint_(tint) {
    // The same height of 5 is repeated in the size hint and the painting, and the radius of 2.5 is
    // half of it, so they must change together.
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Stored as given; out-of-range values are dealt with in `fillWidth` when painting.
void VaelCompactProgressBar::setRatio(double ratio) {
    ratio_ = ratio;
    update();
}

void VaelCompactProgressBar::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

// For a bar 60 wide, a ratio of 0.5 gives 30, 1.5 gives 60 and 0 gives 0, while 0.01 would give
// 0.6 and is raised to 4 so that a small share stays visible. The outer minimum keeps those 4
// pixels from exceeding a narrower bar.
qreal VaelCompactProgressBar::fillWidth(double ratio, qreal width) {
    double r = ratio;
    if (!(r > 0)) r = 0;  // also not a number
    if (r > 1) r = 1;
    const qreal minimum = r > 0 ? 4 : 0;
    return std::min<qreal>(width, std::max<qreal>(minimum, r * width));
}

QSize VaelCompactProgressBar::sizeHint() const { return {60, 5}; }

void VaelCompactProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, width(), 5);
    p.setPen(Qt::NoPen);
    p.setBrush(vaelQColor(VaelGlassTokens::surface2));
    p.drawRoundedRect(r, 2.5, 2.5);
    const qreal w = fillWidth(ratio_, r.width());
    if (w > 0) {
        p.setBrush(tint_);
        // In a right-to-left layout the fill grows from the right edge: 15 of 60 starts at x = 45.
        p.drawRoundedRect(QRectF(layoutDirection() == Qt::RightToLeft ? r.width() - w : 0, 0, w, 5), 2.5, 2.5);
    }
}

}  // namespace vael
