// Every text of the studio window can be read whole, in English and in a language whose texts run
// a third longer, at the window's smallest size and at its usual one; and no text a user reads
// names another desktop's facilities. Each tab is drawn offscreen over a real view model and real
// vaults, and kept in build/artifacts/ as text-fit-<tab>-<size>.png.

#include "VaelBackupApp/Screens/Dashboard/DashboardOverviewView.hpp"
#include "VaelBackupApp/Screens/Drives/ExternalDrivesView.hpp"
#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Screens/MenuBarBackupPopover.hpp"
#include "VaelBackupApp/Screens/Plans/PlansTabView.hpp"
#include "VaelBackupApp/Screens/SettingsAndLogsView.hpp"
#include "VaelBackupApp/Screens/StudioSheetHost.hpp"
#include "VaelBackupApp/Screens/StudioToast.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRestoreView.hpp"
#include "VaelBackupApp/Screens/Vault/VerifyAndPruneView.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Shell/QtStudioDialogs.hpp"
#include "VaelBackupApp/Shell/StudioMainMenu.hpp"
#include "VaelBackupApp/Shell/TimeTravelWiring.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/History/EmergencyRecoveryKitGenerator.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Menu/VaelAppMenuController.hpp"
#include "VaelKitUI/Text/VaelElidedLabel.hpp"
#include "VaelKitUI/Text/VaelElidingComboBox.hpp"
#include "VaelKitUI/tests/HoverToolTip.hpp"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QToolTip>

#include <fstream>
#include <set>
#include <thread>

using namespace vael;
using namespace vael::test;

