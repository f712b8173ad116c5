/*
 * Builds the menu bar and keeps titles, visibility and enabled state current by asking the
 * callers' callables again. Each action is a key in side maps: bound items have an ItemBinding,
 * standard items a title and a StandardAction, and dynamic submenus a builder. State is refreshed
 * at three moments: before a menu opens, when a key matching a shortcut is pressed, and when an
 * item is triggered. Editing commands go to the focused text widget or to the caller's handler,
 * depending on where the focus is.
 */
#include "VaelKitUI/Menu/VaelAppMenuController.hpp"

#include "VaelKit/Feedback/VaelFeedbackService.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThread>

namespace vael {
namespace {

using Standard = VaelAppMenuController::StandardAction;

// Menus, widgets and the callers' callables belong to the GUI thread.
void requireGuiThread(const char* operation) {
    // Compares with the thread the application object lives in. qFatal ends the process, so a
    // wrong call does not get as far as touching a widget.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        qFatal("VaelAppMenuController::%s called off the GUI thread", operation);
}

// Qt reads "&" in a menu text as a mnemonic marker ("Send Feedback & Ideas…" would lose it).
QString menuText(const std::string& title) {
    // A doubled ampersand is shown as a single one, so "A & B" is passed to Qt as "A && B".
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QKeySequence shortcutFor(const std::string& keyEquivalent, Qt::KeyboardModifiers modifiers) {
    if (keyEquivalent.empty()) return {};
    const QKeySequence parsed(QString::fromStdString(keyEquivalent));
    if (parsed.isEmpty()) return {};
    // Only the key of the first chord is taken from the text; the modifiers come from the argument
    // alone. "Shift+Z" with Qt::ControlModifier therefore gives Ctrl+Z, without Shift.
    return QKeySequence(QKeyCombination(modifiers, parsed[0].key()));
}

template <typename Visit>
void forEachAction(QMenuBar* bar, Visit&& visit) {
    if (!bar) return;
    // A std::function, because a lambda held in `auto` could not call itself here.
    std::function<void(QWidget*)> walk = [&](QWidget* menu) {
        for (QAction* action : menu->actions()) {
            // An entry that opens a submenu is walked into but not visited itself, so visitors see
            // only the leaves, separators included.
            if (QMenu* submenu = action->menu()) {
                walk(submenu);
            } else {
                visit(action);
            }
        }
    };
    walk(bar);
}

// Decides the route in sendStandardAction: these six go to the focused widget, the rest to the
// windows or the application.
bool isEditingAction(Standard action) {
    switch (action) {
        case Standard::undo:
        case Standard::redo:
        case Standard::cut:
        case Standard::copy:
        case Standard::paste:
        case Standard::selectAll: return true;
        default: return false;
    }
}

// Written the way the meta-object stores signatures, since editingResponder looks them up by exact
// text.
const char* slotSignature(Standard action) {
    switch (action) {
        case Standard::undo: return "undo()";
        case Standard::redo: return "redo()";
        case Standard::cut: return "cut()";
        case Standard::copy: return "copy()";
        case Standard::paste: return "paste()";
        case Standard::selectAll: return "selectAll()";
        default: return nullptr;
    }
}

// The editing chain: the focus widget and then its ancestors up to its window; the first that
// offers a slot named after the action takes it.
QWidget* editingResponder(Standard action) {
    const char* signature = slotSignature(action);
    if (!signature) return nullptr;
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (widget->metaObject()->indexOfMethod(signature) >= 0) return widget;
        // A dialog's parentWidget is the window that owns it, so without this stop an editing
        // command could land in the window behind the dialog.
        if (widget->isWindow()) break;
    }
    return nullptr;
}

// What the standard text widgets can do right now, the way a text field greys its own menu.
bool responderCanPerform(QWidget* responder, Standard action) {
    if (auto* line = qobject_cast<QLineEdit*>(responder)) {
        // Copying out of a field that masks its text is refused, as its selection is not readable
        // on screen either. Undo, redo and paste are unaffected by this.
        const bool selectionVisible = line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
        switch (action) {
            case Standard::undo: return line->isUndoAvailable();
            case Standard::redo: return line->isRedoAvailable();
            case Standard::cut: return selectionVisible && !line->isReadOnly();
            case Standard::copy: return selectionVisible;
            case Standard::paste: return !line->isReadOnly();
            // Of the editing actions only selectAll gets here, and it stays available even in an
            // empty field.
            default: return true;
        }
    }
    // QTextEdit and QPlainTextEdit share no text-editing base class, but both expose a
    // QTextDocument and a cursor, so one set of rules serves the two.
    auto textRules = [action](QTextDocument* document, bool hasSelection, bool readOnly) {
        switch (action) {
            case Standard::undo: return document->isUndoAvailable() && !readOnly;
            case Standard::redo: return document->isRedoAvailable() && !readOnly;
            case Standard::cut: return hasSelection && !readOnly;
            case Standard::copy: return hasSelection;
            case Standard::paste: return !readOnly;
            default: return true;
        }
    };
    if (auto* edit = qobject_cast<QTextEdit*>(responder))
        return textRules(edit->document(), edit->textCursor().hasSelection(), edit->isReadOnly());
    if (auto* edit = qobject_cast<QPlainTextEdit*>(responder))
        return textRules(edit->document(), edit->textCursor().hasSelection(), edit->isReadOnly());
    // For any other widget that has the slot there is no state to ask about, so the item stays
    // enabled.
    return true;
}

// Windows a user thinks of as the application's (not menus, tool tips or tool panels).
QList<QWidget*> applicationWindows() {
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog))
            windows.append(widget);
    return windows;
}

