/*
 * Turns the left button's press, moves and release into a panel drag. A press records the pointer
 * and the panel's origin, and later positions are computed from that pair, so rounding does not
 * build up from step to step. The returned Delivery tells the caller whether the event should
 * still reach the control under the pointer.
 */
#include "VaelKitUI/Panels/VaelPanelDragTracker.hpp"

#include <cmath>

namespace vael {

void VaelPanelDragTracker::clearAndPopCursor() {
    trackingPotentialDrag_ = false;
    didStartDragging_ = false;
    // Cleared before the host is called, so a reset re-entered from popCursor() cannot pop twice.
    if (pushedClosedHandCursor_) {
        pushedClosedHandCursor_ = false;
        host_.popCursor();
    }
}

VaelPanelDragTracker::Delivery VaelPanelDragTracker::leftMouseDown(bool onControlThatTracksDrag) {
    // A press in the middle of a drag (a second button, a lost release) silently drops it.
    clearAndPopCursor();
    if (onControlThatTracksDrag) return Delivery::deliver;
    trackingPotentialDrag_ = true;
    dragStartScreenPoint_ = host_.screenMouseLocation();
    dragStartWindowOrigin_ = host_.frame().topLeft();
    return Delivery::deliver;
}

VaelPanelDragTracker::Delivery VaelPanelDragTracker::leftMouseDragged() {
    if (!trackingPotentialDrag_) return Delivery::deliver;
    // Offsets count from the press, so the panel jumps to follow the pointer's full movement
    // once the threshold is crossed.
    const QPointF d = host_.screenMouseLocation() - dragStartScreenPoint_;
    if (didStartDragging_) {
        host_.setFrameOrigin(dragStartWindowOrigin_ + d);
        if (onDragMoved) onDragMoved(host_.frame());
        return Delivery::swallow;
    }
    // With a threshold of 4, a move of (3, 2), about 3.6, is still delivered, while (3, 3), about
    // 4.2, starts the drag.
    if (std::hypot(d.x(), d.y()) < threshold) return Delivery::deliver;
    didStartDragging_ = true;
    if (!pushedClosedHandCursor_) {
        host_.pushClosedHandCursor();
        pushedClosedHandCursor_ = true;
    }
    host_.setFrameOrigin(dragStartWindowOrigin_ + d);
    if (onDragBegan) onDragBegan(host_.frame());
    if (onDragMoved) onDragMoved(host_.frame());
    return Delivery::swallow;
}

VaelPanelDragTracker::Delivery VaelPanelDragTracker::leftMouseUp() {
    if (!didStartDragging_) {
        trackingPotentialDrag_ = false;
        return Delivery::deliver;
    }
    // The frame is read and the state cleared before the host is called; if its far-away release
    // comes back through here, it finds no drag and is delivered.
    const QRectF frameAtRelease = host_.frame();
    clearAndPopCursor();
    host_.deliverFarAwayRelease();
    if (onDragEnded) onDragEnded(frameAtRelease.topLeft());
    return Delivery::swallow;
}

void VaelPanelDragTracker::resetDragState(bool notifyCancelled) {
    // Saved first because clearing resets it; a press that never became a drag is dropped without
    // a callback.
    const bool wasDragging = didStartDragging_;
    clearAndPopCursor();
    if (notifyCancelled && wasDragging && onDragCancelled) onDragCancelled();
}

}  // namespace vael
