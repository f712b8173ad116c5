/*
 * Builds the application's menu bar inside a real, active window and checks its titles, shortcuts,
 * enabled states and the effect of choosing an entry. A test changes the state that its callables
 * read, announces a menu as about to open so the controller refreshes it, then reads the entries
 * back or presses keys. State changed without such an opening shows that titles lag behind while a
 * shortcut still asks its item afresh. The helpers share the fixture's window and controller, so
 * make() has to run before menus are looked up or keys are pressed.
 */
#include "VaelKitUI/Menu/VaelAppMenuController.hpp"

#include "Platform/Desktop.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <memory>

using namespace vael;

namespace {

// One line per entry: the title, "  [shortcut]" when it has one, "---" for a separator; hidden
// entries are left out.
std::vector<std::string> listing(QMenu* menu) {
    std::vector<std::string> lines;
    for (QAction* action : menu->actions()) {
        if (!action->isVisible()) continue;
        if (action->isSeparator()) {
            lines.push_back("---");
            continue;
        }
        // Qt takes a single & in a title as a mnemonic marker and needs && for a literal one, so
        // "Feedback && Ideas" is compared as "Feedback & Ideas".
        std::string line = action->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
        if (!action->shortcut().isEmpty()) line += "  [" + action->shortcut().toString().toStdString() + "]";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> menuTitles(QMenuBar* bar) {
    std::vector<std::string> titles;
    for (QAction* action : bar->actions())
        titles.push_back(action->menu()->title().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString());
    return titles;
}

QMenu* topMenu(QMenuBar* bar, int index) { return bar->actions().at(index)->menu(); }

// Finds the first entry whose current text matches, hidden or not, and returns null when there is
// none. The title must therefore be in the language of the menu's last refresh, which may differ
// from the language set now.
QAction* entry(QMenu* menu, const std::string& title) {
    for (QAction* action : menu->actions())
        if (action->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString() == title) return action;
    return nullptr;
}

// Emits the signal that Qt sends before a menu pops up, without showing a popup. The refresh runs,
// while the focus stays on the widget the test chose.
void open(QMenu* menu) { emit menu->aboutToShow(); }

// A temporary home, an English system and an active window with a text field and a button.
class AppMenu : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<QMainWindow>();
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        field_ = new QLineEdit(QStringLiteral("hello"));
        button_ = new QPushButton(QStringLiteral("button"));
        layout->addWidget(field_);
        layout->addWidget(button_);
        window_->setCentralWidget(central);
    }
    // The window goes first because setMenuBar() made it the owner of the menu bar; the controller
    // is still there while that bar is destroyed. Plain member destruction would run the other way
    // round, controller first. Clearing the main bundle keeps one test's version out of the next.
    void TearDown() override {
        window_.reset();
        controller_.reset();
        VaelBundle::setMain(std::nullopt);
    }

    VaelAppMenuController& make(std::vector<VaelMenuElement> fileItems = {}, std::vector<VaelCustomMenu> custom = {},
                                std::optional<VaelEditMenuOverrides> overrides = std::nullopt,
                                VaelMenuAction onOpenSettings = {}, VaelTitleSource settingsTitle = {},
                                std::string closeKey = "w") {
        // The language is passed as a callable that reads language_ each time, so a test can
        // switch the language after the menus are built.
        controller_ = std::make_unique<VaelAppMenuController>(
            "VaelBackup", [this] { return language_; }, std::move(settingsTitle), std::move(onOpenSettings),
            std::move(fileItems), std::move(overrides), std::move(custom), std::move(closeKey), kCommandModifier);
        window_->setMenuBar(controller_->mainMenu());
        window_->show();
        window_->activateWindow();
        // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT's bare
        // return. The wait matters because shortcuts and focusWidget() depend on an active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        return *controller_;
    }
    void focus(QWidget* widget) {
        widget->setFocus();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = kCommandModifier) {
        // Sends the key to whichever widget has the focus, so focus() has to come first. QTest
        // offers the key to matching shortcuts before the widget gets it as a key press.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // Matches the title shown now, so after a refresh in Turkish the edit menu is found as "Düzen"
    // and no longer as "Edit". Returns null when no title matches.
    QMenu* menuNamed(const std::string& title) {
        for (QAction* action : controller_->mainMenu()->actions())
            if (action->menu()->title().toStdString() == title) return action->menu();
        return nullptr;
    }

    test::TestHome home_;
    // Together with the removal of LC_ALL below, this pins the system language to English whatever
    // the machine uses; the language submenu's "System Language (English)" relies on it.
    test::ScopedEnv language_env_{"LANGUAGE", "en_US"};
    test::ScopedEnv lcAll_{"LC_ALL", std::nullopt};
    VaelLanguage language_ = VaelLanguage::en;
    std::unique_ptr<QMainWindow> window_;
    std::unique_ptr<VaelAppMenuController> controller_;
    // field_ and button_ belong to the window's central widget and dangle once window_ is reset.
    QLineEdit* field_ = nullptr;
    QPushButton* button_ = nullptr;
};

// Counts the key presses of one key that reach a widget.
class KeyCounter : public QObject {
public:
    KeyCounter(QWidget* widget, Qt::Key key) : key_(key) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // Counts key presses but not the shortcut override events Qt sends beforehand, so a key taken
    // by a shortcut is not counted. Returning false lets the widget handle the key as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key_) ++count;
        return false;
    }

private:
    Qt::Key key_;
};

// Makes an item with a fixed title that does not follow the language. The Command modifier is
// passed even with an empty key, which must still give no shortcut.
VaelMenuElement plainItem(std::string title, std::string key, VaelMenuAction action, VaelMenuPredicate isEnabled = {},
                          VaelMenuPredicate isHidden = {}, bool skipWhenEditingText = false) {
    return VaelMenuElement::item([title] { return title; }, std::move(key), kCommandModifier, std::move(isEnabled),
                                 std::move(isHidden), skipWhenEditingText, std::move(action));
}

}  // namespace

