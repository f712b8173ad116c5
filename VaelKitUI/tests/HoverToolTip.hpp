#pragma once
// The tooltip a pointer resting on the middle of a widget would see, as the widget itself answers
// the window system's help event.

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace vael::test {

inline QString hoverToolTip(QWidget& w) {
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, w.rect().center(), w.mapToGlobal(w.rect().center()));
    QApplication::sendEvent(&w, &help);
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

}  // namespace vael::test