namespace {

namespace fs = std::filesystem;

// Words that name another desktop's facilities; what this system uses stands in their place.
// Stored keys (a preset's raw value, an attribute's name) are not texts and may keep theirs.
const char* const kOtherPlatformWords[] = {
    R"(\bmacOS\b)",        R"(\bMac\b)",           R"(\bAPFS\b)",           R"(\bFSEvents\b)",
    R"(\bFinder\b)",       R"(\bMenu Bar\b)",      R"(Menü Çubuğu)",        R"(\bDock\b)",
    R"(\bKeychain\b)",     R"(System Settings)",   R"(Sistem Ayarları)",    R"(Full Disk Access)",
    R"(Tam Disk Erişimi)", R"(Time Machine)",      R"(\bLaunchAgent\b)",    R"(\bSpotlight\b)",
    R"(⌘)",                R"(~/Desktop)",         R"(~/Applications)",     R"(/Volumes/)",
    R"(\.app\b)",          R"(\bApple\b)",         R"(\biCloud\b)",         R"(\bSafari\b)",
};

QString whole(const QString& buttonText) {
    QString text = buttonText;
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Every text a widget tree shows or offers, whether shown now or not: labels, buttons, fields'
// placeholders, pickers' entries, group titles, tooltips, and the main menu's titles and items.
std::set<QString> offeredTexts(QWidget& root) {
    std::set<QString> texts;
    const auto add = [&](const QString& text) {
        if (!text.trimmed().isEmpty()) texts.insert(text);
    };
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        add(w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* elided = qobject_cast<VaelElidedLabel*>(w)) add(elided->fullText());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(whole(button->text()));
        if (auto* field = qobject_cast<QLineEdit*>(w)) add(field->placeholderText());
        if (auto* group = qobject_cast<QGroupBox*>(w)) add(whole(group->title()));
        if (auto* picker = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < picker->count(); ++i) add(picker->itemText(i));
        if (auto* menu = qobject_cast<QMenu*>(w)) add(whole(menu->title()));
        for (QAction* action : w->actions()) add(whole(action->text()));
    }
    return texts;
}

// A text as a language a third longer than English would write it: every word grows by a third
// of itself and its vowels take accents, so a label sized for the English word is too small.
QString pseudoTranslated(const QString& english) {
    static const QHash<QChar, QChar> accents{{'a', u'ä'}, {'e', u'é'}, {'i', u'í'}, {'o', u'ö'}, {'u', u'ü'},
                                             {'A', u'Ä'}, {'E', u'É'}, {'O', u'Ö'}, {'U', u'Ü'}};
    QString out;
    QString word;
    const auto flush = [&] {
        QString accented;
        for (const QChar c : word) accented += accents.value(c, c);
        out += accented;
        if (word.size() >= 3) out += accented.left(int((word.size() * 35 + 99) / 100)).toLower();
        word.clear();
    };
    for (const QChar c : english) {
        if (c.isLetter()) {
            word += c;
        } else {
            flush();
            out += c;
        }
    }
    flush();
    return out;
}

// A language pack for German holding the pseudo-translation of the given texts, in a folder of
// its own put first among the places packs are read from; removed again when it goes.
class PseudoGermanPack {
public:
    explicit PseudoGermanPack(const std::set<QString>& englishTexts) {
        VaelLocalizationPack pack;
        pack.code = "de";
        pack.nativeName = "Deutsch";
        pack.englishName = "German";
        for (const QString& text : englishTexts) pack.strings[text.toStdString()] = pseudoTranslated(text).toStdString();
        std::ofstream(folder_ / "de.json") << pack.encode();
        VaelLocalizationStore::shared().registerSearchDirectory(folder_.path());
    }
    ~PseudoGermanPack() {
        fs::remove(folder_ / "de.json");
        VaelLocalizationStore::shared().reloadCatalogs();
    }

private:
    TempDir folder_{"vael-pseudo-pack"};
};

// How one widget's text is cut, if it is: "" when it can be read whole (or is cut with an
// ellipsis and offered whole as its tooltip).
std::string cutText(QWidget& w);

std::string cutText(QWidget& w) {
    const auto needs = [](const char* what, int need, int has) {
        return std::string(what) + " needs " + std::to_string(need) + " px, has " + std::to_string(has);
    };
    if (auto* elided = qobject_cast<VaelElidedLabel*>(&w)) {
        if (elided->isElided() && vael::test::hoverToolTip(*elided).isEmpty()) return "cut without a tooltip";
        return {};
    }
    if (auto* label = qobject_cast<QLabel*>(&w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) return {};
        if (label->wordWrap()) {
            const int need = label->heightForWidth(label->width());
            return label->height() + 1 < need ? needs("height", need, label->height()) : std::string();
        }
        const QSize need = label->sizeHint();
        if (label->width() + 1 < need.width()) return needs("width", need.width(), label->width());
        if (label->height() + 1 < need.height()) return needs("height", need.height(), label->height());
        return {};
    }
    if (auto* picker = qobject_cast<QComboBox*>(&w)) {
        if (picker->currentText().isEmpty()) return {};
        if (auto* eliding = qobject_cast<VaelElidingComboBox*>(picker))
            return eliding->isCurrentTextElided() && vael::test::hoverToolTip(*eliding) != eliding->currentText()
                       ? "cut without its tooltip"
                       : std::string();
        QStyleOptionComboBox option;
        option.initFrom(picker);
        option.editable = picker->isEditable();
        const QRect field =
            picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
        const int need = picker->fontMetrics().horizontalAdvance(picker->currentText());
        return field.width() - 2 < need ? needs("text width", need, field.width() - 2) : std::string();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(&w)) {
        if (button->text().isEmpty()) return {};
        const int need = button->sizeHint().width();
        if (button->width() + 1 >= need) return {};
        // The standard buttons cut their text bare; the kit's own draw an ellipsis and must offer
        // the whole text on hovering.
        const bool standard = qobject_cast<QPushButton*>(button) || qobject_cast<QCheckBox*>(button) ||
                              qobject_cast<QRadioButton*>(button) || qobject_cast<QToolButton*>(button);
        if (!standard && vael::test::hoverToolTip(*button) == whole(button->text())) return {};
        return needs("width", need, button->width());
    }
    return {};
}

// Where a widget sticks out of what holds it. Inside a scrolling area it may run below or above
// the part in view, never beside it: nothing here scrolls sideways.
std::string overflow(QWidget& w, QWidget& window) {
    QRect rect = w.rect();
    QWidget* child = &w;
    for (QWidget* parent = w.parentWidget(); parent && child != &window; parent = parent->parentWidget()) {
        rect.translate(child->pos());
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()); area && area->viewport() == parent) {
            // What is out of view up or down is scrolled to; the rest is held like anything else.
            rect.setTop(std::max(rect.top(), 0));
            rect.setBottom(std::min(rect.bottom(), parent->height() - 1));
            if (rect.height() <= 0) return {};
        }
        if (!parent->rect().adjusted(-1, -1, 1, 1).contains(rect))
            return std::string("runs out of ") + parent->metaObject()->className() + " '" +
                   parent->objectName().toStdString() + "'";
        child = parent;
    }
    return {};
}