TEST_F(AppMenu, StandardMenusInEnglishWithoutSettingsOrFileMenu) {
    make({}, {VaelCustomMenu("Tools", {plainItem("Run", "r", [] {})})}, std::nullopt, {}, {}, "");
    QMenuBar* bar = controller_->mainMenu();
    EXPECT_EQ(menuTitles(bar), (std::vector<std::string>{"VaelBackup", "Edit", "Tools", "Window"}));
    // The custom menu sits between Edit and Window, which moves Window to index 3.
    EXPECT_EQ(controller_->windowsMenu(), topMenu(bar, 3));

    EXPECT_EQ(listing(topMenu(bar, 0)),
              (std::vector<std::string>{"Send Feedback & Ideas…", "---", "Hide VaelBackup  [Ctrl+H]",
                                        "Hide Others  [Ctrl+Alt+H]", "Show All", "---", "Quit VaelBackup  [Ctrl+Q]"}));
    EXPECT_EQ(listing(topMenu(bar, 1)),
              (std::vector<std::string>{"Undo  [Ctrl+Z]", "Redo  [Ctrl+Shift+Z]", "---", "Cut  [Ctrl+X]",
                                        "Copy  [Ctrl+C]", "Paste  [Ctrl+V]", "Select All  [Ctrl+A]"}));
    // Close Window without a key equivalent carries no shortcut, whatever its modifiers.
    EXPECT_EQ(listing(topMenu(bar, 3)),
              (std::vector<std::string>{"Minimize  [Ctrl+M]", "Close Window", "---", "Bring All to Front"}));
}

TEST_F(AppMenu, SettingsAndFileMenuWhenGiven) {
    int settingsOpened = 0;
    make({plainItem("New Plan", "n", [] {}), VaelMenuElement::divider(),
          VaelMenuElement::item([] { return std::string("Export"); }, "", kCommandModifier, {}, {}, false, [] {})},
         {}, std::nullopt, [&] { ++settingsOpened; });
    QMenuBar* bar = controller_->mainMenu();
    EXPECT_EQ(menuTitles(bar), (std::vector<std::string>{"VaelBackup", "File", "Edit", "Window"}));
    const auto app = listing(topMenu(bar, 0));
    // Compares the first three entries; the rest of the menu is covered by the test without
    // settings.
    EXPECT_EQ(std::vector<std::string>(app.begin(), app.begin() + 3),
              (std::vector<std::string>{"Settings…  [Ctrl+,]", "---", "Send Feedback & Ideas…"}));
    // An item without a key equivalent shows no shortcut although it carries Command.
    EXPECT_EQ(listing(topMenu(bar, 1)), (std::vector<std::string>{"New Plan  [Ctrl+N]", "---", "Export"}));

    focus(button_);
    press(Qt::Key_Comma);
    EXPECT_EQ(settingsOpened, 1);
    // No settings title was passed to make(), so the built-in one is used and follows the language
    // once the menu opens.
    language_ = VaelLanguage::tr;
    open(topMenu(bar, 0));
    EXPECT_EQ(listing(topMenu(bar, 0)).front(), "Ayarlar…  [Ctrl+,]");
}

