/*
 * Builds the studio window on demand, shows it, and watches its events to save its frame and
 * reapply the taskbar hint. The close and taskbar settings are kept in members, so they can be set
 * before there is a window and take effect once it is built or shown. Moves and resizes go through
 * a timer to saveFrame(), while hiding and destruction save directly.
 */
#include "VaelBackupApp/Shell/StudioWindowController.hpp"

#include "PlatformX11/X11WindowState.hpp"
#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace vael {

StudioWindowController::StudioWindowController(BackupStudioViewModel& viewModel, platform::UserDefaults defaults,
                                               QObject* parent)
    : QObject(parent), viewModel_(viewModel), defaults_(std::move(defaults)) {
    frameSave_.setSingleShot(true);
    frameSave_.setInterval(frameSaveDelayMs);
    connect(&frameSave_, &QTimer::timeout, this, [this] { saveFrame(); });
}

StudioWindowController::~StudioWindowController() {
    if (window_) {
        saveFrame();
        // frameSave_ is declared after window_ and so is destroyed first; a Hide event from the
        // dying window must not reach the filter and touch the timer.
        window_->removeEventFilter(this);
    }
}

MainStudioWindow& StudioWindowController::ensureWindow() {
    if (window_) return *window_;
    window_ = std::make_unique<MainStudioWindow>(viewModel_);
    window_->setHidesOnClose(hidesOnClose_);
    restoreFrame();
    // Installed after the frame is restored, so placing the window does not pass through the
    // filter.
    window_->installEventFilter(this);
    if (onWindowBuilt) onWindowBuilt(*window_);
    return *window_;
}

void StudioWindowController::show() {
    MainStudioWindow& window = ensureWindow();
    // Clears only the minimised bit, so a window that was maximised before it was minimised comes
    // back maximised.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void StudioWindowController::setHidesOnClose(bool hides) {
    hidesOnClose_ = hides;
    if (window_) window_->setHidesOnClose(hides);
}

void StudioWindowController::setSkipsTaskbar(bool skips) {
    skipsTaskbar_ = skips;
    applyTaskbarHint();
}

void StudioWindowController::applyTaskbarHint() {
    // Without a native window there is nothing to set the hint on; skipsTaskbar_ keeps the wish
    // until the next Show event.
    if (!window_ || !window_->windowHandle()) return;
    // Only the xcb platform's windows are X windows (the offscreen platform may hold a connection too).
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != "xcb" || !x11) return;
    platform::x11SetSkipsTaskbar(x11->connection(), std::uint32_t(window_->winId()), skipsTaskbar_);
}

bool StudioWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_.get()) return false;
    switch (event->type()) {
        case QEvent::Show:
            // Sent before the window is mapped; the window manager forgets the hint of a hidden window.
            window_->winId();
            // The winId() call has created the native window if there was none, so the hint finds
            // a handle even on the first show.
            applyTaskbarHint();
            break;
        case QEvent::Close:
            if (hidesOnClose_ && viewModel_.liveProgress().isActive())
                viewModel_.showToast(studioKeepsRunningInTrayText(viewModel_.language()), false);
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Each event restarts the timer: a move at 0 ms and a resize at 300 ms give one write,
            // at about 700 ms.
            if (window_->isVisible()) frameSave_.start();
            break;
        case QEvent::Hide:
            frameSave_.stop();
            saveFrame();
            break;
        default: break;
    }
    return false;
}

void StudioWindowController::saveFrame() {
    if (!window_) return;
    // saveGeometry() returns binary data, so it is stored as Base64 text.
    defaults_.setString(frameAutosaveName, window_->saveGeometry().toBase64().toStdString());
}

void StudioWindowController::restoreFrame() {
    if (const auto saved = defaults_.string(frameAutosaveName)) {
        // A saved value Qt cannot use makes restoreGeometry() return false, and the window is
        // centred as on a first run.
        if (window_->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)))) return;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window_->size());
        // With an available area of 1920 by 1040 at the origin and a 1200 by 800 window, the top
        // left corner lands at (360, 120).
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

}  // namespace vael
