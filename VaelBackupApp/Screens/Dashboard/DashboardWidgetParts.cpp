/*
 * Supplies the text, symbol and header pieces for dashboard cards. The helper functions configure
 * plain labels, while two custom widgets paint themselves from stored values. The fitting label
 * works out its font size and cut text afresh from the current width whenever it paints or is
 * asked for a tooltip, so a resize needs no extra bookkeeping. The disclosure header paints
 * whatever open state it was last given.
 */
#include "VaelBackupApp/Screens/Dashboard/DashboardWidgetParts.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace vael::dashboard {

QLabel* textLabel(int pixelSize, VaelColor color, QFont::Weight weight, bool monospace, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = monospace ? QFont("monospace") : label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    setTextColor(*label, color);
    return label;
}

void setTextColor(QLabel& label, VaelColor color) {
    const QString sheet = QString("color: %1;").arg(vaelQColor(color).name(QColor::HexArgb));
    // The style sheet doubles as the record of the last colour set, so repeating a colour costs no
    // restyling. The name includes alpha, so two opacities of one colour count as different.
    if (label.styleSheet() == sheet) return;
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, vaelQColor(color));
    label.setPalette(palette);
    label.setStyleSheet(sheet);
}

QLabel* symbolLabel(const std::string& symbolName, int side, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromStdString(symbolName));
    label->setFixedSize(side, side);
    // The pixmap is rendered once, for the pixel ratio the label reports at this moment.
    label->setPixmap(studioSymbolPixmap(symbolName, side, color, label->devicePixelRatioF()));
    return label;
}

DashboardFittingLabel::DashboardFittingLabel(int pixelSize, VaelColor color, QFont::Weight weight, qreal minimumScale,
                                             Qt::TextElideMode elide, QWidget* parent)
    : QWidget(parent),
      pixelSize_(pixelSize),
      color_(vaelQColor(color)),
      weight_(weight),
      minimumScale_(minimumScale),
      elide_(elide) {
    // The height stays at the hint, which is measured at full font size, so shrinking the text
    // does not make its row jump.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DashboardFittingLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // The width hint depends on the text, so the layout has to ask again as well as the widget
    // repaint.
    updateGeometry();
    update();
}

QFont DashboardFittingLabel::fontAt(int pixelSize) const {
    QFont f = font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight_);
    return f;
}

int DashboardFittingLabel::shownPixelSize() const {
    // With 20 pixels and a scale of 0.75 the floor is 15. Sizes 20 down to 16 are measured and the
    // first that fits wins; otherwise 15 is returned unmeasured, and shownText cuts whatever still
    // overflows.
    const int smallest = std::max(1, int(std::ceil(pixelSize_ * minimumScale_)));
    for (int size = pixelSize_; size > smallest; --size)
        if (QFontMetrics(fontAt(size)).horizontalAdvance(text_) <= width()) return size;
    return smallest;
}

QString DashboardFittingLabel::shownText() const {
    return QFontMetrics(fontAt(shownPixelSize())).elidedText(text_, elide_, width());
}

QSize DashboardFittingLabel::sizeHint() const {
    const QFontMetrics metrics(fontAt(pixelSize_));
    // A text 520 pixels wide asks for 400. The far smaller minimum hint lets a layout squeeze the
    // label below its text width, which is when shrinking and cutting come into play.
    return {std::min(metrics.horizontalAdvance(text_), 400), metrics.height()};
}

QSize DashboardFittingLabel::minimumSizeHint() const { return {10, QFontMetrics(fontAt(pixelSize_)).height()}; }

bool DashboardFittingLabel::event(QEvent* event) {
    // A tooltip set explicitly on the widget takes precedence and goes to the base class.
    // Otherwise the event is consumed here, and a text that is shown whole hides any tooltip still
    // open.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (shownText() != text_)
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text_, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void DashboardFittingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(fontAt(shownPixelSize()));
    painter.setPen(color_);
    const Qt::Alignment align =
        (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    painter.drawText(rect(), int(align), shownText());
}

DashboardDisclosureHeader::DashboardDisclosureHeader(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("throughputDisclosure");
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A click does not alter the open flag by itself; whoever handles the click must call this with
// the new value for the chevron to turn.
void DashboardDisclosureHeader::setContent(const std::string& symbolName, const QString& title, bool isOpen) {
    symbolName_ = symbolName;
    open_ = isOpen;
    setText(title);
    // Needed even though the title setter can repaint, because the symbol or the open flag may
    // change under an unchanged title.
    update();
}

QSize DashboardDisclosureHeader::sizeHint() const { return {300, 22}; }

void DashboardDisclosureHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int mid = height() / 2;
    // The chevron points right while closed and down while open.
    painter.setPen(QPen(vaelQColor(VaelGlassTokens::textSecondary), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(7, mid);
    // At a height of 22 the centre is (7, 11), so the closed chevron runs through (5, 7), (9, 11)
    // and (5, 15).
    if (open_)
        painter.drawPolyline(QPolygonF{c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)});
    else
        painter.drawPolyline(QPolygonF{c + QPointF(-2, -4), c + QPointF(2, 0), c + QPointF(-2, 4)});
    const int side = 16;
    painter.drawPixmap(QRect(20, mid - side / 2, side, side),
                       studioSymbolPixmap(symbolName_, side, accent(), devicePixelRatioF()));
    QFont title = font();
    title.setPixelSize(13);
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(Qt::white);
    // The title starts at 20 + 16 + 8 = 44, which leaves 256 pixels for it in a header 300 wide.
    painter.drawText(QRect(20 + side + 8, 0, width() - 20 - side - 8, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(title).elidedText(text(), Qt::ElideRight, width() - 20 - side - 8));
}

}  // namespace vael::dashboard