TEST_F(AppMenu, CustomSettingsTitleAndFixedMenuTitleIgnoreTheLanguage) {
    make(
        {}, {VaelCustomMenu("Tools", {plainItem("Run", "", [] {})})}, std::nullopt, [] {},
        [] { return std::string("Preferences…"); });
    language_ = VaelLanguage::tr;
    // Opens each top menu, so that a title left unchanged has really been through a refresh and is
    // not just stale.
    for (QAction* top : controller_->mainMenu()->actions()) open(top->menu());
    EXPECT_EQ(menuTitles(controller_->mainMenu()),
              (std::vector<std::string>{"VaelBackup", "Düzen", "Tools", "Pencere"}));
    EXPECT_EQ(listing(topMenu(controller_->mainMenu(), 0)).front(), "Preferences…  [Ctrl+,]");
}

TEST_F(AppMenu, TitlesFollowTheLanguageAtTheNextRefresh) {
    make();
    QMenu* edit = menuNamed("Edit");
    ASSERT_NE(edit, nullptr);
    language_ = VaelLanguage::tr;
    // Setting the language alone changes nothing on screen: titles stay as they were until the
    // menu is about to open.
    EXPECT_EQ(edit->title().toStdString(), "Edit");
    EXPECT_EQ(listing(edit).front(), "Undo  [Ctrl+Z]");

    open(edit);
    EXPECT_EQ(edit->title().toStdString(), "Düzen");
    EXPECT_EQ(listing(edit),
              (std::vector<std::string>{"Geri Al  [Ctrl+Z]", "Yinele  [Ctrl+Shift+Z]", "---", "Kes  [Ctrl+X]",
                                        "Kopyala  [Ctrl+C]", "Yapıştır  [Ctrl+V]", "Tümünü Seç  [Ctrl+A]"}));
    QMenu* app = topMenu(controller_->mainMenu(), 0);
    open(app);
    // The application's name stays as the menu's title in Turkish, while the entries built around
    // it are translated.
    EXPECT_EQ(app->title().toStdString(), "VaelBackup");
    EXPECT_EQ(listing(app),
              (std::vector<std::string>{"Geri Bildirim & Fikir Gönder…", "---",
                                        "VaelBackup Uygulamasını Gizle  [Ctrl+H]", "Diğerlerini Gizle  [Ctrl+Alt+H]",
                                        "Tümünü Göster", "---", "VaelBackup Uygulamasından Çık  [Ctrl+Q]"}));
}

TEST_F(AppMenu, HiddenItemsAndDividersFollowTheirChecksAtEveryRefresh) {
    bool hidden = true;
    int ran = 0;
    // The divider and the secret item read the same flag, so they vanish and return together and
    // no separator is left at the end of the menu.
    make({plainItem("First", "", [] {}), VaelMenuElement::divider([&] { return hidden; }),
          plainItem(
              "Secret", "j", [&] { ++ran; }, {}, [&] { return hidden; })});
    QMenu* file = menuNamed("File");
    // Works although the item is hidden, because entry() looks at the text and not at visibility.
    QAction* secret = entry(file, "Secret");
    EXPECT_EQ(listing(file), (std::vector<std::string>{"First"}));

    open(file);
    EXPECT_FALSE(secret->isVisible());
    EXPECT_FALSE(secret->isEnabled());
    focus(button_);
    // A hidden item must not run by its key, nor by the direct trigger that follows.
    press(Qt::Key_J);
    secret->trigger();
    EXPECT_EQ(ran, 0);

    hidden = false;
    open(file);
    EXPECT_EQ(listing(file), (std::vector<std::string>{"First", "---", "Secret  [Ctrl+J]"}));
    EXPECT_TRUE(secret->isEnabled());
    press(Qt::Key_J);
    EXPECT_EQ(ran, 1);
}

