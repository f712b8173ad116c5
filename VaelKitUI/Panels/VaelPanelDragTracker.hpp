#pragma once
// The drag state machine of a panel that moves itself when its background is dragged. It knows
// nothing of widgets: the panel feeds it the left-button events and it acts through `Host`, so
// the machine can be driven with synthetic events.
//
// States: idle; armed (a press on the background, pointer still within the threshold); dragging
// (the panel follows the pointer). The closed-hand cursor is pushed at most once per drag and
// popped exactly once: at the release, at a reset or at the next press.

#include <QPointF>
#include <QRectF>

#include <functional>

namespace vael {

class VaelPanelDragTracker {
public:
    class Host {
    public:
        virtual ~Host() = default;
        virtual QPointF screenMouseLocation() = 0;
        virtual QRectF frame() = 0;  // screen coordinates, top-left origin
        virtual void setFrameOrigin(QPointF origin) = 0;
        virtual void pushClosedHandCursor() = 0;
        virtual void popCursor() = 0;
        // Hands the control that took the press a release far outside itself, so it ends its
        // tracking without acting as if clicked.
        virtual void deliverFarAwayRelease() = 0;
    };

    // What to do with the received event.
    enum class Delivery { deliver, swallow };

    static constexpr double threshold = 4;

    explicit VaelPanelDragTracker(Host& host) : host_(host) {}

    std::function<void(QRectF)> onDragBegan;    // frame after the first move
    std::function<void(QRectF)> onDragMoved;
    std::function<void(QPointF)> onDragEnded;   // frame origin at the release
    std::function<void()> onDragCancelled;      // a started drag ended without a release

    Delivery leftMouseDown(bool onControlThatTracksDrag);
    Delivery leftMouseDragged();
    Delivery leftMouseUp();
    // Ends any drag from outside (Escape, focus lost, hidden, destroyed).
    void resetDragState(bool notifyCancelled);

    bool isArmed() const { return trackingPotentialDrag_; }
    bool isDragging() const { return didStartDragging_; }

private:
    void clearAndPopCursor();

    Host& host_;
    bool trackingPotentialDrag_ = false;
    bool didStartDragging_ = false;
    bool pushedClosedHandCursor_ = false;
    QPointF dragStartScreenPoint_;
    QPointF dragStartWindowOrigin_;
};

}  // namespace vael
