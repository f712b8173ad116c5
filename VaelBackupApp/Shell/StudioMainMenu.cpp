/*
 * Builds the studio's menu controller from rows of English and Turkish titles, shortcuts and
 * actions. Each row with an action becomes an item whose title is a callback reading the view
 * model's language when asked, and whose handler runs openStudio before the action. The finished
 * File and Backup lists move into the controller along with the settings handler, and an observer
 * on the view model has the titles refreshed when the language changes. The callbacks keep a plain
 * pointer to the view model, so it must outlive the returned controller.
 */
#include "VaelBackupApp/Shell/StudioMainMenu.hpp"

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Menu/VaelAppMenuController.hpp"

namespace vael {

namespace {

// One row of a menu. A row without an action stands for a divider, and its other fields are then
// ignored.
struct MenuItem {
    const char* en;
    const char* tr;
    const char* key;
    Qt::KeyboardModifiers modifiers;
    std::function<void(BackupStudioViewModel&)> action;
};

// Holds the language observation for as long as the menu controller it belongs to.
struct LanguageFollower : QObject {
    using QObject::QObject;
    StudioObservation observation;
};

}  // namespace

std::unique_ptr<VaelAppMenuController> makeStudioMainMenu(BackupStudioViewModel& viewModel,
                                                          std::function<void()> openStudio) {
    BackupStudioViewModel* vm = &viewModel;
    // Returns a callback, not finished text, so the language is read at each call. It keeps only
    // the two pointers, so both texts must outlive the menu, as the string literals below do.
    const auto title = [vm](const char* en, const char* tr) {
        return [vm, en, tr] { return vaelText(en, tr, std::nullopt, vm->language()); };
    };
    const auto elements = [&](const std::vector<MenuItem>& items) {
        std::vector<VaelMenuElement> built;
        for (const MenuItem& item : items) {
            if (!item.action) {
                built.push_back(VaelMenuElement::divider());
                continue;
            }
            // The action is copied into the handler because the list of rows is a temporary, gone
            // once elements() has returned.
            built.push_back(VaelMenuElement::item(title(item.en, item.tr), item.key, item.modifiers, {}, {}, false,
                                                  [vm, openStudio, action = item.action] {
                                                      // openStudio may be empty, and calling an empty
                                                      // std::function throws.
                                                      if (openStudio) openStudio();
                                                      action(*vm);
                                                  }));
        }
        return built;
    };
    const Qt::KeyboardModifiers command = kCommandModifier;
    const Qt::KeyboardModifiers commandShift = kCommandModifier | Qt::ShiftModifier;
    // Wraps a tab in an action: the row with key 3 gets a function that calls
    // setActiveTab(BackupStudioTab::timeTravel).
    const auto tab = [](BackupStudioTab tab) { return [tab](BackupStudioViewModel& m) { m.setActiveTab(tab); }; };

    std::vector<VaelMenuElement> file = elements({
        {"New Backup Plan…", "Yeni Yedekleme Planı…", "n", command,
         [](BackupStudioViewModel& m) { m.beginCreatingNewPlan(std::nullopt, std::nullopt); }},
        {"Open Existing Vault (Disaster Recovery)…", "Mevcut Kasayı Aç (Felaket Kurtarma)…", "o", command,
         [](BackupStudioViewModel& m) { m.setPresentingAdoptVault(true); }},
        {"Import Plans (.json)…", "Planları İçe Aktar (.json)…", "", command,
         [](BackupStudioViewModel& m) { m.importPlansFromJSON(); }},
        {"Export Plans (.json)…", "Planları Dışa Aktar (.json)…", "", command,
         [](BackupStudioViewModel& m) { m.exportPlansToJSON(); }},
        {"Run All Enabled Plans", "Tüm Aktif Planları Yedekle", "b", commandShift,
         [](BackupStudioViewModel& m) { m.runAllEnabledPlans(); }},
        {"", "", "", {}, {}},
        {"Create Instant Demo Encrypted Vault", "Anlık Demo Şifreli Kasa Oluştur", "d", commandShift,
         [](BackupStudioViewModel& m) { m.createDemoVault(); }},
    });
    std::vector<VaelMenuElement> backup = elements({
        {"Refresh Drives & Snapshots", "Diskleri & Anlık Görüntüleri Yenile", "r", command,
         [](BackupStudioViewModel& m) { m.refreshDrivesAndSnapshots(); }},
        {"", "", "", {}, {}},
        {"Overview & Health", "Genel Bakış & Sağlık", "1", command, tab(BackupStudioTab::dashboard)},
        {"Backup Plans", "Yedekleme Planları", "2", command, tab(BackupStudioTab::plans)},
        {"Time-Travel Restore", "Zaman Yolculuğu & Geri Yükleme", "3", command, tab(BackupStudioTab::timeTravel)},
        {"Verify & Prune", "Bütünlük & Temizlik", "4", command, tab(BackupStudioTab::verifyAndPrune)},
        {"External Drives & SMART", "Harici Diskler & SMART", "5", command, tab(BackupStudioTab::drives)},
    });
    auto controller = std::make_unique<VaelAppMenuController>(
        "VaelBackup", [vm] { return vm->language(); }, VaelTitleSource{},
        [vm, openStudio] {
            if (openStudio) openStudio();
            vm->setActiveTab(BackupStudioTab::settings);
        },
        std::move(file), std::nullopt,
        std::vector<VaelCustomMenu>{VaelCustomMenu(title("Backup", "Yedekleme"), std::move(backup))}, "w", command);
    // The menu bar's titles follow a change of language at once, not when each menu next opens.
    auto* follower = new LanguageFollower(controller.get());
    // The observer may run for changes other than the language, so `shown` keeps the last one
    // seen: a switch from English to Turkish refreshes once, and later calls with Turkish still
    // set return early. The follower is the controller's child, so the observation goes when the
    // controller does.
    follower->observation = vm->observe([vm, menu = controller.get(), shown = vm->language()]() mutable {
        if (vm->language() == shown) return;
        shown = vm->language();
        menu->refreshTitles();
    });
    return controller;
}

}  // namespace vael