// Qt fires a shortcut from the action's last state; the controller asks the callables again
// when the key is pressed, so a state that changed since the menu last opened still counts.
TEST_F(AppMenu, ShortcutsAskTheirItemAgainWhenPressed) {
    bool enabled = false;
    int ran = 0;
    make({plainItem(
        "Run", "r", [&] { ++ran; }, [&] { return enabled; })});
    QMenu* file = menuNamed("File");
    focus(button_);
    open(file);
    EXPECT_FALSE(entry(file, "Run")->isEnabled());
    press(Qt::Key_R);
    EXPECT_EQ(ran, 0);

    enabled = true;
    // The menu has not opened since the flag changed, so the action's last refresh left it
    // disabled. The press can run the item only if the check is asked again.
    press(Qt::Key_R);
    EXPECT_EQ(ran, 1);

    // Shown enabled, then no longer allowed by the time it is chosen.
    open(file);
    enabled = false;
    press(Qt::Key_R);
    EXPECT_EQ(ran, 1);
    enabled = true;
    open(file);
    enabled = false;
    // Chosen directly and not by key: the check also has to be asked when the action is triggered,
    // as the refresh had left it enabled.
    entry(file, "Run")->trigger();
    EXPECT_EQ(ran, 1);
}

TEST_F(AppMenu, ItemsThatSkipTextEditingLeaveTheirKeyToTheTextField) {
    int ran = 0;
    make({plainItem(
        "New Plan", "n", [&] { ++ran; }, {}, {}, true)});
    QMenu* file = menuNamed("File");
    QAction* newPlan = entry(file, "New Plan");
    // Watches the field alone. The key pressed on the button later is not counted, so the count
    // goes 1, 1, 2 over the three presses.
    KeyCounter fieldKeys(field_, Qt::Key_N);

    // Opened while editing: disabled; the key then goes to the field.
    focus(field_);
    open(file);
    EXPECT_FALSE(newPlan->isEnabled());
    // Checks both halves: the item does not run, and the key reaches the field instead of being
    // swallowed by a disabled shortcut.
    press(Qt::Key_N);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(fieldKeys.count, 1);

    // Focus moved on without the menu opening again: the shortcut works.
    focus(button_);
    press(Qt::Key_N);
    EXPECT_EQ(ran, 1);

    // Opened while enabled, then editing starts: the key still belongs to the field.
    open(file);
    EXPECT_TRUE(newPlan->isEnabled());
    focus(field_);
    press(Qt::Key_N);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(fieldKeys.count, 2);
}

TEST_F(AppMenu, DynamicSubmenuHoldsOnlyItsLatestBuild) {
    int builds = 0;
    std::vector<int> chosen;
    auto build = [&] {
        // Captured by value below, so each entry reports the build it came from; a handler left
        // over from an older build would push a smaller number.
        const int generation = ++builds;
        return std::vector<VaelMenuElement>{plainItem("Build " + std::to_string(generation), "",
                                                      [&chosen, generation] { chosen.push_back(generation); }),
                                            plainItem("Other", "", [] {})};
    };
    make({VaelMenuElement::submenu([] { return std::string("Recent"); }, build)});
    QMenu* recent = entry(menuNamed("File"), "Recent")->menu();
    ASSERT_NE(recent, nullptr);
    // The submenu is filled once while the menus are being built, before anything is opened.
    EXPECT_EQ(builds, 1);
    const std::size_t boundAfterFirstBuild = controller_->boundItemCount();
    QPointer<QAction> firstBuildEntry = entry(recent, "Build 1");

    open(recent);
    open(recent);
    // One build at construction plus one for each of the two openings.
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(listing(recent), (std::vector<std::string>{"Build 3", "Other"}));
    // The old action has to be deleted by the rebuild itself: no events are processed in between
    // that could carry out a deferred deletion.
    EXPECT_TRUE(firstBuildEntry.isNull());
    // Each build has two entries, so the count stays equal only if a rebuild drops the old
    // bindings. If they piled up, two reopenings would add four.
    EXPECT_EQ(controller_->boundItemCount(), boundAfterFirstBuild);
    entry(recent, "Build 3")->trigger();
    EXPECT_EQ(chosen, std::vector<int>{3});
}

