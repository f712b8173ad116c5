#pragma once
// The main menu of a suite application: an application menu, an optional File menu, a standard
// Edit menu the caller may partly take over, the caller's extra menus and a Window menu, every
// title in English and Turkish following the caller's language source.
//
// Titles, visibility and enabling are never stored: they are asked of the caller's callables
// each time a menu is about to show, and again when an item's shortcut is pressed or the item is
// triggered, because Qt fires a shortcut without asking the menu first. Items without a caller's
// handler carry a standard action (undo, copy, close window, ...) sent to the focused widget,
// its ancestors and then its window, each of which may offer a slot of that action's name.

#include "VaelKitUI/Menu/VaelMenuElement.hpp"

#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;

namespace vael {

class VaelAppMenuController : public QObject {
    Q_OBJECT
public:
    using LanguageSource = std::function<VaelLanguage()>;

    // Builds the whole menu tree. `settingsTitle` absent gives "Settings…"; `onOpenSettings`
    // absent means no Settings item; an empty `fileMenuItems` means no File menu; an empty
    // `closeWindowKeyEquivalent` means Close Window has no shortcut.
    VaelAppMenuController(std::string appName, LanguageSource language, VaelTitleSource settingsTitle,
                          VaelMenuAction onOpenSettings, std::vector<VaelMenuElement> fileMenuItems,
                          std::optional<VaelEditMenuOverrides> editOverrides, std::vector<VaelCustomMenu> customMenus,
                          std::string closeWindowKeyEquivalent, Qt::KeyboardModifiers closeWindowModifiers,
                          QObject* parent = nullptr);
    ~VaelAppMenuController() override;

    // The menu bar, for QMainWindow::setMenuBar (which takes it over); the controller deletes it
    // only while nobody else has.
    QMenuBar* mainMenu() const { return mainMenu_; }
    QMenu* windowsMenu() const { return windowsMenu_; }

    // True when the application has an active window whose focus widget edits or shows
    // selectable text (line edits, text edits, spin boxes).
    static bool isTextInputFocused();

    // Applies an item's title, visibility and enabling now; answers whether it may run.
    bool validateMenuItem(QAction* item);
    // The refresh before a menu shows: titles, visibility, enabling; dynamic submenus rebuilt.
    void menuNeedsUpdate(QMenu* menu);
    // Every menu's and item's title in the current language now, for a language switch: the menu
    // bar's titles are in view before any menu opens.
    void refreshTitles();
    // Runs what a triggered item stands for, after validating it once more.
    void handleMenuAction(QAction* item);

    // How many items the controller drives with a caller's handler (dynamic entries included).
    std::size_t boundItemCount() const { return itemBindings_.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Actions that no caller's handler takes over; the slot of the same name is looked for.
    enum class StandardAction {
        undo,
        redo,
        cut,
        copy,
        paste,
        selectAll,
        hide,
        hideOtherApplications,
        unhideAllApplications,
        terminate,
        performMiniaturize,
        performClose,
        arrangeInFront
    };

private:
    struct ItemBinding {
        VaelTitleSource title;
        VaelMenuPredicate isEnabled;
        VaelMenuPredicate isHidden;
        bool skipWhenEditingText = false;
        VaelMenuAction action;
        // A taken-over editing item: while text is being edited it performs this standard
        // action on the text instead of `action`.
        std::optional<StandardAction> textEditing;
    };
    struct Pair {
        const char* en;
        const char* tr;
    };

    QMenu* newMenu(QWidget* parent);
    QMenu* addTopLevelMenu(VaelTitleSource title);
    VaelTitleSource text(Pair pair) const;
    QAction* addBoundItem(QMenu* menu, ItemBinding binding, const std::string& keyEquivalent,
                          Qt::KeyboardModifiers modifiers);
    QAction* addStandardItem(QMenu* menu, VaelTitleSource title, StandardAction standard,
                             const std::string& keyEquivalent, Qt::KeyboardModifiers modifiers);
    void buildElements(QMenu* menu, const std::vector<VaelMenuElement>& elements);
    void buildApplicationMenu(const VaelTitleSource& settingsTitle, VaelMenuAction onOpenSettings);
    void buildEditMenu(const VaelEditMenuOverrides& overrides);
    void buildWindowMenu(const std::string& closeKey, Qt::KeyboardModifiers closeModifiers);
    void unregisterEntries(QMenu* menu);
    void refreshStandardItem(QAction* item);
    void openFeedbackForm();

    std::string appName_;
    LanguageSource language_;
    QPointer<QMenuBar> mainMenu_;
    QPointer<QMenu> windowsMenu_;

    std::map<const QAction*, ItemBinding> itemBindings_;
    std::map<const QAction*, VaelMenuPredicate> hiddenChecks_;
    std::map<const QAction*, VaelTitleSource> titleUpdaters_;
    std::map<const QMenu*, VaelTitleSource> menuTitleUpdaters_;
    std::map<const QMenu*, std::function<std::vector<VaelMenuElement>()>> dynamicSubmenuBuilders_;
    std::map<const QAction*, StandardAction> standardActions_;
};

}  // namespace vael
