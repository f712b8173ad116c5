#pragma once
// Two hand-made drag mechanisms:
// - VaelDraggableFloatingPanel, a frameless panel the user moves by dragging anywhere on its
//   background. Presses on controls that track the mouse themselves stay with those controls.
//   The panel moves itself and reports the start, each step, the end and the cancellation.
// - VaelTearOffDragRegion, an area from which the user drags out of the host window to tear
//   content off; it reports leaving and re-entering the host window and where the button was
//   released outside it.
// Both pop every cursor they push exactly once, also when hidden or destroyed in mid-drag.

#include "VaelKitUI/Panels/VaelPanelDragTracker.hpp"

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>

namespace vael {

// A widget that adopts this tracks drags itself: a press inside it never starts a panel drag.
class VaelCustomDragTrackingView {
public:
    virtual ~VaelCustomDragTrackingView() = default;
};

class VaelDraggableFloatingPanel : public QWidget, private VaelPanelDragTracker::Host {
    Q_OBJECT
public:
    explicit VaelDraggableFloatingPanel(const QRect& contentRect = QRect());
    ~VaelDraggableFloatingPanel() override;

    std::function<void()> onEscapePressed;        // after any drag was cancelled
    std::function<void(QRectF)> onDragBegan;      // frame after the first move
    std::function<void(QRectF)> onDragMoved;
    std::function<void(QPointF)> onDragEnded;     // frame origin (top-left) at the release
    std::function<void()> onDragCancelled;
    // The only source of drag offsets; the event positions the window system reports are not used.
    std::function<QPointF()> screenMouseLocationProvider;

    // The window system never moves this panel by its background; the panel does that itself.
    bool isMovableByWindowBackground() const { return false; }
    void setMovableByWindowBackground(bool) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointF screenMouseLocation() override;
    QRectF frame() override;
    void setFrameOrigin(QPointF origin) override;
    void pushClosedHandCursor() override;
    void popCursor() override;
    void deliverFarAwayRelease() override;

    bool isInteractiveControlThatTracksDrag(QWidget* view) const;

    VaelPanelDragTracker tracker_{*this};
    QMouseEvent* currentRelease_ = nullptr;
    bool deliveringSynthetic_ = false;
};

enum class VaelHapticPattern { alignment, levelChange };

class VaelTearOffDragRegion : public QWidget, public VaelCustomDragTrackingView {
    Q_OBJECT
public:
    VaelTearOffDragRegion(std::function<void(bool)> onTearOffStateChanged,
                          std::function<void(QPoint)> onTearOffDropped, QWidget* parent = nullptr);
    ~VaelTearOffDragRegion() override;

    std::function<void(bool)> onTearOffStateChanged;  // true: the pointer left the host window
    std::function<void(QPoint)> onTearOffDropped;     // screen point of a release outside
    // Defaults: the cursor position, and no haptics (desktop pointers here have no actuator).
    std::function<QPoint()> screenMouseLocationProvider;
    std::function<void(VaelHapticPattern)> performHaptic;

    static constexpr double threshold = 8;
    static constexpr int hostSlack = 4;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void cleanup();
    void forgetDrag();

    bool isTracking_ = false;
    bool isOutsideHost_ = false;
    QPoint startScreenPoint_;
    bool pushedCursor_ = false;
};

}  // namespace vael
