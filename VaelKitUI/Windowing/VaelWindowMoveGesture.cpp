#include "VaelKitUI/Windowing/VaelWindowMoveGesture.hpp"

#include <QWindow>

namespace vael {

void VaelWindowMoveGesture::press(QWidget* window, QPoint globalPos) {
    window_ = window;
    pressGlobal_ = globalPos;
    windowStart_ = window ? window->pos() : QPoint();
    started_ = false;
    manual_ = false;
}

bool VaelWindowMoveGesture::move(QPoint globalPos) {
    if (!window_) return false;
    if (!started_) {
        started_ = true;
        QWindow* handle = window_->windowHandle();
        if (handle && handle->startSystemMove()) {
            // The window system now owns the pointer and will not report the release to us.
            window_.clear();
            return true;
        }
        manual_ = true;
    }
    window_->move(windowStart_ + (globalPos - pressGlobal_));
    return true;
}

void VaelWindowMoveGesture::release() {
    window_.clear();
    started_ = false;
    manual_ = false;
}

}  // namespace vael
