/*
 * Builds the fonts, labels, layouts and self-painted widgets that larger views are put together
 * from. Text sizes start in one table, which both textFont and the button helpers read. The
 * painted widgets hold their look in fields: a setter stores the value and asks for a repaint, and
 * also for a new layout where the size depends on it. Their sizeHint and paintEvent work from the
 * same fields and must be changed together. Several helpers return a widget that has no parent
 * yet, so the caller has to put it in a layout or give it one.
 */
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"

#include "VaelKit/Identity/VaelAppIdentity.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Brand/VaelBrandMark.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include <cmath>

namespace vael::feedbackui {
namespace {

struct StyleMetrics {
    qreal size;
    QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style) {
    switch (style) {
        case TextStyle::headline: return {13, QFont::DemiBold};
        case TextStyle::subheadline: return {11, QFont::Normal};
        case TextStyle::body: return {13, QFont::Normal};
        case TextStyle::callout: return {12, QFont::Normal};
        case TextStyle::caption: return {10, QFont::Normal};
        case TextStyle::caption2: return {10, QFont::Normal};
    }
    // Reached only by a value outside the enumerators. Since the switch has no default, a compiler
    // can still warn about a new style that is left out.
    return {13, QFont::Normal};
}

constexpr int kSpinnerSteps = 12;
// Twelve steps of 80 ms make one full turn of the spinner in 960 ms.
constexpr int kSpinnerStepMs = 80;

}  // namespace

QString qs(const std::string& text) { return QString::fromStdString(text); }

QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(QWidget* owner, int spacing, int inset) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(spacing);
    return layout;
}

// Takes from the front, so the last `keep` items stay in their order: with 5 items and keep 2,
// three are taken. `keep` must not be negative, because the count of an empty layout would still
// exceed it and takeAt would have no item to give.
void removeAll(QLayout* layout, int keep) {
    while (layout->count() > keep) {
        QLayoutItem* item = layout->takeAt(0);
        // The widget may hold the button whose click asked for this: it goes once the click is done.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Detaching takes the widget out of its owner at once, although the object itself
            // lives on until the event loop runs.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it frees only the layout's wrapper or
        // spacer, not the widget, which deleteLater deals with.
        delete item;
    }
}

QFont sizedFont(const QWidget* widget, qreal size, QFont::Weight weight, bool monospaced) {
    QFont base = widget->font();
    if (monospaced) {
        base.setFamily(QStringLiteral("DejaVu Sans Mono"));
        // The hint lets Qt pick another monospaced family where the named one is not installed.
        base.setStyleHint(QFont::Monospace);
    }
    return vaelFont(base, size, weight, widget);
}

QFont textFont(const QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight, bool monospaced) {
    const StyleMetrics m = metrics(style);
    return sizedFont(widget, m.size, weight.value_or(m.weight), monospaced);
}

