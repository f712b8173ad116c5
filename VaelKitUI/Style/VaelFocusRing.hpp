#pragma once
// A ring drawn just outside a focusable widget's shape while the widget holds the keyboard focus,
// so that a user moving through a window with Tab sees where the focus is. Only focus that came
// from the keyboard (Tab, Backtab, a shortcut) shows it; a click that gives the focus does not.
// A window that loses and regains activation shows the ring again as it was.
//
// The ring is a separate, click-through widget stacked over the target in the nearest ancestor
// that has room for it, so it may extend past the target's own bounds; it follows the target and
// the ancestors in between while it shows. It is drawn in the target's highlight colour (the
// product palette's accent under the kit's application look).

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace vael {

class VaelFocusRing : public QObject {
    Q_OBJECT
public:
    // Room between the shape and the ring, and the ring's width, in points.
    static constexpr qreal gap = 1;
    static constexpr qreal width = 2.5;

    // Installs a ring on `target` (owned by it). `cornerRadius` gives the target's current corner
    // radius (kVaelCapsuleRadius for a capsule); it is asked each time the ring is drawn.
    static VaelFocusRing* install(QWidget* target, std::function<qreal()> cornerRadius);
    ~VaelFocusRing() override;

    // The ring's widget while it shows, else null.
    QWidget* ringWidget() const;
    bool isShown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VaelFocusRing(QWidget* target, std::function<qreal()> cornerRadius);
    void refresh();
    void place();
    void dropRing();
    void unwatchAncestors();

    class Ring;
    QWidget* target_;
    std::function<qreal()> cornerRadius_;
    QPointer<Ring> ring_;
    std::vector<QPointer<QWidget>> watched_;  // the target's ancestors below the ring's parent
    bool fromKeyboard_ = false;
};

}  // namespace vael