TEST_F(AppMenu, StandardEditItemsGoToTheFocusedWidgetsSlot) {
    make();
    QMenu* edit = menuNamed("Edit");
    focus(field_);
    // Without a selection there is nothing to copy, which the check on Copy needs.
    field_->deselect();
    open(edit);
    EXPECT_FALSE(entry(edit, "Copy")->isEnabled());  // nothing selected
    EXPECT_TRUE(entry(edit, "Select All")->isEnabled());
    entry(edit, "Select All")->trigger();
    EXPECT_EQ(field_->selectedText(), QStringLiteral("hello"));

    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    // Select All has left "hello" selected, so the paste replaces it instead of adding to it, and
    // a single undo brings it back.
    entry(edit, "Paste")->trigger();
    EXPECT_EQ(field_->text(), QStringLiteral("pasted"));
    // Opened again so that Undo's state is taken after the paste; at the first opening the field
    // had nothing to undo.
    open(edit);
    entry(edit, "Undo")->trigger();
    EXPECT_EQ(field_->text(), QStringLiteral("hello"));

    // A button offers none of the editing slots.
    focus(button_);
    open(edit);
    for (const char* title : {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"})
        EXPECT_FALSE(entry(edit, title)->isEnabled()) << title;
}

TEST_F(AppMenu, EditOverridesTakeOverOnlyTheirItems) {
    int canUndoAsked = 0, duplicated = 0, pasted = 0;
    VaelEditMenuOverrides overrides;
    overrides.canUndo = [&] {
        ++canUndoAsked;
        return false;
    };
    overrides.duplicate = [&] { ++duplicated; };
    overrides.paste = [&] { ++pasted; };
    // canUndo is given without undo, to show that a check alone does not take the item over.
    // Duplicate appears in the menu because its handler is set.
    make({}, {}, overrides);
    QMenu* edit = menuNamed("Edit");
    EXPECT_EQ(listing(edit), (std::vector<std::string>{"Undo  [Ctrl+Z]", "Redo  [Ctrl+Shift+Z]", "---", "Cut  [Ctrl+X]",
                                                       "Copy  [Ctrl+C]", "Paste  [Ctrl+V]", "Duplicate  [Ctrl+D]",
                                                       "Select All  [Ctrl+A]"}));

    // Undo has no handler, so it stays the field's own and canUndo is never asked.
    focus(field_);
    field_->selectAll();
    // Typing replaces the selected "hello", which gives the field's own undo something to restore.
    QTest::keyClicks(field_, QStringLiteral("typed"));
    open(edit);
    entry(edit, "Undo")->trigger();
    EXPECT_EQ(field_->text(), QStringLiteral("hello"));
    EXPECT_EQ(canUndoAsked, 0);

    // Paste edits the field while it has the focus, chosen or pressed, and calls the handler
    // elsewhere.
    QApplication::clipboard()->setText(QStringLiteral("clip"));
    field_->selectAll();
    entry(edit, "Paste")->trigger();
    EXPECT_EQ(field_->text(), QStringLiteral("clip"));
    // The first paste replaced the selection and left the cursor at the end, so the second one
    // appends: "clip" becomes "clipclip".
    press(Qt::Key_V);
    EXPECT_EQ(field_->text(), QStringLiteral("clipclip"));
    EXPECT_EQ(pasted, 0);
    focus(button_);
    entry(edit, "Paste")->trigger();
    press(Qt::Key_V);
    // One call from the chosen entry and one from the key, both with the button focused.
    EXPECT_EQ(pasted, 2);

    // Duplicate always runs its handler, also from a text field.
    focus(field_);
    press(Qt::Key_D);
    EXPECT_EQ(duplicated, 1);
}

TEST_F(AppMenu, OverriddenUndoIsEnabledByItsCheckOutsideTextFields) {
    bool canUndo = false;
    int undone = 0;
    VaelEditMenuOverrides overrides;
    overrides.undo = [&] { ++undone; };
    overrides.canUndo = [&] { return canUndo; };
    make({}, {}, overrides);
    QMenu* edit = menuNamed("Edit");
    QAction* undo = entry(edit, "Undo");

    focus(button_);
    open(edit);
    EXPECT_FALSE(undo->isEnabled());
    press(Qt::Key_Z);
    EXPECT_EQ(undone, 0);
    canUndo = true;
    // Runs without the menu opening again, so canUndo is asked at the key press and not only at a
    // refresh.
    press(Qt::Key_Z);
    EXPECT_EQ(undone, 1);

    // The override's check now says no, yet Undo must be enabled below: in a text field the item
    // belongs to the field, and its check does not count.
    canUndo = false;
    focus(field_);
    open(edit);
    EXPECT_TRUE(undo->isEnabled());  // the field's own undo
}

TEST_F(AppMenu, FeedbackItemOpensTheFeatureFormForThisApplication) {
    test::ScopedEnv noOverride("ZANTHERON_FEEDBACK_BASE_URL", std::nullopt);
    std::vector<std::string> opened;
    platform::setDesktopHandoffForTesting([&](const platform::DesktopRequest& request) {
        opened.push_back(request.target);
        return true;
    });
    VaelBundle bundle;
    bundle.info["CFBundleShortVersionString"] = std::string(" 2.1.0\n");
    VaelBundle::setMain(bundle);
    make();
    // Changed after the menus are built and without opening one. The entry is therefore still
    // found by its English title, while the address it opens is made from the language at the time
    // of choosing and has the Turkish path.
    language_ = VaelLanguage::tr;
    entry(topMenu(controller_->mainMenu(), 0), "Send Feedback & Ideas…")->trigger();
    // The handoff captures the local vector by reference, so it is removed before the test can
    // end. It comes ahead of the ASSERT, whose early return would otherwise leave it installed.
    platform::setDesktopHandoffForTesting(nullptr);

    ASSERT_EQ(opened.size(), 1u);
    const QUrl url(QString::fromStdString(opened[0]));
    EXPECT_EQ(url.path().toStdString(), "/tr/geri-bildirim");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("type").toStdString(), "feature");
    EXPECT_EQ(query.queryItemValue("app").toStdString(), "vaelbackup");
    // The bundle's " 2.1.0\n" arrives without its surrounding white space, and the name above in
    // lower case.
    EXPECT_EQ(query.queryItemValue("version").toStdString(), "2.1.0");
}

TEST_F(AppMenu, LanguageSubmenuMarksTheChoiceAndKeepsFollowingTheSystem) {
    std::vector<VaelLanguage> selected;
    VaelLanguage last = VaelLanguage::en;
    auto onSelect = [&](VaelLanguage language) {
        selected.push_back(language);
        last = language;
        setCurrentLanguage(language);  // a caller that applies the language itself
    };
    make({VaelMenuElement::languageSubmenu([&] { return last; }, onSelect)});
    QMenu* languages = entry(menuNamed("File"), "Language")->menu();
    ASSERT_NE(languages, nullptr);

    auto checked = [&] {
        std::vector<std::string> marked;
        // rfind() with position 0 only tests whether the line starts with the check mark.
        for (const std::string& line : listing(languages))
            if (line.rfind("\u2713 ", 0) == 0) marked.push_back(line);
        return marked;
    };
    open(languages);
    const auto first = listing(languages);
    // The system entry and the separator, then one entry for each language.
    ASSERT_EQ(first.size(), 2u + allLanguages().size());
    EXPECT_EQ(first[0], "\u2713 System Language (English)");
    EXPECT_EQ(first[1], "---");
    EXPECT_EQ(checked(), std::vector<std::string>{"\u2713 System Language (English)"});

    entry(languages, "Türkçe (Turkish)")->trigger();
    EXPECT_EQ(platform::UserDefaults::standard().string(kLanguageDefaultsKey), "tr");
    open(languages);
    // The label turns Turkish, but the language in brackets stays English because the system's
    // language has not changed.
    EXPECT_EQ(listing(languages)[0], "Sistem Dili (English)");
    EXPECT_EQ(checked(), std::vector<std::string>{"\u2713 Türkçe (Turkish)"});

    entry(languages, "Sistem Dili (English)")->trigger();
    EXPECT_EQ(selected, (std::vector<VaelLanguage>{VaelLanguage::tr, VaelLanguage::en}));
    // Choosing the system entry hands the resolved language, English, to the callback, which
    // applies it itself. The stored value must still be "system" and not "en", or a later change
    // of the system's language would no longer be followed.
    EXPECT_EQ(platform::UserDefaults::standard().string(kLanguageDefaultsKey), "system");
    // Back at zero, so whatever raised the depth during the two choices has also lowered it.
    EXPECT_EQ(detail::languageSuppressDepth(), 0);
}

TEST_F(AppMenu, WindowAndApplicationItemsActOnTheActiveWindow) {
    make();
    QMenu* app = topMenu(controller_->mainMenu(), 0);
    open(app);
    EXPECT_FALSE(entry(app, "Hide Others")->isEnabled());  // other programs are not ours to hide
    EXPECT_TRUE(entry(app, "Show All")->isEnabled());

    focus(button_);
    press(Qt::Key_M);
    EXPECT_TRUE(window_->isMinimized());
    entry(app, "Show All")->trigger();
    EXPECT_FALSE(window_->isMinimized());

    // Minimizing may have cost the window its activation, and the close shortcut needs an active
    // window.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // make() passes "w" as the close key unless told otherwise.
    press(Qt::Key_W);
    EXPECT_FALSE(window_->isVisible());
}