QColor qcolor(VaelColor color) { return vaelQColor(color); }

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, bool wrap, QWidget* parent) {
    auto* label = new QLabel(parent);
    // A QLabel left at its default guesses the format from the text and would render anything that
    // looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(wrap);
    QPalette palette = label->palette();
    // Sets the color in all three groups, so the text does not change when its window loses focus
    // or the label is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

LeadingTrailingLayout::LeadingTrailingLayout(QWidget* leading, QWidget* trailing, int spacing, int lineSpacing,
                                             QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
    // The order of these calls matters: each ends in addItem, which appends, and the rest of the
    // class takes index 0 as leading and index 1 as trailing.
    addWidget(leading);
    addWidget(trailing);
}

// The layout owns its items, not the widgets in them. takeAt returns null once the list is empty,
// which ends the loop.
LeadingTrailingLayout::~LeadingTrailingLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void LeadingTrailingLayout::addItem(QLayoutItem* item) { items_.append(item); }
int LeadingTrailingLayout::count() const { return int(items_.size()); }
// value() gives null for an index out of range. Qt walks a layout by raising the index until it
// gets null, so this must not assert.
QLayoutItem* LeadingTrailingLayout::itemAt(int index) const { return items_.value(index); }
QLayoutItem* LeadingTrailingLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Compares preferred widths: hints of 120 and 80 with a spacing of 8 need 208, so 208 fits and 207
// does not. Both heightForWidth and setGeometry decide through this test, which keeps the reserved
// height in step with the arrangement.
bool LeadingTrailingLayout::fitsOnOneLine(int width) const {
    return items_.size() < 2 || items_[0]->sizeHint().width() + spacing_ + items_[1]->sizeHint().width() <= width;
}

// The preferred size is the one-line form: widths add up, the taller item sets the height, and the
// spacing counts only when there are two items.
QSize LeadingTrailingLayout::sizeHint() const {
    QSize size;
    for (QLayoutItem* item : items_)
        size = QSize(size.width() + item->sizeHint().width(), std::max(size.height(), item->sizeHint().height()));
    return size + QSize(items_.size() > 1 ? spacing_ : 0, 0);
}

// The narrowest form is as wide as the wider item, with the height that width leads to. For hints
// of 120x20 and 80x24, spacing 8 and line spacing 6, the width is 120, the pair does not fit, and
// the height is 20 + 6 + 24 = 50.
QSize LeadingTrailingLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->sizeHint());
    return {size.width(), heightForWidth(size.width())};
}

int LeadingTrailingLayout::heightForWidth(int width) const {
    if (items_.size() < 2) return items_.isEmpty() ? 0 : items_[0]->sizeHint().height();
    const int leading = items_[0]->sizeHint().height();
    const int trailing = items_[1]->sizeHint().height();
    return fitsOnOneLine(width) ? std::max(leading, trailing) : leading + lineSpacing_ + trailing;
}

void LeadingTrailingLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (items_.size() < 2) return;
    const QSize leading = items_[0]->sizeHint().boundedTo(rect.size());
    const QSize trailing = items_[1]->sizeHint().boundedTo(rect.size());
    const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    // Boxes are worked out as if left to right, and visualRect mirrors them within `rect` when the
    // parent runs right to left. In a rect 300 wide, a leading box 100 wide at 0 then lands at
    // 200.
    const auto place = [&](QLayoutItem* item, QRect box) { item->setGeometry(QStyle::visualRect(direction, rect, box)); };
    if (fitsOnOneLine(rect.width())) {
        const int height = std::max(leading.height(), trailing.height());
        place(items_[0], QRect(QPoint(rect.left(), rect.top() + (height - leading.height()) / 2), leading));
        // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1.
        // With left 0, width 300 and a trailing width of 80, x is 299 + 1 - 80 = 220.
        place(items_[1], QRect(QPoint(rect.right() + 1 - trailing.width(), rect.top() + (height - trailing.height()) / 2),
                               trailing));
    } else {
        place(items_[0], QRect(rect.topLeft(), leading));
        place(items_[1], QRect(QPoint(rect.right() + 1 - trailing.width(), rect.top() + leading.height() + lineSpacing_),
                               trailing));
    }
}