// The part of a widget its window shows: its rectangle in the window's coordinates, cut to every
// widget that holds it.
QRect shownRect(QWidget& w, QWidget& window) {
    QRect rect(w.mapTo(&window, QPoint(0, 0)), w.size());
    for (QWidget* parent = w.parentWidget(); parent && parent != &window; parent = parent->parentWidget())
        rect &= QRect(parent->mapTo(&window, QPoint(0, 0)), parent->size());
    return rect;
}

bool holds(QWidget* outer, QWidget* inner) {
    for (QWidget* w = inner; w; w = w->parentWidget())
        if (w == outer) return true;
    return false;
}

std::string describe(QWidget& w) {
    QString text;
    if (auto* elided = qobject_cast<VaelElidedLabel*>(&w))
        text = elided->fullText();
    else if (auto* label = qobject_cast<QLabel*>(&w))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(&w))
        text = button->text();
    else if (auto* picker = qobject_cast<QComboBox*>(&w))
        text = picker->currentText();
    return std::string(w.metaObject()->className()) + " '" + w.objectName().toStdString() + "' \"" +
           text.left(80).toStdString() + "\"";
}

// Every text widget of the window that is shown and cannot be read whole: cut, running out of
// what holds it, or lying over another text. Floating parts (the toast) are left out.
std::vector<std::string> unreadableTexts(QWidget& window, const std::vector<QWidget*>& floating = {}) {
    std::vector<QWidget*> shown;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != &window) continue;
        if (std::any_of(floating.begin(), floating.end(), [&](QWidget* f) { return holds(f, w); })) continue;
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w))
            shown.push_back(w);
    }
    std::vector<std::string> found;
    for (QWidget* w : shown) {
        std::string why = cutText(*w);
        if (why.empty()) why = overflow(*w, window);
        if (!why.empty()) found.push_back(describe(*w) + ": " + why);
    }
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            if (holds(shown[i], shown[j]) || holds(shown[j], shown[i])) continue;
            const QRect both = shownRect(*shown[i], window) & shownRect(*shown[j], window);
            if (both.width() > 2 && both.height() > 2)
                found.push_back(describe(*shown[i]) + " lies over " + describe(*shown[j]));
        }
    return found;
}

// The studio window as the program builds it, every tab with its screen.
struct Studio {
    StudioFixture f;
    std::unique_ptr<VaelAppMenuController> menu;
    std::unique_ptr<MainStudioWindow> window;