// The window and application ends of the chain. `perform` false only asks whether it can.
bool performWindowAction(Standard action, bool perform) {
    // Each case answers from the same condition it acts on, so an item that is enabled by the dry
    // run also does something when it is chosen.
    QWidget* active = QApplication::activeWindow();
    switch (action) {
        case Standard::performMiniaturize:
            if (active && perform) active->showMinimized();
            return active != nullptr;
        case Standard::performClose:
            if (active && perform) active->close();
            return active != nullptr;
        case Standard::arrangeInFront: {
            const auto windows = applicationWindows();
            if (perform)
                for (QWidget* window : windows) window->raise();
            return !windows.isEmpty();
        }
        case Standard::hide: {
            const auto windows = applicationWindows();
            // Minimizing instead of hiding keeps the windows in applicationWindows(), where the
            // show-all action looks for them.
            if (perform)
                for (QWidget* window : windows) window->showMinimized();
            return !windows.isEmpty();
        }
        case Standard::unhideAllApplications:
            if (perform)
                for (QWidget* window : applicationWindows())
                    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            return true;
        case Standard::terminate:
            if (perform) QCoreApplication::quit();
            return true;
        // Falls through to false, so refreshStandardItem greys this item.
        case Standard::hideOtherApplications:  // other programs' windows are not ours to hide here
        default: return false;
    }
}

// Sends a standard action down the chain; false when nothing took it.
bool sendStandardAction(Standard action, bool perform) {
    if (!isEditingAction(action)) return performWindowAction(action, perform);
    QWidget* responder = editingResponder(action);
    if (!responder) return false;
    if (!perform) return responderCanPerform(responder, action);
    // invokeMethod wants the bare name, so the two parentheses are cut off: "copy()" becomes
    // "copy".
    QMetaObject::invokeMethod(responder, QByteArray(slotSignature(action)).chopped(2).constData());
    return true;
}

}  // namespace