// The scroll area takes ownership of `content` but has no parent itself, so the caller must place
// it.
QScrollArea* clearScrollArea(QWidget* content, Qt::Orientation scrolls, bool showScrollBars) {
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    // setWidget turns the content's background filling on; the ground must show through it.
    content->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    const auto along = showScrollBars ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    scroll->setHorizontalScrollBarPolicy(scrolls == Qt::Horizontal ? along : Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(scrolls == Qt::Vertical ? along : Qt::ScrollBarAlwaysOff);
    return scroll;
}

SymbolView::SymbolView(VaelSymbol symbol, qreal side, const QColor& color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), side_(side), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A repaint is enough here, since the size depends on side_ alone.
void SymbolView::setSymbol(VaelSymbol symbol) {
    symbol_ = symbol;
    update();
}

void SymbolView::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const {
    // Rounded up so that a fractional side is not cut off: 16.2 asks for 17 pixels.
    const int side = int(std::ceil(side_));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    vaelPaintSymbol(painter, symbol_, QRectF(rect()), color_);
}

QWidget* symbolLabel(VaelSymbol symbol, const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* line = new QWidget(parent);
    const QFontMetricsF fontMetrics(font);
    // Gap and symbol scale with the font: a height of 15 gives a gap of 6 and a symbol of
    // round(14.25) = 14.
    auto* layout = row(line, int(std::round(fontMetrics.height() * 0.4)));
    layout->addWidget(new SymbolView(symbol, std::round(fontMetrics.height() * 0.95), color), 0, Qt::AlignVCenter);
    layout->addWidget(textLabel(text, font, color), 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so symbol and text stay together at the leading edge.
    layout->addStretch(1);
    return line;
}

Surface::Surface(const QColor& fill, qreal cornerRadius, std::optional<QColor> border, QWidget* parent)
    : QWidget(parent), fill_(fill), cornerRadius_(cornerRadius), border_(border) {}

void Surface::setFill(const QColor& fill) {
    fill_ = fill;
    update();
}

void Surface::setBorder(std::optional<QColor> border) {
    border_ = border;
    update();
}

void Surface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds(rect());
    vaelFillContinuous(painter, bounds, cornerRadius_, fill_);
    // Comes after the fill, which would otherwise paint over the border.
    if (border_) vaelStrokeBorderInside(painter, bounds, cornerRadius_, *border_);
}

SymbolButton::SymbolButton(VaelSymbol symbol, qreal side, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), side_(side), color_(color) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Giving a fill is what turns the capsule on; until then paintEvent draws the symbol alone. The
// insets are part of sizeHint, so the layout must be told as well as the painter.
void SymbolButton::setCapsule(const QColor& fill, const QColor& border, QMarginsF insets) {
    capsuleFill_ = fill;
    capsuleBorder_ = border;
    insets_ = insets;
    updateGeometry();
    update();
}

QSize SymbolButton::sizeHint() const {
    return {int(std::ceil(side_ + insets_.left() + insets_.right())),
            int(std::ceil(side_ + insets_.top() + insets_.bottom()))};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before any drawing, so capsule and symbol dim together.
    if (isDown()) painter.setOpacity(0.6);
    const QRectF bounds(rect());
    if (capsuleFill_) {
        vaelFillContinuous(painter, bounds, kVaelCapsuleRadius, *capsuleFill_);
        vaelStrokeBorderInside(painter, bounds, kVaelCapsuleRadius, capsuleBorder_);
    }
    // Takes off the insets that sizeHint added. A side of 18 with insets of 6 at the sides and 4
    // above and below gives a 30x26 button, and the symbol gets its 18x18 back.
    vaelPaintSymbol(painter, symbol_, bounds.marginsRemoved(insets_), color_);
}

// `onClose` must hold a function, as calling an empty std::function throws. The button comes back
// without a parent, while the shortcut belongs to `owner`.
SymbolButton* closeButton(QWidget* owner, VaelLanguage language, std::function<void()> onClose) {
    auto* close = new SymbolButton(VaelSymbol::xmarkCircleFill, 18, qcolor(VaelGlassTokens::textSecondary));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(qs(vaelText("Close", "Kapat", language)));
    // With `owner` as the context object, the connection ends when `owner` is destroyed, so the
    // callback does not run after that.
    QObject::connect(close, &QAbstractButton::clicked, owner, [onClose = std::move(onClose)] { onClose(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), owner);
    // Escape goes through click() rather than calling `onClose` directly, so a disabled button
    // ignores the key too.
    QObject::connect(escape, &QShortcut::activated, close, &QAbstractButton::click);
    return close;
}

QWidget* appBrandMark(const std::string& appName, qreal size) {
    const auto identity = VaelAppIdentities::resolve(appName);
    return new VaelBrandMark(size, identity ? VaelBrandMarkStyle::app(*identity) : VaelBrandMarkStyle::currentApp());
}

VaelButton* glassButton(const QString& text, std::optional<VaelSymbol> symbol, QWidget* parent, TextStyle labelStyle,
                        QFont::Weight labelWeight) {
    auto* button = new VaelButton(text, VaelGlassButtonStyle{false}, parent);
    button->setSymbol(symbol);
    // Only the size is taken from `labelStyle`; the weight comes from `labelWeight`, even for a
    // style with a weight of its own.
    button->setLabelFontOverride(std::pair(metrics(labelStyle).size, labelWeight));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

ProminentButton::ProminentButton(const QString& text, const QColor& accent, QMarginsF insets, QWidget* parent)
    : QAbstractButton(parent), accent_(accent), insets_(insets), spinner_(new QTimer(this)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    spinner_->setInterval(kSpinnerStepMs);
    connect(spinner_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % kSpinnerSteps;
        update();
    });
}

// Changes the look only: the button stays clickable unless the caller also disables it. The step
// is not reset, so the spinner resumes where it stopped.
void ProminentButton::setBusy(bool busy) {
    // Without this, a repeated setBusy(true) would restart the timer's interval and hold up the
    // next step.
    if (busy_ == busy) return;
    busy_ = busy;
    if (busy) spinner_->start();
    else spinner_->stop();
    updateGeometry();
    update();
}

QFont ProminentButton::labelFont() const { return textFont(this, TextStyle::callout, QFont::DemiBold); }

QSize ProminentButton::sizeHint() const {
    const QFontMetricsF m(labelFont());
    // Leaves a little more room than the spinner takes: for a text height of 15 this adds 21,
    // while paintEvent uses 12 for the spinner and 6 for the gap.
    const qreal spinner = busy_ ? m.height() + 6 : 0;
    return {int(std::ceil(m.horizontalAdvance(text()) + spinner + insets_.left() + insets_.right())),
            int(std::ceil(m.height() + insets_.top() + insets_.bottom()))};
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled is tested first and so wins over pressed.
    if (!isEnabled()) painter.setOpacity(0.55);
    else if (isDown()) painter.setOpacity(0.8);
    const QRectF bounds(rect());
    vaelFillContinuous(painter, bounds, 7, accent_);
    const QColor ink = QColor::fromRgbF(0, 0, 0, 0.85f);
    const QFont font = labelFont();
    const QFontMetricsF m(font);
    const qreal spinnerSide = busy_ ? m.height() * 0.8 : 0;
    const qreal gap = busy_ ? 6 : 0;
    const qreal textWidth = m.horizontalAdvance(text());
    // Centers spinner, gap and text as one group. In a button 120 wide with a text of 60, a
    // spinner of 12 and a gap of 6, the group is 78 wide and starts at 21. The text then begins at
    // 39, or right to left at 21 with the spinner at 87.
    const qreal start = bounds.center().x() - (spinnerSide + gap + textWidth) / 2;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (busy_) {
        // Twelve spokes, the leading one darkest, turning one step per tick.
        const QRectF box(rtl ? start + textWidth + gap : start, bounds.center().y() - spinnerSide / 2, spinnerSide,
                         spinnerSide);
        painter.save();
        painter.translate(box.center());
        for (int i = 0; i < kSpinnerSteps; ++i) {
            QColor spoke = ink;
            // Adding kSpinnerSteps keeps the remainder from going negative. At step 3, spoke 3
            // gets 0 and the faintest alpha, 0.15, while spoke 2 gets 11 and the strongest, about
            // 0.79. On the next tick the strongest is spoke 3, so the pattern moves clockwise.
            spoke.setAlphaF(float(0.15 + 0.7 * ((i + kSpinnerSteps - spinnerStep_) % kSpinnerSteps) / kSpinnerSteps));
            painter.setPen(QPen(spoke, spinnerSide / 8, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -spinnerSide * 0.25), QPointF(0, -spinnerSide * 0.48));
            painter.rotate(360.0 / kSpinnerSteps);
        }
        // Undoes the shift and the rotations, as the text below is placed in the widget's own
        // coordinates.
        painter.restore();
    }
    painter.setFont(font);
    painter.setPen(ink);
    const QRectF textRect(rtl ? start : start + spinnerSide + gap, bounds.top(), textWidth, bounds.height());
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace vael::feedbackui