    void open() {
        f.start();
        menu = makeStudioMainMenu(*f.vm, {});
        window = std::make_unique<MainStudioWindow>(*f.vm);
        window->setMainMenu(menu->mainMenu());
        window->setTabScreen(BackupStudioTab::settings, new SettingsAndLogsView(*f.vm));
        window->setTabScreen(BackupStudioTab::plans, new PlansWorkspaceView(*f.vm));
        window->setTabScreen(BackupStudioTab::dashboard, new DashboardOverviewView(*f.vm));
        window->setTabScreen(BackupStudioTab::timeTravel, new TimeTravelRestoreView(*f.vm, makeTimeTravelActions(*f.vm)));
        window->setTabScreen(BackupStudioTab::drives, new ExternalDrivesView(*f.vm));
        window->setTabScreen(BackupStudioTab::verifyAndPrune, new VerifyAndPruneView(*f.vm));
        window->show();
        settleModel();
    }
    void settleModel() {
        EXPECT_TRUE(f.drain([&] {
            return !f.vm->liveProgress().isActive() && !f.vm->isLoadingSnapshots() &&
                   !f.vm->isLoadingSelectedManifest() && !f.vm->isSearchingSnapshots();
        }));
        f.executor->runPending();
        settle(*window);
    }
    void show(BackupStudioTab tab, QSize size) {
        window->resize(size);
        f.vm->dismissToast();
        f.vm->setActiveTab(tab);
        settleModel();
        settle(*window);
    }
    // Every tab's texts as they are now.
    std::set<QString> everyTabsTexts() {
        std::set<QString> texts;
        for (const BackupStudioTab tab : allBackupStudioTabs) {
            show(tab, {1280, 820});
            texts.merge(offeredTexts(*window));
        }
        return texts;
    }
};

// A plan named as people name them, over a source folder deep in the home folder, backed up twice.
BackupPlan addLongNamedPlan(Studio& s) {
    BackupPlan plan = s.f.makePlan("Family Photos and Scanned Documents 2019–2024");
    const fs::path deep = s.f.dir / "Documents" / "Scanned Letters from the Tax Office and the Bank";
    fs::create_directories(deep);
    writeTextFile(deep / "statement-2024-03.txt", "balance\n");
    plan.sourcePaths.push_back(deep.string());
    s.f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    return plan;
}

void backUp(Studio& s, const BackupPlan& plan) {
    s.f.vm->runBackup(plan);
    ASSERT_TRUE(s.f.drainUntilIdle());
    ASSERT_EQ(s.f.vm->history().front().status, BackupRunStatus::succeeded);
}

void checkEveryTab(Studio& s, const std::string& picturePrefix) {
    for (const QSize size : {QSize(1020, 660), QSize(1280, 820)}) {
        for (const BackupStudioTab tab : allBackupStudioTabs) {
            const std::string where = std::string(rawValue(tab)) + "-" + std::to_string(size.width()) + "x" +
                                      std::to_string(size.height());
            SCOPED_TRACE(where);
            s.show(tab, size);
            ASSERT_EQ(s.window->size(), size);
            s.window->grab().save(artifact((picturePrefix + where + ".png").c_str()));
            const auto& toasts = s.window->toasts();
            for (const std::string& cut : unreadableTexts(*s.window, std::vector<QWidget*>(toasts.begin(), toasts.end())))
                ADD_FAILURE() << cut;
        }
    }
}

}  // namespace

// The first screen a user sees is the onboarding card on an empty dashboard, beside an empty
// Drives tab: in English and in the longer language, nothing is cut at either size.
TEST(ReadableText, EveryTabOfAFirstLaunchReadsWhole) {
    Studio s;
    s.open();
    checkEveryTab(s, "text-fit-first-launch-en-");
    const PseudoGermanPack pack(s.everyTabsTexts());
    s.f.vm->setLanguage(VaelLanguage::de);
    checkEveryTab(s, "text-fit-first-launch-");
    s.f.vm->setLanguage(VaelLanguage::en);
}

// A plan in use: a long name and a deep source folder, two snapshots, the Time-Travel tab on the
// snapshot's files.
TEST(ReadableText, EveryTabOfAPlanInUseReadsWhole) {
    Studio s;
    const BackupPlan plan = addLongNamedPlan(s);
    s.f.addPlan("Docs");
    s.open();
    backUp(s, plan);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    writeTextFile(fs::path(plan.sourcePaths.front()) / "docs" / "note-1.txt", "changed\n");
    backUp(s, plan);
    s.f.vm->selectPlan(plan);
    s.settleModel();
    checkEveryTab(s, "text-fit-en-");
    const PseudoGermanPack pack(s.everyTabsTexts());
    s.f.vm->setLanguage(VaelLanguage::de);
    checkEveryTab(s, "text-fit-");
    s.f.vm->setLanguage(VaelLanguage::en);
}

