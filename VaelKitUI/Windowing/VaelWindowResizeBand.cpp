/*
 * Resizes a window from its edges by filtering events at two levels. The widget's own events tell
 * when its native window appears or changes and when it hides; the native window's mouse events
 * drive the cursor and the resize. A press is turned into a set of edges, offered to the window
 * system, and, if refused, kept with the start geometry so that later moves can compute the new
 * one. Non-empty manual edges are what marks a resize by hand as running.
 */
#include "VaelKitUI/Windowing/VaelWindowResizeBand.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vael {
namespace {

// Expects at least one edge, since an empty set would fall through to the vertical cursor;
// showCursorFor returns before calling it with none.
Qt::CursorShape cursorShapeFor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Left and top both set, or both clear (right and bottom), lie on the falling diagonal; a
        // mixed pair such as right and top lies on the rising one.
        const bool mainDiagonal = bool(edges & Qt::LeftEdge) == bool(edges & Qt::TopEdge);
        return mainDiagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// The new extent along one axis: the moved edge follows the pointer, the other stays.
void resizeAxis(int start, int length, int delta, bool movesStart, bool movesEnd, int minimum, int maximum,
                int& outStart, int& outLength) {
    outStart = start;
    outLength = length;
    if (movesStart) {
        // Dragging the start edge forwards shrinks the window: start 100, length 400 and delta 50
        // give length 350.
        outLength = std::clamp(length - delta, minimum, maximum);
        // The start comes from the clamped length, which pins the far edge. With a minimum of 380
        // the same drag gives length 380 and start 120, so the end stays at 500 instead of being
        // pushed along.
        outStart = start + length - outLength;
    } else if (movesEnd) {
        outLength = std::clamp(length + delta, minimum, maximum);
    }
}

}  // namespace

VaelWindowResizeBand* VaelWindowResizeBand::install(QWidget* window) {
    // Only direct children are searched, so a band on another window nested deeper is not mistaken
    // for this one's.
    if (auto* band = window->findChild<VaelWindowResizeBand*>(QString(), Qt::FindDirectChildrenOnly)) return band;
    return new VaelWindowResizeBand(window);
}

VaelWindowResizeBand::VaelWindowResizeBand(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
    watchWindowHandle();
}

// An override cursor belongs to the whole application and would outlive the band, so it is popped
// here. The window may already be partly destroyed at this point, so this path must not use
// window_.
VaelWindowResizeBand::~VaelWindowResizeBand() { showCursorFor({}); }

Qt::Edges VaelWindowResizeBand::edgesAt(QSize size, QPoint at) {
    const int w = size.width(), h = size.height();
    if (!QRect(QPoint(0, 0), size).contains(at)) return {};
    const bool nearLeft = at.x() < bandWidth, nearRight = at.x() >= w - bandWidth;
    const bool nearTop = at.y() < bandWidth, nearBottom = at.y() >= h - bandWidth;
    // Being near a corner is not enough: with a band of 6 and corners of 16, the point (10, 10)
    // resizes nothing.
    if (!nearLeft && !nearRight && !nearTop && !nearBottom) return {};
    // Along an edge near a corner, the band takes the corner's other edge too.
    const bool horizontalBand = nearTop || nearBottom, verticalBand = nearLeft || nearRight;
    Qt::Edges edges;
    // In a 400 by 300 window, (10, 3) lies in the top band and within 16 of the left side, so it
    // gets left and top; (100, 3) gets top alone.
    if (nearLeft || (horizontalBand && at.x() < cornerLength)) edges |= Qt::LeftEdge;
    if (nearRight || (horizontalBand && at.x() >= w - cornerLength)) edges |= Qt::RightEdge;
    if (nearTop || (verticalBand && at.y() < cornerLength)) edges |= Qt::TopEdge;
    if (nearBottom || (verticalBand && at.y() >= h - cornerLength)) edges |= Qt::BottomEdge;
    // A window too small for two bands side by side gives each point to its nearer edge.
    if ((edges & Qt::LeftEdge) && (edges & Qt::RightEdge)) edges &= at.x() < w / 2 ? ~Qt::RightEdge : ~Qt::LeftEdge;
    // In a window 10 high, y = 5 falls in both bands; 5 is not below 10 / 2, so the bottom edge
    // wins.
    if ((edges & Qt::TopEdge) && (edges & Qt::BottomEdge)) edges &= at.y() < h / 2 ? ~Qt::BottomEdge : ~Qt::TopEdge;
    return edges;
}

