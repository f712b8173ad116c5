/*
 * Two widgets that turn mouse events into drags. The floating panel filters its own native
 * window's events and hands left-button presses, moves and releases to a tracker, whose answer
 * decides whether the content still receives them; Escape, loss of activation and hiding reset
 * that tracker. The tear-off region handles its own mouse events instead: a press records the
 * start, moves report each crossing of the host window's widened frame, and a release outside
 * reports a drop. Both change the application's override cursor, so each push must be matched by
 * one restore.
 */
#include "VaelKitUI/Panels/VaelDraggablePanel.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSlider>
#include <QTextEdit>
#include <QWindow>

#include <cmath>

namespace vael {
namespace {
// Far outside any control, so a control that took the press ends its tracking without a click.
constexpr QPointF kFarAway(-10000, -10000);
}  // namespace

VaelDraggableFloatingPanel::VaelDraggableFloatingPanel(const QRect& contentRect)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setFocusPolicy(Qt::StrongFocus);
    // An explicit minimum keeps a layout set on the panel from raising the window's minimum to its
    // content's, so the panel keeps the size it is given and clips what does not fit.
    setMinimumSize(1, 1);
    // A null rectangle, with zero width and height, leaves the default geometry in place.
    if (!contentRect.isNull()) setGeometry(contentRect);
    screenMouseLocationProvider = [] { return QPointF(QCursor::pos()); };
    // The forwarding lambdas look up the panel's callbacks when called, so these may be set or
    // replaced after construction, and an empty one is skipped.
    tracker_.onDragBegan = [this](QRectF f) { if (onDragBegan) onDragBegan(f); };
    tracker_.onDragMoved = [this](QRectF f) { if (onDragMoved) onDragMoved(f); };
    tracker_.onDragEnded = [this](QPointF p) { if (onDragEnded) onDragEnded(p); };
    tracker_.onDragCancelled = [this] { if (onDragCancelled) onDragCancelled(); };
    // Every mouse event of the window passes the filter before it is dispatched to the content.
    create();
    // The native window exists only because create() has just run; before that windowHandle()
    // returns null.
    windowHandle()->installEventFilter(this);
}

// Runs while the panel's members are still alive, which matters because the tracker's callbacks
// capture this panel.
VaelDraggableFloatingPanel::~VaelDraggableFloatingPanel() { tracker_.resetDragState(false); }

bool VaelDraggableFloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    // A synthetic release passes through this same filter; letting it by keeps it from reaching
    // the tracker as a second leftMouseUp.
    if (watched != windowHandle() || deliveringSynthetic_) return QWidget::eventFilter(watched, event);
    using Delivery = VaelPanelDragTracker::Delivery;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // Null over bare panel background, which is then reported to the tracker as no
            // interactive control.
            QWidget* hit = childAt(mouse->position().toPoint());
            return tracker_.leftMouseDown(hit && isInteractiveControlThatTracksDrag(hit)) == Delivery::swallow;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Moves without the left button held, such as hovering, go on to the content
            // untouched.
            if (!(mouse->buttons() & Qt::LeftButton)) break;
            return tracker_.leftMouseDragged() == Delivery::swallow;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // Lent to deliverFarAwayRelease only while leftMouseUp runs, and cleared afterwards
            // because the event does not outlive its delivery.
            currentRelease_ = mouse;
            const bool swallow = tracker_.leftMouseUp() == Delivery::swallow;
            currentRelease_ = nullptr;
            return swallow;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void VaelDraggableFloatingPanel::deliverFarAwayRelease() {
    QWindow* window = windowHandle();
    // Outside the handling of a real release there are no modifiers or timestamp to copy, so
    // nothing is sent.
    if (!window || !currentRelease_) return;
    QMouseEvent release(QEvent::MouseButtonRelease, kFarAway, window->mapToGlobal(kFarAway), Qt::LeftButton,
                        Qt::NoButton, currentRelease_->modifiers());
    release.setTimestamp(currentRelease_->timestamp());
    // sendEvent returns only after delivery, so the flag covers exactly this one event.
    deliveringSynthetic_ = true;
    QCoreApplication::sendEvent(window, &release);
    deliveringSynthetic_ = false;
}

// Walks up from the hit widget because the deepest child is often an inner part: a click in a
// QTextEdit lands on its viewport, and the match comes one parent later. The walk ends at the
// panel, and a null view gives false.
bool VaelDraggableFloatingPanel::isInteractiveControlThatTracksDrag(QWidget* view) const {
    for (QWidget* w = view; w; w = w->parentWidget()) {
        if (qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QSlider*>(w) || qobject_cast<QScrollBar*>(w) || dynamic_cast<VaelCustomDragTrackingView*>(w))
            return true;
        if (w == this) break;
    }
    return false;
}

