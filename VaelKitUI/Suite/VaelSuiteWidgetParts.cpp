/*
 * Implements the small painted widgets and helpers that the suite's larger widgets are built from.
 * The widgets keep their content as plain values, derive their size hints from font metrics or a
 * given size, and paint themselves, so measuring and painting must use the same fonts, paddings
 * and gaps. Rebuilding content goes in two steps: old children are retired, then the new ones are
 * shown. Commands leave the GUI thread on a thread of their own, and their result is posted back
 * to it.
 */
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"

#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKit/Suite/VaelSuiteCommandBus.hpp"
#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelSuiteSymbols.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <thread>

namespace vael {
namespace {

// Rounds up, since widget sizes are whole numbers and rounding down could cut the last part of a
// text: 41.2 becomes 42.
QSize ceilSize(qreal width, qreal height) { return {int(std::ceil(width)), int(std::ceil(height))}; }

}  // namespace

QFont vaelMonospacedFont(qreal size, QFont::Weight weight, const QPaintDevice* device) {
    QFont base(QStringLiteral("DejaVu Sans Mono"));
    // The hint makes Qt fall back to another monospaced family where the named one is not
    // installed.
    base.setStyleHint(QFont::Monospace);
    return vaelFont(base, size, weight, device);
}

qreal vaelProgressFillWidth(double fraction, qreal trackWidth, qreal minimumFill) {
    const double clamped = clampedUnit(fraction);
    if (clamped <= 0 || trackWidth <= 0) return 0;
    // The minimum keeps a tiny share visible: 0.01 of a 200 wide track is 2, and with a minimum of
    // 6 the result is 6. Zero has already returned above, so an empty bar stays empty.
    return std::max(qreal(clamped) * trackWidth, minimumFill);
}

// Clamping before scaling keeps the result within 0 to 100: 1.7 gives 100, and 0.125 gives 12.5,
// shown as 13.
int vaelRoundedPercent(double fraction) { return int(roundedToInt64(clampedUnit(fraction) * 100)); }

// ---- text ----

VaelSuiteTextView::VaelSuiteTextView(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(text), font_(font), color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The text is painted by hand, so assistive tools learn it only through the accessible name,
    // which setText has to keep in step.
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void VaelSuiteTextView::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // The size hint follows from the text, so layouts must measure again as well as the view
    // repaint.
    updateGeometry();
    update();
}

void VaelSuiteTextView::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    // The minimum width depends on the mode: with no eliding it is the full text width, otherwise
    // 0.
    updateGeometry();
}

void VaelSuiteTextView::setMaximumLines(int lines) {
    maximumLines_ = std::max(lines, 1);
    QSizePolicy policy = sizePolicy();
    // The policy's flag has to agree with hasHeightForWidth(), so that layouts ask for a height
    // only when the text may wrap. sizePolicy() returns a copy, hence the call that sets it back.
    policy.setHeightForWidth(maximumLines_ > 1);
    setSizePolicy(policy);
    updateGeometry();
}

void VaelSuiteTextView::setMinimumScaleFactor(qreal factor) {
    // The lower bound keeps the font size from reaching zero; 1 turns shrinking off.
    minimumScaleFactor_ = std::clamp<qreal>(factor, 0.1, 1);
    updateGeometry();
}

// Shrinks only single-line text, and no further than the minimum factor. Text 200 wide in a view
// of 150 is scaled by 0.75; in a view of 100 with a factor of 0.6 it stops at 0.6, and lines()
// cuts the rest. The scaling works on the point size, so font_ must be sized in points: Qt reports
// -1 for one sized in pixels.
QFont VaelSuiteTextView::fittedFont(qreal width) const {
    if (minimumScaleFactor_ >= 1 || maximumLines_ > 1) return font_;
    const qreal natural = QFontMetricsF(font_).horizontalAdvance(text_);
    if (natural <= width || natural <= 0) return font_;
    QFont smaller = font_;
    smaller.setPointSizeF(font_.pointSizeF() * std::max(minimumScaleFactor_, width / natural));
    return smaller;
}

QStringList vaelWrappedLines(const QString& text, const QFont& font, qreal width, int maximumLines,
                             Qt::TextElideMode elideMode) {
    const QFontMetricsF metrics(font);
    if (maximumLines <= 1) return {metrics.elidedText(text, elideMode, width)};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before textLength() is read, because it decides how many
        // characters the line takes, and the next createLine() goes on after them.
        line.setLineWidth(width);
        // True on the last line allowed: with a maximum of 2, the first pass stores a line and the
        // second lands here, where everything from that line's start is cut to one width.
        if (shown.size() + 1 == maximumLines) {
            // The last line takes the rest of the text, cut at its end.
            shown << metrics.elidedText(text.mid(line.textStart()), elideMode, width);
            break;
        }
        // Trimming drops the space at which the line was broken.
        shown << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown;
}

QStringList VaelSuiteTextView::lines(qreal width, const QFont& font) const {
    return vaelWrappedLines(text_, font, width, maximumLines_, elideMode_);
}

