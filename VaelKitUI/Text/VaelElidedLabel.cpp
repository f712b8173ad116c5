/*
 * Keeps the whole text in full_ and lets QLabel hold just the cut version that fits. New text, a
 * resize, and a font or style change all lead to elide(), which cuts again from full_, so a label
 * that grows gets its characters back. The size hints work from full_ too.
 */
#include "VaelKitUI/Text/VaelElidedLabel.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>

namespace vael {

VaelElidedLabel::VaelElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void VaelElidedLabel::setFullText(const QString& text) {
    if (text == full_ && !text.isEmpty()) return;
    full_ = text;
    updateGeometry();
    elide();
}

QSize VaelElidedLabel::sizeHint() const {
    // QLabel measures the text it shows; the hint is for the whole one.
    const QFontMetrics metrics = fontMetrics();
    const QSize shown = QLabel::sizeHint();
    // Taking away the shown text's width leaves the label's own padding. With a hint of 34 for a
    // shown text of 30 and a whole text of 100, the result is 104.
    return {shown.width() - metrics.horizontalAdvance(text()) + metrics.horizontalAdvance(full_), shown.height()};
}

QSize VaelElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int few = metrics.horizontalAdvance(QStringLiteral("Mm…"));
    return {std::min(sizeHint().width(), few), QLabel::minimumSizeHint().height()};
}

bool VaelElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (isElided())
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), full_, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void VaelElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void VaelElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void VaelElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(full_, mode_, std::max(0, contentsRect().width()));
    // The comparison avoids a needless setText(), which would make the layout measure the label
    // again.
    if (shown != text()) setText(shown);
}

}  // namespace vael