VaelAppMenuController::VaelAppMenuController(std::string appName, LanguageSource language,
                                             VaelTitleSource settingsTitle, VaelMenuAction onOpenSettings,
                                             std::vector<VaelMenuElement> fileMenuItems,
                                             std::optional<VaelEditMenuOverrides> editOverrides,
                                             std::vector<VaelCustomMenu> customMenus,
                                             std::string closeWindowKeyEquivalent,
                                             Qt::KeyboardModifiers closeWindowModifiers, QObject* parent)
    : QObject(parent), appName_(std::move(appName)), language_(std::move(language)) {
    // From here on language_ can be called without a check, which the titles built below depend
    // on.
    if (!language_) language_ = [] { return currentLanguage(); };
    // Without a parent the bar belongs to this controller until a window takes it; the destructor
    // tells the two cases apart by the parent.
    mainMenu_ = new QMenuBar(nullptr);
    // Created early but added to the bar only in buildWindowMenu, so it ends up last.
    windowsMenu_ = newMenu(mainMenu_);
    windowsMenu_->setTitle(menuText(text({"Window", "Pencere"})()));

    // The order of these calls is the order on the bar: application, File if it has items, Edit,
    // the custom menus, Window.
    buildApplicationMenu(settingsTitle, std::move(onOpenSettings));
    if (!fileMenuItems.empty()) buildElements(addTopLevelMenu(text({"File", "Dosya"})), fileMenuItems);
    buildEditMenu(editOverrides.value_or(VaelEditMenuOverrides{}));
    for (const VaelCustomMenu& custom : customMenus) buildElements(addTopLevelMenu(custom.title()), custom.elements());
    buildWindowMenu(closeWindowKeyEquivalent, closeWindowModifiers);

    // Installed on the application and not on one widget, because the key event to catch goes to
    // whichever widget has the focus.
    qApp->installEventFilter(this);
}

VaelAppMenuController::~VaelAppMenuController() {
    // The application object may already be gone when the controller is destroyed late.
    if (qApp) qApp->removeEventFilter(this);
    // A bar that was put into a window is deleted by that window. If that has already happened,
    // the guarded pointer is null.
    if (mainMenu_ && !mainMenu_->parent()) delete mainMenu_.data();
}

bool VaelAppMenuController::isTextInputFocused() {
    if (!QApplication::activeWindow()) return false;
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    // A combo box takes typed text only when it is editable; otherwise it counts like any other
    // control.
    if (auto* combo = qobject_cast<QComboBox*>(focus)) return combo->isEditable();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
           qobject_cast<QAbstractSpinBox*>(focus);
}

// The language is asked on each call, so a stored title follows a change of language. The closure
// holds `this` and must not be called after the controller is gone.
VaelTitleSource VaelAppMenuController::text(Pair pair) const {
    return [this, pair] { return vaelText(pair.en, pair.tr, language_()); };
}

QMenu* VaelAppMenuController::newMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // aboutToShow comes before the menu is drawn, so the user sees the refreshed state. The menu
    // is also the sender, so the captured pointer is valid whenever the lambda runs.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    return menu;
}

QMenu* VaelAppMenuController::addTopLevelMenu(VaelTitleSource title) {
    QMenu* menu = newMenu(mainMenu_);
    // The title has to be read before it is moved into the map on the next line.
    menu->setTitle(menuText(title()));
    menuTitleUpdaters_[menu] = std::move(title);
    mainMenu_->addMenu(menu);
    return menu;
}

QAction* VaelAppMenuController::addBoundItem(QMenu* menu, ItemBinding binding, const std::string& keyEquivalent,
                                             Qt::KeyboardModifiers modifiers) {
    auto* action = new QAction(menuText(binding.title()), menu);
    // Keeps Qt from guessing a role from the text, which on macOS would move items such as
    // settings or quit to another menu.
    action->setMenuRole(QAction::NoRole);
    action->setShortcut(shortcutFor(keyEquivalent, modifiers));
    // Only visibility is set at this point; the enabled state is worked out by validateMenuItem.
    if (binding.isHidden) action->setVisible(!binding.isHidden());
    connect(action, &QAction::triggered, this, [this, action] { handleMenuAction(action); });
    // The maps are keyed by address, and a new action can get the address of a deleted one, so
    // leftovers under this key are dropped. A bound item keeps its title in the binding and has no
    // entry in titleUpdaters_.
    hiddenChecks_.erase(action);
    titleUpdaters_.erase(action);
    itemBindings_[action] = std::move(binding);
    menu->addAction(action);
    return action;
}

