/*
 * Draws a combo box whose current entry is cut to the room the style leaves for it, while the
 * model and currentText() keep the whole entry. Painting and the tooltip test both go through
 * shownText(), so the tooltip appears exactly when the drawn text differs from the entry.
 */
#include "VaelKitUI/Text/VaelElidingComboBox.hpp"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>

namespace vael {

VaelElidingComboBox::VaelElidingComboBox(Qt::TextElideMode mode, QWidget* parent) : QComboBox(parent), mode_(mode) {
    view()->setTextElideMode(mode);
}

QSize VaelElidingComboBox::minimumSizeHint() const {
    // It asks for its longest entry but insists only on a few characters and its arrow.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QFontMetrics metrics = fontMetrics();
    const QSize few(metrics.horizontalAdvance(QStringLiteral("Mmmmmm\u2026")), metrics.height());
    const QSize least = style()->sizeFromContents(QStyle::CT_ComboBox, &option, few, this);
    const QSize whole = QComboBox::minimumSizeHint();
    // The smaller width wins, so a box with short entries does not ask for more than they need.
    return {std::min(least.width(), whole.width()), whole.height()};
}

int VaelElidingComboBox::textRoom() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The label is drawn one pixel in from each side of the field.
    return std::max(0, field.width() - 2);
}

QString VaelElidingComboBox::shownText() const { return fontMetrics().elidedText(currentText(), mode_, textRoom()); }

void VaelElidingComboBox::showPopup() {
    // With a widest entry of 200 and a frame of 1, this gives 200 + 2 + 8 = 210; a button wider
    // than that sets the width instead. It must be set before the base call opens the list.
    const int widest = view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 8;
    view()->setMinimumWidth(std::max(width(), widest));
    QComboBox::showPopup();
}

void VaelElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Just the style option's copy of the text is replaced, so the selection stays untouched.
    option.currentText = shownText();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool VaelElidingComboBox::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && isCurrentTextElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), currentText(), this);
        return true;
    }
    return QComboBox::event(event);
}

}  // namespace vael
