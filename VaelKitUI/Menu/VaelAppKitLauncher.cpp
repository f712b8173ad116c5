/*
 * Starts the application: claims the single-instance role, builds the menu controller, arranges
 * for its menu bar to reach a window, and runs the event loop. The instance check comes first, so
 * a second launch leaves before any menu exists. Afterwards two paths lead to the delegate: a zero
 * timer for the end of launching and a signal for reopen requests. An event filter on the
 * application watches for the window that will take the bar.
 */
#include "VaelKitUI/Menu/VaelAppKitLauncher.hpp"

#include "VaelKitUI/Activation/VaelAppActivationDelegate.hpp"
#include "VaelKitUI/Activation/VaelSingleInstance.hpp"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

namespace vael::VaelAppKitLauncher {
namespace {

// The lambdas and the event filter set up by run() refer to these objects without owning them, so
// they have to stay alive while the event loop runs.
std::unique_ptr<VaelApplicationDelegate> strongDelegate;
std::unique_ptr<VaelAppMenuController> strongMenuController;
std::unique_ptr<VaelSingleInstance> runningInstance;

// This platform has no menu bar of the application as a whole: the bar lives in a window. It
// goes into the first plain main window shown without a bar of its own.
class MainMenuInstaller : public QObject {
public:
    explicit MainMenuInstaller(VaelAppMenuController* controller) : QObject(qApp), controller_(controller) {}

protected:
    // Returns false on every path: it only observes, and the window still gets its show event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* window = qobject_cast<QMainWindow*>(watched);
        QMenuBar* bar = controller_ ? controller_->mainMenu() : nullptr;
        // A bar with a parent has already been put into a window, so later windows are left alone.
        // The window type test leaves out main windows shown as dialogs or tool windows.
        if (!window || !window->isWindow() || window->windowType() != Qt::Window || !bar || bar->parent()) return false;
        // menuWidget() only looks, whereas menuBar() would create an empty bar. setMenuBar gives
        // the window ownership of the bar.
        if (!window->menuWidget()) window->setMenuBar(bar);
        return false;
    }

private:
    QPointer<VaelAppMenuController> controller_;
};

}  // namespace

int run(const std::string& appName, std::unique_ptr<VaelApplicationDelegate> delegate,
        VaelAppMenuController::LanguageSource language, VaelTitleSource settingsTitle, VaelMenuAction onOpenSettings,
        std::vector<VaelMenuElement> fileMenuItems, std::optional<VaelEditMenuOverrides> editOverrides,
        std::vector<VaelCustomMenu> customMenus, std::string closeWindowKeyEquivalent,
        Qt::KeyboardModifiers closeWindowModifiers) {
    if (!qApp) qFatal("VaelAppKitLauncher::run needs a QApplication");

    runningInstance = std::make_unique<VaelSingleInstance>(appName);
    // On this return the delegate is destroyed unused, since it was passed by value.
    if (runningInstance->start() == VaelSingleInstance::Role::secondary) return 0;

    strongDelegate = std::move(delegate);
    strongMenuController = std::make_unique<VaelAppMenuController>(
        appName, std::move(language), std::move(settingsTitle), std::move(onOpenSettings), std::move(fileMenuItems),
        std::move(editOverrides), std::move(customMenus), std::move(closeWindowKeyEquivalent), closeWindowModifiers);
    // A later run replaces everything an earlier one kept.
    static QPointer<MainMenuInstaller> installer;
    // Deleting the old filter also takes it off the application; on the first run the pointer is
    // null and the delete does nothing.
    delete installer.data();
    installer = new MainMenuInstaller(strongMenuController.get());
    qApp->installEventFilter(installer);

    VaelApplicationDelegate* appDelegate = strongDelegate.get();
    if (appDelegate) {
        QObject::connect(runningInstance.get(), &VaelSingleInstance::reopenRequested, qApp, [appDelegate] {
            appDelegate->applicationShouldHandleReopen(VaelAppActivationDelegate::hasVisibleWindows());
        });
        // A zero timer fires only once the event loop runs, so the delegate is called from inside
        // exec() below and not before it.
        QTimer::singleShot(0, qApp, [appDelegate] { appDelegate->applicationDidFinishLaunching(); });
    }
    return QApplication::exec();
}

}  // namespace vael::VaelAppKitLauncher