QAction* VaelAppMenuController::addStandardItem(QMenu* menu, VaelTitleSource title, StandardAction standard,
                                                const std::string& keyEquivalent, Qt::KeyboardModifiers modifiers) {
    auto* action = new QAction(menuText(title()), menu);
    action->setMenuRole(QAction::NoRole);
    action->setShortcut(shortcutFor(keyEquivalent, modifiers));
    connect(action, &QAction::triggered, this, [this, action] { handleMenuAction(action); });
    // The counterpart of addBoundItem: a standard item has no binding, and menuNeedsUpdate and
    // handleMenuAction tell the two kinds apart by that.
    itemBindings_.erase(action);
    hiddenChecks_.erase(action);
    titleUpdaters_[action] = std::move(title);
    standardActions_[action] = standard;
    menu->addAction(action);
    return action;
}

void VaelAppMenuController::buildApplicationMenu(const VaelTitleSource& settingsTitle, VaelMenuAction onOpenSettings) {
    QMenu* menu = newMenu(mainMenu_);
    menu->setTitle(menuText(appName_));  // the application's name in every language
    mainMenu_->addMenu(menu);

    // Without a handler the settings item and its separator are both left out.
    if (onOpenSettings) {
        addBoundItem(menu,
                     {settingsTitle ? settingsTitle : text({"Settings…", "Ayarlar…"}),
                      {},
                      {},
                      false,
                      std::move(onOpenSettings),
                      std::nullopt},
                     ",", kCommandModifier);
        menu->addSeparator();
    }
    addBoundItem(menu,
                 {text({"Send Feedback & Ideas…", "Geri Bildirim & Fikir Gönder…"}),
                  {},
                  {},
                  false,
                  [this] { openFeedbackForm(); },
                  std::nullopt},
                 "", {});
    menu->addSeparator();
    // These titles contain the application's name and are joined at run time, so the closure owns
    // both strings and picks one by language on each call.
    auto named = [this](std::string en, std::string tr) -> VaelTitleSource {
        return [this, en = std::move(en), tr = std::move(tr)] { return vaelText(en, tr, language_()); };
    };
    addStandardItem(menu, named("Hide " + appName_, appName_ + " Uygulamasını Gizle"), Standard::hide, "h",
                    kCommandModifier);
    addStandardItem(menu, text({"Hide Others", "Diğerlerini Gizle"}), Standard::hideOtherApplications, "h",
                    kCommandModifier | kOptionModifier);
    addStandardItem(menu, text({"Show All", "Tümünü Göster"}), Standard::unhideAllApplications, "", {});
    menu->addSeparator();
    addStandardItem(menu, named("Quit " + appName_, appName_ + " Uygulamasından Çık"), Standard::terminate, "q",
                    kCommandModifier);
}

