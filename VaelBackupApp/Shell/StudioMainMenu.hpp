#pragma once
// The studio's main menu through the kit's menu controller: the application menu (Settings… on
// Control-comma, Quit on Control-Q), File, Edit, Backup and Window, every title asked of the
// view model's language each time a menu opens. Every item shows the studio first.

#include <functional>
#include <memory>

namespace vael {

class BackupStudioViewModel;
class VaelAppMenuController;

std::unique_ptr<VaelAppMenuController> makeStudioMainMenu(BackupStudioViewModel& viewModel,
                                                          std::function<void()> openStudio);

}  // namespace vael
