/*
 * Picks out the application's main window and brings it forward, at launch and on a reopen
 * request. Both paths first activate a window if the application has none active, then raise the
 * earliest created plain window; a reopen with none visible posts a notification instead. The
 * launch path goes through the scheduler, while a reopen acts at once. No window is remembered
 * between calls, so each one looks them up afresh from Qt.
 */
#include "VaelKitUI/Activation/VaelAppActivationDelegate.hpp"

#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/NotificationCenter.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "VaelKitUI/Activation/VaelSingleInstance.hpp"

#include <QApplication>
#include <QHash>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vael {
namespace {

// The type must equal Qt::Window exactly: dialogs, tool windows and popups contain that bit too,
// so a bit test would let them through.
bool canBeMainWindow(const QWidget* widget) { return widget->windowType() == Qt::Window; }

// Top-level widgets in the order their windows were created; QApplication::topLevelWidgets()
// has no defined order.
QList<QWidget*> windowsInOrder() {
    // Widgets without a native window handle yet are left out, so a window that was built but
    // never shown is not found through this list.
    QHash<const QWindow*, QWidget*> byWindow;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (const QWindow* window = widget->windowHandle()) byWindow.insert(window, widget);
    QList<QWidget*> ordered;
    for (const QWindow* window : QGuiApplication::topLevelWindows())
        if (QWidget* widget = byWindow.value(window)) ordered.append(widget);
    return ordered;
}

void activateApplication() {
    if (QApplication::activeWindow()) return;
    for (QWidget* widget : windowsInOrder()) {
        if (canBeMainWindow(widget) && widget->isVisible() && !widget->isMinimized()) {
            widget->activateWindow();
            return;
        }
    }
}

}  // namespace

VaelAppActivationDelegate::VaelAppActivationDelegate(Scheduler scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {
    // The default timer takes qApp as its context, so a block still waiting when the application
    // object goes is dropped.
    if (!scheduler_) {
        scheduler_ = [](std::chrono::milliseconds delay, std::function<void()> block) {
            QTimer::singleShot(delay, qApp, std::move(block));
        };
    }
}

std::string VaelAppActivationDelegate::applicationName() {
    const VaelBundle bundle = VaelBundle::main();
    if (auto name = bundle.stringInfo("CFBundleDisplayName")) return *name;
    if (auto name = bundle.stringInfo("CFBundleName")) return *name;
    return platform::executableName();
}

void VaelAppActivationDelegate::applicationDidFinishLaunching() {
    const std::string name = applicationName();
    const VaelAppVersion version = VaelAppVersion::current(VaelBundle::main(), "1.0.0", "100");
    VaelAppLogger::shared(name)->log(
        VaelLogLevel::info, "lifecycle",
        name + " " + version.detailedDisplay() + " launched (" + QSysInfo::prettyProductName().toStdString() + ")");
    scheduler_(kLaunchRaiseDelay, [] {
        activateApplication();
        bringStudioWindowToFront();
    });
}

bool VaelAppActivationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    activateApplication();
    if (hasVisibleWindows) {
        bringStudioWindowToFront();
    } else {
        NotificationCenter::defaultCenter().post(vaelReopenStudioWindow);
    }
    return true;
}

void VaelAppActivationDelegate::handleReopenRequests(VaelSingleInstance& instance) {
    // Visibility is read when the request arrives, not when this connection is made.
    connect(&instance, &VaelSingleInstance::reopenRequested, this,
            [this] { applicationShouldHandleReopen(hasVisibleWindows()); });
}

// Qt reports a minimised window as visible, so it leads a reopen to bringStudioWindowToFront(),
// which restores it, rather than to the notification.
bool VaelAppActivationDelegate::hasVisibleWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (canBeMainWindow(widget) && widget->isVisible()) return true;
    return false;
}

void VaelAppActivationDelegate::bringStudioWindowToFront() {
    for (QWidget* widget : windowsInOrder()) {
        if (!canBeMainWindow(widget)) continue;
        // Clears only the minimised bit, so a window that was maximised before comes back
        // maximised.
        if (widget->isMinimized()) widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        widget->show();
        widget->raise();
        widget->activateWindow();
        return;
    }
}

}  // namespace vael
