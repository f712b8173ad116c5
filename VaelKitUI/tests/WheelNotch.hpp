#pragma once
// One notch of a mouse wheel as the window system delivers it: to the deepest widget under the
// point, marked spontaneous, so the application gives focus by the widgets' policies and passes an
// ignored event on to the parents, exactly as for a real wheel.

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace vael::testing {

// A notch down (towards the user) over the middle of `widget`.
inline void wheelNotchOver(QWidget* widget, int notches = -1) {
    const QPoint inWindow = widget->mapTo(widget->window(), widget->rect().center());
    QWidget* receiver = widget->window()->childAt(inWindow);
    if (!receiver) receiver = widget->window();
    const QPointF local = receiver->mapFrom(widget->window(), inWindow);
    QWheelEvent notch(local, receiver->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&notch);
    QApplication::instance()->notify(receiver, &notch);
}

}  // namespace vael::testing