// Goes through the same fittedFont() and lines() calls as paintEvent, so the two must change
// together for this to report what is drawn.
QString VaelSuiteTextView::shownText() const {
    return lines(width(), fittedFont(width())).join(QLatin1Char('\n'));
}

// Measures the text as one line at full font size, even when it may wrap or shrink; the height of
// wrapped text comes from heightForWidth().
QSize VaelSuiteTextView::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return ceilSize(metrics.horizontalAdvance(text_), metrics.height());
}

QSize VaelSuiteTextView::minimumSizeHint() const {
    // Text that may be cut can be squeezed to nothing; other text keeps its width.
    const QSize natural = sizeHint();
    return elideMode_ == Qt::ElideNone ? natural : QSize(0, natural.height());
}

int VaelSuiteTextView::heightForWidth(int width) const {
    const QFontMetricsF metrics(font_);
    // Uses font_ directly, which matches painting because fittedFont() does not shrink wrapped
    // text. The total is rounded up, not each line: three lines of 14.5 make 43.5 and so 44.
    return int(std::ceil(metrics.height() * qreal(std::max<qsizetype>(1, lines(width, font_).size()))));
}

void VaelSuiteTextView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QFont font = fittedFont(width());
    painter.setFont(font);
    painter.setPen(color_);
    const QFontMetricsF metrics(font);
    // `y` is the baseline, which is where drawText() places a point. A single line is centred: in
    // a height of 20, a font of height 16 and ascent 12 gives 2 + 12 = 14. Wrapped text starts at
    // the top.
    qreal y = (maximumLines_ == 1 ? (height() - metrics.height()) / 2 : 0) + metrics.ascent();
    for (const QString& line : lines(width(), font)) {
        // Each line is measured and aligned to the right edge by itself in right-to-left layouts,
        // since drawText() at a point does no alignment.
        const qreal x = layoutDirection() == Qt::RightToLeft ? width() - metrics.horizontalAdvance(line) : 0;
        painter.drawText(QPointF(x, y), line);
        y += metrics.height();
    }
}

// ---- symbols ----

VaelSuiteSymbolView::VaelSuiteSymbolView(std::string symbol, qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize VaelSuiteSymbolView::sizeHint() const { return ceilSize(size_, size_); }

void VaelSuiteSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    vaelPaintSuiteSymbol(painter, symbol_, QRectF(rect()), color_);
}

// ---- capsules ----

VaelSuiteCapsuleLabel::VaelSuiteCapsuleLabel(const QString& text, const QFont& font, const QColor& textColor,
                                             const QColor& fill, qreal horizontalPadding, qreal verticalPadding,
                                             QWidget* parent)
    : QWidget(parent),
      text_(text),
      font_(font),
      textColor_(textColor),
      fill_(fill),
      horizontalPadding_(horizontalPadding),
      verticalPadding_(verticalPadding) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

QSize VaelSuiteCapsuleLabel::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // The paddings count on both sides. Painting centres the text without cutting it, so the room
    // reserved here, held by the fixed size policy, is what makes it fit.
    return ceilSize(metrics.horizontalAdvance(text_) + 2 * horizontalPadding_, metrics.height() + 2 * verticalPadding_);
}

void VaelSuiteCapsuleLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    vaelFillContinuous(painter, QRectF(rect()), kVaelCapsuleRadius, fill_);
    painter.setFont(font_);
    painter.setPen(textColor_);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
}

// ---- progress ----

QColor vaelQColor(VaelColor color, double opacity) {
    // `color` is a copy, so the caller's colour keeps its opacity. The factors multiply: 0.5 at
    // 0.4 gives 0.2.
    color.opacity *= opacity;
    return vaelQColor(color);
}