// What a user reads in the window, its sheets and menus, the tray popup, the quit question and the
// printed recovery kit names what this system uses, in English and in Turkish.
TEST(ReadableText, NoTextNamesAnotherDesktopsFacilities) {
    Studio s;
    const BackupPlan plan = addLongNamedPlan(s);
    s.open();
    backUp(s, plan);
    for (const VaelLanguage language : {VaelLanguage::en, VaelLanguage::tr}) {
        SCOPED_TRACE(std::string(code(language)));
        s.f.vm->setLanguage(language);
        std::set<QString> texts = s.everyTabsTexts();
        s.f.vm->selectPlan(plan);
        s.settleModel();
        // The menus' titles follow the language as soon as a menu opens.
        for (QAction* top : s.menu->mainMenu()->actions())
            if (QMenu* m = top->menu()) s.menu->menuNeedsUpdate(m);
        texts.merge(offeredTexts(*s.window));
        for (QAction* top : s.menu->mainMenu()->actions())
            if (QMenu* m = top->menu()) texts.merge(offeredTexts(*m));

        // The plan editor over a new plan, every part of it built.
        s.f.vm->beginCreatingNewPlan(std::nullopt, std::nullopt);
        s.window->sheets().refresh();
        ASSERT_TRUE(s.window->sheets().shownDialog());
        texts.merge(offeredTexts(*s.window->sheets().shownDialog()));
        s.f.vm->dismissPlanEditor();
        s.window->sheets().refresh();

        MenuBarBackupPopover popover(*s.f.vm, {});
        texts.merge(offeredTexts(popover));

        // The quit question during a run.
        // The count is read before the run starts, which may reach the gate at once; the gate opens
        // again however this part ends, or the view model would wait for the run when it goes.
        const auto arrived = s.f.gate->arrivals();
        s.f.gate->close();
        const std::unique_ptr<OpenGate, void (*)(OpenGate*)> reopen(s.f.gate.get(), [](OpenGate* g) { g->open(); });
        s.f.vm->runBackup(plan);
        ASSERT_TRUE(s.f.gate->waitForArrivals(arrived + 1));
        s.f.vm->applicationShouldTerminate(BackupStudioViewModel::TerminationRequest::user, {}, {});
        s.f.gate->open();
        ASSERT_TRUE(s.f.drainUntilIdle());
        ASSERT_FALSE(s.f.dialogs->alerts.empty());
        std::vector<QAbstractButton*> buttons;
        const auto quit = QtStudioDialogs::alertBox(s.f.dialogs->alerts.back(), nullptr, buttons);
        // The "&" of the answer shows as itself instead of marking a shortcut.
        ASSERT_EQ(buttons.size(), 3u);
        EXPECT_EQ(buttons[1]->text(),
                  language == VaelLanguage::en ? QString("Safely Stop && Quit") : QString("Güvenle Durdur ve Çık"));
        texts.merge(offeredTexts(*quit));
        texts.insert(quit->text());
        texts.insert(quit->informativeText());

        for (const bool withKey : {true, false}) {
            BackupPlan drive = plan;
            drive.destination = {};
            drive.destination.kind = BackupDestinationKind::externalDrive;
            drive.destination.volumeName = "Backup SSD";
            drive.destination.volumeSubpath = "Vael";
            texts.insert(QString::fromStdString(EmergencyRecoveryKitGenerator::generateHTML(
                drive, std::nullopt, withKey ? std::optional<std::string>("VAEL-1234") : std::nullopt, language,
                Date{})));
        }

        for (const char* word : kOtherPlatformWords) {
            const QRegularExpression pattern(QString::fromUtf8(word));
            for (const QString& text : texts) {
                const QRegularExpressionMatch match = pattern.match(text);
                if (!match.hasMatch()) continue;
                const qsizetype at = std::max<qsizetype>(0, match.capturedStart() - 40);
                ADD_FAILURE() << "\"" << word << "\" in: …" << text.mid(at, 100).toStdString() << "…";
            }
        }
    }
    s.f.vm->setLanguage(VaelLanguage::en);
}