QRect VaelWindowResizeBand::resizedGeometry(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum,
                                            QSize maximum) {
    int x = 0, y = 0, width = 0, height = 0;
    // Raising both limits to at least 1 rules out an empty window. The minimum must not exceed the
    // maximum, as std::clamp requires.
    resizeAxis(start.x(), start.width(), delta.x(), edges & Qt::LeftEdge, edges & Qt::RightEdge,
               std::max(minimum.width(), 1), std::max(maximum.width(), 1), x, width);
    resizeAxis(start.y(), start.height(), delta.y(), edges & Qt::TopEdge, edges & Qt::BottomEdge,
               std::max(minimum.height(), 1), std::max(maximum.height(), 1), y, height);
    return {x, y, width, height};
}

void VaelWindowResizeBand::watchWindowHandle() {
    // The native window may not exist yet when the band is installed, so this runs again on later
    // events and accepts null.
    QWindow* handle = window_->windowHandle();
    if (handle == handle_) return;
    // handle_ clears itself when its window is destroyed, so the filter is removed only from a
    // live one.
    if (handle_) handle_->removeEventFilter(this);
    handle_ = handle;
    // The window's own events pass here before any widget of the window sees them.
    if (handle_) handle_->installEventFilter(this);
}

bool VaelWindowResizeBand::isResizable() const {
    if (!window_->isWindow() || window_->isMaximized() || window_->isFullScreen()) return false;
    // Equal limits in both directions mean a fixed size; a window fixed in one direction alone
    // still counts as resizable.
    return window_->minimumSize() != window_->maximumSize();
}

void VaelWindowResizeBand::showCursorFor(Qt::Edges edges) {
    if (edges == cursorEdges_) return;
    // At most one override is on the application's cursor stack for this band: the first edge
    // pushes, later edges replace it, and leaving the band pops it once.
    const bool pushed = cursorEdges_ != Qt::Edges();
    cursorEdges_ = edges;
    if (edges == Qt::Edges()) {
        if (pushed) QGuiApplication::restoreOverrideCursor();
        return;
    }
    // The window's widgets set their own cursors as the pointer crosses them; only an override
    // stays put over all of them.
    const QCursor cursor(cursorShapeFor(edges));
    if (pushed)
        QGuiApplication::changeOverrideCursor(cursor);
    else
        QGuiApplication::setOverrideCursor(cursor);
}

void VaelWindowResizeBand::endManualResize() { manualEdges_ = {}; }

bool VaelWindowResizeBand::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::WinIdChange:
                watchWindowHandle();
                break;
            case QEvent::Hide:
                // No release may reach a hidden window, so an unfinished resize and its cursor are
                // dropped here.
                endManualResize();
                showCursorFor({});
                break;
            default:
                break;
        }
        // The widget's events are only observed and passed on.
        return QObject::eventFilter(watched, event);
    }
    if (watched != handle_) return QObject::eventFilter(watched, event);

    switch (event->type()) {
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (isResizingByHand()) {
                const QPoint delta = mouse->globalPosition().toPoint() - pressGlobal_;
                // Works from the geometry at the press, not the current one, so steps lost to the
                // size limits do not add up and the edge meets the pointer again on the way back.
                window_->setGeometry(resizedGeometry(startGeometry_, manualEdges_, delta, window_->minimumSize(),
                                                     window_->maximumSize()));
                return true;
            }
            // While a button is held the press belongs to whatever took it.
            if (mouse->buttons() == Qt::NoButton)
                showCursorFor(isResizable() ? edgesAt(handle_->size(), mouse->position().toPoint()) : Qt::Edges());
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !isResizable()) break;
            const Qt::Edges edges = edgesAt(handle_->size(), mouse->position().toPoint());
            // Presses away from the band go on to the widgets below.
            if (edges == Qt::Edges()) break;
            if (event->type() == QEvent::MouseButtonDblClick) return true;  // not a title-bar double click
            if (handle_->startSystemResize(edges)) {
                // The window system owns the pointer (and its cursor) until the release, which it
                // does not report.
                showCursorFor({});
                return true;
            }
            // Reached only when the system declined. Setting the edges switches the move branch
            // above to resizing by hand.
            manualEdges_ = edges;
            pressGlobal_ = mouse->globalPosition().toPoint();
            startGeometry_ = window_->geometry();
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (isResizingByHand() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                endManualResize();
                return true;
            }
            break;
        case QEvent::Leave:
            // During a resize by hand the pointer can outrun a window held at its size limit, so
            // the cursor is kept until the resize ends.
            if (!isResizingByHand()) showCursorFor({});
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vael