VaelSuiteProgressBar::VaelSuiteProgressBar(double fraction, VaelColor tint, Look look, QWidget* parent)
    : QWidget(parent), fraction_(fraction), tint_(tint), look_(look) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The height is fixed by the look, rounded up to a whole number, while the width is left to
    // the layout; fillWidth() therefore follows the current width.
    setFixedHeight(int(std::ceil(look.height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VaelSuiteProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    vaelFillContinuous(painter, QRectF(rect()), kVaelCapsuleRadius, vaelQColor(VaelColor::white(look_.trackOpacity)));
    const qreal fill = fillWidth();
    if (fill <= 0) return;
    QRectF done(0, 0, fill, height());
    // The done part grows from the leading edge: a quarter of a 200 wide bar covers 0 to 50, or
    // 150 to 200 from right to left. The gradient's ends are swapped to match, and they span the
    // done part, not the track, so the trailing opacity is reached where the fill ends.
    if (layoutDirection() == Qt::RightToLeft) done.moveRight(width());
    QLinearGradient gradient(layoutDirection() == Qt::RightToLeft ? done.topRight() : done.topLeft(),
                             layoutDirection() == Qt::RightToLeft ? done.topLeft() : done.topRight());
    gradient.setColorAt(0, vaelQColor(tint_, look_.leadingOpacity));
    gradient.setColorAt(1, vaelQColor(tint_, look_.trailingOpacity));
    vaelFillContinuous(painter, done, kVaelCapsuleRadius, gradient);
}

// ---- glass button ----

VaelSuiteGlassButton::VaelSuiteGlassButton(const QString& text, std::optional<std::string> symbol, const QFont& font,
                                           bool isActive, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), font_(font), isActive_(isActive) {
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

namespace {
// Used by both sizeHint() and paintEvent(), so the measured and the drawn label keep the same gap.
constexpr qreal symbolGap = 4;
}

QSize VaelSuiteGlassButton::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // The symbol's side is 0.9 of the text height. paintEvent() repeats this sum to centre the
    // label, so a change here has to be made there too.
    const qreal symbolWidth = symbol_ ? metrics.height() * 0.9 + symbolGap : 0;
    return ceilSize(symbolWidth + metrics.horizontalAdvance(text()) + 2 * VaelGlassButtonStyle::horizontalPadding,
                    metrics.height() + 2 * VaelGlassButtonStyle::verticalPadding);
}

void VaelSuiteGlassButton::paintEvent(QPaintEvent*) {
    // The whole button fades as one picture while pressed, as the glass style does.
    const qreal dpr = devicePixelRatioF();
    // The image is made in device pixels so the label stays sharp on scaled screens: a button of
    // 80 by 28 at ratio 2 gets 160 by 56 pixels, while drawing still uses widget units. It must be
    // cleared, as a new QImage holds undefined pixels.
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is drawn.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        // The style gets an empty text and paints the glass alone; the symbol and label follow
        // below in this button's own layout.
        VaelGlassButtonStyle{isActive_}.paint(p, QRectF(rect()), QString(), font_, 0);
        const QFontMetricsF metrics(font_);
        const qreal symbolSize = symbol_ ? metrics.height() * 0.9 : 0;
        const qreal contentWidth = (symbol_ ? symbolSize + symbolGap : 0) + metrics.horizontalAdvance(text());
        qreal x = (width() - contentWidth) / 2;
        const QColor color = vaelQColor(VaelGlassTokens::textPrimary);
        if (symbol_) {
            vaelPaintSuiteSymbol(p, *symbol_, QRectF(x, (height() - symbolSize) / 2, symbolSize, symbolSize), color);
            x += symbolSize + symbolGap;
        }
        p.setFont(font_);
        p.setPen(color);
        p.drawText(QPointF(x, (height() - metrics.height()) / 2 + metrics.ascent()), text());
    }
    QPainter painter(this);
    // The opacity is applied to the finished picture. Set while the pieces were painted, it would
    // let the glass show through the label.
    if (isDown()) painter.setOpacity(VaelGlassButtonStyle::pressedOpacity);
    painter.drawImage(QPointF(0, 0), layer);
}

// ---- rebuilding ----

void vaelRetireWidget(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    // Hidden before it is detached, because a widget without a parent counts as a window. Once
    // detached, the old parent no longer finds or deletes it, and the pointer stays valid only
    // until the deferred deletion runs.
    widget->setParent(nullptr);
    widget->deleteLater();
}

void vaelRetireChildWidgets(QWidget* parent) {
    // findChildren() returns a list of its own, so detaching children during the loop is harmless.
    // Deeper widgets are left alone since they go with their parent.
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) vaelRetireWidget(child);
}

void vaelShowChildWidgets(QWidget* parent) {
    // Children of a hidden parent are shown by Qt together with it, so there is nothing to do. For
    // a visible one, the loop also shows children that were hidden explicitly, so hide such a
    // child after this call.
    if (!parent->isVisible()) return;
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isWindow()) child->show();
}

// ---- commands ----

std::shared_ptr<VaelSuiteCommandBus> vaelCommandBusOrShared(std::shared_ptr<VaelSuiteCommandBus> bus) {
    if (bus) return bus;
    // The shared bus lives as long as the process; this pointer never deletes it.
    return std::shared_ptr<VaelSuiteCommandBus>(&VaelSuiteCommandBus::shared(), [](VaelSuiteCommandBus*) {});
}

void vaelExecuteInBackground(std::shared_ptr<VaelSuiteCommandBus> bus, VaelSuiteCommandKind kind, VaelSuiteApp from,
                             VaelSuiteApp to, std::function<void(const VaelSuiteCommandResult&)> done) {
    // Made on the GUI thread at the first command; it posts onto that thread's event loop.
    static const auto gui = std::make_shared<VaelQtMainExecutor>();
    // The thread owns copies of all it needs, the executor included, so neither the caller nor the
    // asking widget has to outlive it. It is detached, and nothing waits for it to end.
    std::thread([bus = std::move(bus), kind, from, to, done = std::move(done), gui = gui] {
        auto result = std::make_shared<VaelSuiteCommandResult>(
            bus->execute(kind, from, to, std::nullopt, std::nullopt, std::nullopt, false, false, {}, 45));
        // `done` must not be empty, and as it runs even after its widget is gone, it has to check
        // for that itself. It is copied into the posted task, and the thread's own copy is
        // destroyed on the thread, so its captures must allow that.
        gui->post([done, result] { done(*result); });
    }).detach();
}

}  // namespace vael
