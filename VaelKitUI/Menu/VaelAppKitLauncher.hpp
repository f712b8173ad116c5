#pragma once
// One-call start-up for an application whose entry point only installs a delegate and the main
// menu and runs the event loop.

#include "VaelKitUI/Activation/VaelApplicationDelegate.hpp"
#include "VaelKitUI/Menu/VaelAppMenuController.hpp"

#include <memory>

namespace vael::VaelAppKitLauncher {

// Needs the QApplication to exist. Keeps the delegate and a new menu controller for the rest of
// the process. When another instance of the application already runs for this user, that
// instance is asked to come forward and 0 is returned at once; otherwise later launches reach
// the delegate's reopen answer. The menu bar goes into the first plain main window that is shown
// without one of its own. Returns the event loop's exit code.
int run(const std::string& appName, std::unique_ptr<VaelApplicationDelegate> delegate,
        VaelAppMenuController::LanguageSource language, VaelTitleSource settingsTitle, VaelMenuAction onOpenSettings,
        std::vector<VaelMenuElement> fileMenuItems, std::optional<VaelEditMenuOverrides> editOverrides,
        std::vector<VaelCustomMenu> customMenus, std::string closeWindowKeyEquivalent,
        Qt::KeyboardModifiers closeWindowModifiers);

}  // namespace vael::VaelAppKitLauncher