void VaelAppMenuController::buildEditMenu(const VaelEditMenuOverrides& overrides) {
    QMenu* menu = addTopLevelMenu(text({"Edit", "Düzen"}));

    // The item is enabled if a text input has the focus, if no predicate was given, or if the
    // predicate agrees. With text focused the caller's predicate is not even asked, since the
    // command will go to the text.
    auto enabledWhileEditingOr = [](VaelMenuPredicate can) -> VaelMenuPredicate {
        return [can = std::move(can)] { return isTextInputFocused() || !can || can(); };
    };
    // Refers to the overrides without copying them, which is enough because an Entry lives only
    // for one call of `add`; the binding gets its own copies.
    struct Entry {
        Pair title;
        StandardAction standard;
        const VaelMenuAction& handler;
        const VaelMenuPredicate* can;
        const char* key;
        Qt::KeyboardModifiers modifiers;
    };
    auto add = [&](const Entry& entry) {
        // Without a caller's handler the command goes only down the focus chain. With one it
        // becomes a bound item that also remembers the standard action, so handleMenuAction can
        // still give it to a focused text field.
        if (!entry.handler) {
            addStandardItem(menu, text(entry.title), entry.standard, entry.key, entry.modifiers);
            return;
        }
        VaelMenuPredicate isEnabled = entry.can ? enabledWhileEditingOr(*entry.can) : VaelMenuPredicate{};
        addBoundItem(menu, {text(entry.title), std::move(isEnabled), {}, false, entry.handler, entry.standard},
                     entry.key, entry.modifiers);
    };
    add({{"Undo", "Geri Al"}, Standard::undo, overrides.undo, &overrides.canUndo, "z", kCommandModifier});
    add({{"Redo", "Yinele"},
         Standard::redo,
         overrides.redo,
         &overrides.canRedo,
         "z",
         kCommandModifier | Qt::ShiftModifier});
    menu->addSeparator();
    add({{"Cut", "Kes"}, Standard::cut, overrides.cut, nullptr, "x", kCommandModifier});
    add({{"Copy", "Kopyala"}, Standard::copy, overrides.copy, nullptr, "c", kCommandModifier});
    add({{"Paste", "Yapıştır"}, Standard::paste, overrides.paste, nullptr, "v", kCommandModifier});
    // Text widgets have no standard action for this, so it carries none and goes to the caller's
    // handler even while text is being edited.
    if (overrides.duplicate)
        addBoundItem(menu, {text({"Duplicate", "Çoğalt"}), {}, {}, false, overrides.duplicate, std::nullopt}, "d",
                     kCommandModifier);
    add({{"Select All", "Tümünü Seç"}, Standard::selectAll, overrides.selectAll, nullptr, "a", kCommandModifier});
}

void VaelAppMenuController::buildWindowMenu(const std::string& closeKey, Qt::KeyboardModifiers closeModifiers) {
    VaelTitleSource title = text({"Window", "Pencere"});
    windowsMenu_->setTitle(menuText(title()));
    // Registered only now, so that refreshTitles and menuNeedsUpdate can retitle the menu that the
    // constructor created.
    menuTitleUpdaters_[windowsMenu_] = std::move(title);
    mainMenu_->addMenu(windowsMenu_);
    addStandardItem(windowsMenu_, text({"Minimize", "Küçült"}), Standard::performMiniaturize, "m", kCommandModifier);
    addStandardItem(windowsMenu_, text({"Close Window", "Pencereyi Kapat"}), Standard::performClose, closeKey,
                    closeModifiers);
    windowsMenu_->addSeparator();
    addStandardItem(windowsMenu_, text({"Bring All to Front", "Tümünü Öne Getir"}), Standard::arrangeInFront, "", {});
}

// Calls itself for submenus. It only appends, so a caller that rebuilds a menu has to empty it
// first.
void VaelAppMenuController::buildElements(QMenu* menu, const std::vector<VaelMenuElement>& elements) {
    for (const VaelMenuElement& element : elements) {
        if (const auto* item = element.asItem()) {
            addBoundItem(
                menu,
                {item->title, item->isEnabled, item->isHidden, item->skipWhenEditingText, item->action, std::nullopt},
                item->keyEquivalent, item->modifiers);
        } else if (const auto* divider = element.asDivider()) {
            QAction* separator = menu->addSeparator();
            if (divider->isHidden) {
                separator->setVisible(!divider->isHidden());
                itemBindings_.erase(separator);
                titleUpdaters_.erase(separator);
                // A separator has no title or action, so its condition is kept by itself and
                // menuNeedsUpdate evaluates it each time the menu opens.
                hiddenChecks_[separator] = divider->isHidden;
            }
        } else if (const auto* submenu = element.asSubmenu()) {
            QMenu* child = newMenu(menu);
            child->setTitle(menuText(submenu->title()));
            // The title is shown by the submenu's own action in the parent menu, so both objects
            // are registered for retitling.
            QAction* parentItem = child->menuAction();
            parentItem->setText(menuText(submenu->title()));
            menuTitleUpdaters_[child] = submenu->title;
            itemBindings_.erase(parentItem);
            hiddenChecks_.erase(parentItem);
            titleUpdaters_[parentItem] = submenu->title;
            dynamicSubmenuBuilders_[child] = submenu->items;
            // Built once right away as well as on each opening, so the shortcuts inside exist
            // before the user first opens the submenu. A missing builder gives an empty submenu.
            buildElements(child, submenu->items ? submenu->items() : std::vector<VaelMenuElement>{});
            menu->addMenu(child);
        }
    }
}