void VaelDraggableFloatingPanel::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape counts; with Shift held it goes to the base class. The drag is reset
    // first, so the handler runs after the tracker has let go.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        tracker_.resetDragState(true);
        if (onEscapePressed) onEscapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VaelDraggableFloatingPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // This event arrives on gaining activation as well as on losing it; only the loss resets the
    // drag.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) tracker_.resetDragState(true);
}

void VaelDraggableFloatingPanel::hideEvent(QHideEvent* event) {
    tracker_.resetDragState(true);
    QWidget::hideEvent(event);
}

QPointF VaelDraggableFloatingPanel::screenMouseLocation() {
    return screenMouseLocationProvider ? screenMouseLocationProvider() : QPointF(QCursor::pos());
}

// Includes any window frame, matching move(), which also places a top-level window by its frame's
// corner.
QRectF VaelDraggableFloatingPanel::frame() { return QRectF(frameGeometry()); }

void VaelDraggableFloatingPanel::setFrameOrigin(QPointF origin) {
    // Rounds to the nearest pixel, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11,
    // where a plain cast would give 10 and -10.
    move(QPoint(static_cast<int>(std::lround(origin.x())), static_cast<int>(std::lround(origin.y()))));
}

void VaelDraggableFloatingPanel::pushClosedHandCursor() { QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor); }
void VaelDraggableFloatingPanel::popCursor() { QGuiApplication::restoreOverrideCursor(); }

VaelTearOffDragRegion::VaelTearOffDragRegion(std::function<void(bool)> stateChanged,
                                             std::function<void(QPoint)> dropped, QWidget* parent)
    : QWidget(parent), onTearOffStateChanged(std::move(stateChanged)), onTearOffDropped(std::move(dropped)) {
    setCursor(Qt::OpenHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    screenMouseLocationProvider = [] { return QCursor::pos(); };
}

VaelTearOffDragRegion::~VaelTearOffDragRegion() { forgetDrag(); }

void VaelTearOffDragRegion::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    isTracking_ = true;
    isOutsideHost_ = false;
    // Kept in screen coordinates, like the host frame it is used alongside during moves.
    startScreenPoint_ = screenMouseLocationProvider();
}

void VaelTearOffDragRegion::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!isTracking_ || !window()->windowHandle()) return;
    const QRect host = window()->frameGeometry();
    const QPoint m = screenMouseLocationProvider();
    const QPoint d = m - startScreenPoint_;
    // Distance is measured from the press, so an offset of 3 by 4 counts as 5. Below the threshold
    // neither the cursor nor the reported state changes.
    if (std::hypot(d.x(), d.y()) < threshold) return;
    // One push per drag, however many moves follow, so that a single restore undoes it.
    if (!pushedCursor_) {
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
        pushedCursor_ = true;
    }
    // The frame grows by hostSlack on each side: with its left edge at 100, a pointer counts as
    // outside only left of 100 - hostSlack.
    const bool outside = !host.adjusted(-hostSlack, -hostSlack, hostSlack, hostSlack).contains(m);
    // Moves that stay on the same side end here, so the haptic and the callback fire only on a
    // crossing.
    if (outside == isOutsideHost_) return;
    isOutsideHost_ = outside;
    if (outside && performHaptic) performHaptic(VaelHapticPattern::alignment);
    if (onTearOffStateChanged) onTearOffStateChanged(outside);
}

void VaelTearOffDragRegion::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!isTracking_ || event->button() != Qt::LeftButton) return;
    // Saved first because cleanup clears the flag. The caller therefore hears the state return to
    // false, with the cursor restored, before it hears of the drop.
    const bool wasOutside = isOutsideHost_;
    const QPoint location = screenMouseLocationProvider();
    cleanup();
    if (!wasOutside) return;
    if (performHaptic) performHaptic(VaelHapticPattern::levelChange);
    if (onTearOffDropped) onTearOffDropped(location);
}

void VaelTearOffDragRegion::cleanup() {
    isTracking_ = false;
    if (isOutsideHost_) {
        // Flags are cleared before calling out, so a callback that hides this region cannot cause
        // a second report or a second cursor restore.
        isOutsideHost_ = false;
        if (onTearOffStateChanged) onTearOffStateChanged(false);
    }
    if (pushedCursor_) {
        pushedCursor_ = false;
        QGuiApplication::restoreOverrideCursor();
    }
}

// A drag cut short by hiding or destruction reports nothing; it only gives back the cursor.
void VaelTearOffDragRegion::forgetDrag() {
    isTracking_ = false;
    isOutsideHost_ = false;
    if (pushedCursor_) {
        pushedCursor_ = false;
        QGuiApplication::restoreOverrideCursor();
    }
}

void VaelTearOffDragRegion::hideEvent(QHideEvent* event) {
    // With tracking cleared, a release that still arrives after hiding is ignored and causes no
    // drop.
    forgetDrag();
    QWidget::hideEvent(event);
}

}  // namespace vael
