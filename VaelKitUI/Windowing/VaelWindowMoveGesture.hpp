#pragma once
// Moves a top-level window with the pointer after a press on one of its empty parts. The window
// system's own move is asked for first (it snaps, crosses screens and works under Wayland); where
// the platform has none, the window follows the pointer by hand until the release.
//
// The move starts at the first pointer movement after the press, not at the press itself, so a
// double click that never moves never hands the pointer to the window system.

#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace vael {

class VaelWindowMoveGesture {
public:
    void press(QWidget* window, QPoint globalPos);
    // True while the gesture owns the pointer (system move started or manual move running).
    bool move(QPoint globalPos);
    void release();
    bool isPressed() const { return !window_.isNull(); }
    bool isMovingByHand() const { return manual_; }

private:
    QPointer<QWidget> window_;
    QPoint pressGlobal_;
    QPoint windowStart_;
    bool started_ = false;
    bool manual_ = false;
};

}  // namespace vael