// Must run while the actions still exist: the maps hold plain pointers, and QMenu::clear deletes
// the actions the menu owns. Nested submenus are handled before their own entries are dropped,
// because they are reached through these actions.
void VaelAppMenuController::unregisterEntries(QMenu* menu) {
    for (QAction* entry : menu->actions()) {
        itemBindings_.erase(entry);
        hiddenChecks_.erase(entry);
        titleUpdaters_.erase(entry);
        standardActions_.erase(entry);
        if (QMenu* submenu = entry->menu()) {
            unregisterEntries(submenu);
            menuTitleUpdaters_.erase(submenu);
            dynamicSubmenuBuilders_.erase(submenu);
        }
    }
}

bool VaelAppMenuController::validateMenuItem(QAction* item) {
    requireGuiThread("validateMenuItem");
    const auto found = itemBindings_.find(item);
    // An action in neither map, such as a separator or the entry of a submenu, is reported as
    // valid and left unchanged.
    if (found == itemBindings_.end()) {
        if (standardActions_.count(item)) {
            refreshStandardItem(item);
            return item->isEnabled();
        }
        return true;
    }
    const ItemBinding& binding = found->second;
    item->setText(menuText(binding.title()));
    const bool hidden = binding.isHidden && binding.isHidden();
    item->setVisible(!hidden);
    // The tests run from hidden to text focus to the caller's predicate and stop at the first
    // refusal, so isEnabled is not called for an item that is hidden or has given way to text
    // editing.
    bool valid = !hidden;
    if (valid && binding.skipWhenEditingText && isTextInputFocused()) valid = false;
    if (valid && binding.isEnabled) valid = binding.isEnabled();
    item->setEnabled(valid);
    return valid;
}

void VaelAppMenuController::refreshStandardItem(QAction* item) {
    const auto found = standardActions_.find(item);
    // A dry run: passing false asks whether something would take the action, without performing
    // it.
    if (found != standardActions_.end()) item->setEnabled(sendStandardAction(found->second, false));
}

void VaelAppMenuController::menuNeedsUpdate(QMenu* menu) {
    requireGuiThread("menuNeedsUpdate");
    if (const auto title = menuTitleUpdaters_.find(menu); title != menuTitleUpdaters_.end())
        menu->setTitle(menuText(title->second()));

    if (const auto dynamic = dynamicSubmenuBuilders_.find(menu); dynamic != dynamicSubmenuBuilders_.end()) {
        // Copied out of the map first, since unregisterEntries and buildElements both change the
        // map before the rebuild is finished.
        const auto builder = dynamic->second;
        // The order matters: entries are unregistered while their pointers are valid, nested
        // submenus are scheduled for deletion while they can still be reached, and only then is
        // the menu cleared. clear() does not delete the submenus, which would otherwise pile up
        // with every opening.
        unregisterEntries(menu);
        for (QAction* entry : menu->actions())
            if (QMenu* submenu = entry->menu()) submenu->deleteLater();
        menu->clear();
        buildElements(menu, builder ? builder() : std::vector<VaelMenuElement>{});
        // The new entries were just made with current titles and visibility, so the loop below is
        // not needed for them.
        return;
    }

    for (QAction* entry : menu->actions()) {
        // validateMenuItem covers title, visibility and enabled state of a bound item in one go.
        // The other entries need up to three lookups, because each part is kept in its own map.
        if (itemBindings_.count(entry)) {
            validateMenuItem(entry);
            continue;
        }
        if (const auto title = titleUpdaters_.find(entry); title != titleUpdaters_.end())
            entry->setText(menuText(title->second()));
        if (const auto hidden = hiddenChecks_.find(entry); hidden != hiddenChecks_.end())
            entry->setVisible(!hidden->second());
        refreshStandardItem(entry);
    }
}

void VaelAppMenuController::refreshTitles() {
    requireGuiThread("refreshTitles");
    // The map keys are pointers to const, hence the casts; the objects themselves were created
    // non-const by this class.
    for (const auto& [menu, title] : menuTitleUpdaters_) const_cast<QMenu*>(menu)->setTitle(menuText(title()));
    for (const auto& [item, title] : titleUpdaters_) const_cast<QAction*>(item)->setText(menuText(title()));
    // Bound items are absent from titleUpdaters_, so they need a pass of their own.
    for (const auto& [item, binding] : itemBindings_) const_cast<QAction*>(item)->setText(menuText(binding.title()));
}

void VaelAppMenuController::handleMenuAction(QAction* item) {
    requireGuiThread("handleMenuAction");
    if (const auto found = itemBindings_.find(item); found != itemBindings_.end()) {
        // Checked again at the moment of triggering, because the state may have changed since the
        // menu was opened. A refused item does nothing.
        if (!validateMenuItem(item)) return;
        const ItemBinding& binding = itemBindings_.at(item);
        // With the cursor in a text field, an Undo that has a caller's handler undoes typing in
        // that field; with the focus elsewhere the handler runs.
        if (binding.textEditing && isTextInputFocused()) {
            sendStandardAction(*binding.textEditing, true);
            return;
        }
        // The handler may rebuild menus and with them this binding.
        const VaelMenuAction action = binding.action;
        if (action) action();
        return;
    }
    if (const auto standard = standardActions_.find(item); standard != standardActions_.end()) {
        // Taken out of the map before anything is performed, since the action may lead to code
        // that changes the menus.
        const StandardAction which = standard->second;
        // The dry run comes first, so a shortcut cannot do what the greyed item would refuse, such
        // as cutting from a read-only field.
        if (sendStandardAction(which, false)) sendStandardAction(which, true);
    }
}

bool VaelAppMenuController::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends ShortcutOverride to the focused widget before it lets a shortcut fire, which makes
    // this the last moment to change the outcome.
    if (event->type() != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is removed so that a key on the keypad matches a shortcut written for the
    // same key on the main block.
    const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    bool keyBelongsToText = false;
    // Qt decides from the actions' current state whether a shortcut fires, so that state is
    // brought up to date here, as a menu would be before it opens.
    forEachAction(mainMenu_, [&](QAction* action) {
        if (action->shortcut().isEmpty() || action->shortcut() != pressed) return;
        validateMenuItem(action);
        const auto binding = itemBindings_.find(action);
        // Only bound items can claim the key for the text. A standard item needs no claim, because
        // handleMenuAction sends it to the focused widget anyway.
        if (binding == itemBindings_.end() || !isTextInputFocused()) return;
        if (binding->second.skipWhenEditingText || binding->second.textEditing) keyBelongsToText = true;
    });
    if (keyBelongsToText) {
        // Accepting tells Qt that the key is not a shortcut this time, so it arrives at the text
        // widget as an ordinary key press. Both kinds of binding rely on this: those that give way
        // while text is edited and those with a text counterpart.
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void VaelAppMenuController::openFeedbackForm() {
    const VaelAppVersion version = VaelAppVersion::current(VaelBundle::main(), "1.0.0", "100");
    // The language is read when the item is chosen, so the form follows a change made after the
    // menu was built.
    VaelFeedbackService::openInBrowser(appName_, version, VaelFeedbackKind::feature, language_(), std::nullopt);
}

}  // namespace vael
