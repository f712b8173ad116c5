// The Backup Plans tab, offscreen, over a real view model, a real configuration folder and real
// local vaults.

#include "VaelBackupApp/Screens/Plans/PlanDetailPane.hpp"
#include "VaelBackupApp/Screens/Plans/PlanDetailParts.hpp"
#include "VaelBackupApp/Screens/Plans/PlansTabList.hpp"
#include "VaelBackupApp/Screens/Plans/PlansTabView.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/Folders.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <mutex>

using namespace vael;
using namespace vael::test;
using vael::test::StudioFixture;

namespace {

// Checks how the list and the detail pane of the Plans workspace follow the view model, and how a
// plan's folder is handed to a file manager or the desktop. Most tests fill the StudioFixture's
// store, start its view model and then build a Tab, which shows the workspace at a fixed size.
// Button presses go through Tab::click, which runs queued work and settles the widgets; runs and
// selections wait in settleModel or on f.drain. Dialog answers are queued on the fixture before
// the click that asks for them. The file manager tests need no view model: DesktopHandoffs records
// requests to the desktop, while PrivateSessionBus and FakeFileManager stand in for a real
// session.
std::vector<std::string> texts(const std::vector<PlanFeatureBadgeView*>& badges) {
    std::vector<std::string> out;
    for (const PlanFeatureBadgeView* badge : badges) out.push_back(badge->text().toStdString());
    return out;
}

// Compares whole strings, so a badge whose text is known only in part has to be searched with find
// instead.
bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Every hand-off to the desktop (opening a file, showing a folder), kept instead of made.
struct DesktopHandoffs {
    // Guards requests between the hook, which appends, and taken(), which copies, so a hand-off
    // may arrive on another thread than the one the test polls from.
    std::mutex mutex;
    std::vector<platform::DesktopRequest> requests;
    DesktopHandoffs() {
        // The hook captures this, so the destructor has to clear it; otherwise a later hand-off
        // would write into a dead object. Returning true reports the hand-off as done, and the
        // tests expect showFolderInFileManager to pass that success on.
        platform::setDesktopHandoffForTesting([this](const platform::DesktopRequest& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            return true;
        });
    }
    ~DesktopHandoffs() { platform::setDesktopHandoffForTesting(nullptr); }
    // Returns a copy made under the lock, so callers can look at the requests while new ones are
    // being added. Each call is a fresh snapshot, which is what lets a drain condition poll it.
    std::vector<platform::DesktopRequest> taken() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

// The workspace over the fixture's view model, with every folder it opens kept.
struct Tab {
    // Held by reference, so the fixture has to be declared before the Tab and outlive it.
    StudioFixture& f;
    // Declared before view because the callback given to view appends here: members are built in
    // this order and destroyed in reverse, so the list exists for as long as the view can call
    // back.
    std::vector<std::string> openedFolders;
    PlansWorkspaceView view;
    explicit Tab(StudioFixture& fixture)
        : f(fixture), view(*fixture.vm, [this](const std::string& folder) { openedFolders.push_back(folder); }) {
        // The view has to be shown, not just built: QWidget::isVisible() is false while a parent
        // is hidden, and click() as well as many expectations depend on it.
        view.resize(1180, 720);
        view.show();
        settle(view);
    }
    PlansTabList& list() { return *view.plansListPane(); }
    PlanDetailPane& detail() { return *view.planDetailPane(); }
    // Gives a reference to the pane's current parts. A test that compares the parts before and
    // after a refresh has to take its own copy of the struct.
    const PlanDetailPane::Shown& shown() { return detail().shown(); }
    // Clicks a button and lets the view model's follow-ups on the main queue run.
    void click(QAbstractButton* button) {
        // A failing ASSERT leaves only this method, not the test that called it. It still keeps a
        // null or hidden button from being pressed, and the failure is recorded.
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        // click() runs directly connected slots before it returns, so dialog answers must be
        // queued before this method is called. Work those slots post to the executor runs next,
        // and the widgets settle last, once the model has its new state.
        button->click();
        f.executor->runPending();
        settle(view);
    }
    // Waits until no snapshots are loading and no run is in progress, then runs what the finished
    // work queued, then lets the widgets catch up. With the last two steps swapped, the view would
    // settle on the state before the queued updates. A timeout is recorded as a failure, but the
    // test goes on.
    void settleModel() {
        EXPECT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots() && !f.vm->liveProgress().isActive(); }));
        f.executor->runPending();
        settle(view);
    }
};

// A file manager on a private session bus. It answers on the bus's own thread (or one of its
// own), so a caller on the GUI thread may block on it.
class FakeFileManager : public QDBusVirtualObject {
public:
    QStringList shownFolders() {
        // The test thread reads the list while handleMessage may be appending to it on the serving
        // thread, so both take the lock.
        std::lock_guard lock(mutex_);
        return shown_;
    }
    QString introspect(const QString&) const override {
        // Describes the one method handled below: an array of strings, the folder URIs, followed
        // by a single string, both going in and nothing coming back.
        return "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowFolders\">"
               "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method></interface>";
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false tells Qt that the message was not handled, and Qt then answers the
        // caller with a D-Bus error.
        if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowFolders") return false;
        {
            std::lock_guard lock(mutex_);
            // The folders are recorded before the reply is sent, so a caller that waited for the
            // reply finds them in shownFolders(). value(0) gives an empty variant when the message
            // has no arguments, which adds nothing.
            shown_ += message.arguments().value(0).toStringList();
        }
        return connection.send(message.createReply());
    }

private:
    std::mutex mutex_;
    QStringList shown_;
};

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        // --nofork keeps the daemon as this process's own child, so kill() in the destructor
        // reaches it. --print-address=1 makes it write its address to standard output, where the
        // constructor reads it.
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        // Each wait has its own limit of ten seconds. On failure, for instance when dbus-daemon is
        // not installed, the constructor returns early and leaves address_ empty, which isUp()
        // reports as false.
        if (!daemon_.waitForStarted(10'000) || !QTest::qWaitFor([&] { return daemon_.canReadLine(); }, 10'000)) return;
        // The line ends in a newline, which has to go before the text can serve as a bus address.
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        // Qt keeps a connection under its name until it is disconnected by that name, so each one
        // opened by connect() is dropped here, while the daemon is still running.
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        // Waits for the killed process to end, so that the QProcess member is not destroyed with
        // its child still running.
        daemon_.waitForFinished(5'000);
    }
    bool isUp() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        // The name is kept for the destructor. Each call needs a name not yet in use, since Qt
        // hands back the existing connection for a name it already knows.
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

}  // namespace

TEST(PlansTab, WithoutPlansTheListShowsItsTitleAndEmptyTextAndTheDetailItsEmptyState) {
    StudioFixture f;
    f.start();
    Tab tab(f);
    // With no plan stored, the list swaps its rows area for the empty text and the pane swaps its
    // scroll area for the empty state. Both halves of each pair are checked, so showing the two
    // together would fail.
    EXPECT_EQ(tab.list().width(), PlansTabList::columnWidth);
    EXPECT_EQ(tab.list().title()->text(), "Configured Plans");
    EXPECT_EQ(tab.list().importButton()->toolTip(), "Import plans (.json)");
    EXPECT_EQ(tab.list().exportButton()->toolTip(), "Export plans (.json, zero secrets)");
    EXPECT_TRUE(tab.list().newPlanButton()->toolTip().isEmpty());
    EXPECT_TRUE(tab.list().emptyText()->isVisible());
    EXPECT_EQ(tab.list().emptyText()->text(), "No plans yet. Click + to add one.");
    EXPECT_FALSE(tab.list().rowsArea()->isVisible());
    EXPECT_TRUE(tab.detail().emptyState()->isVisible());
    EXPECT_FALSE(tab.detail().scrollArea()->isVisible());
    EXPECT_EQ(tab.detail().emptyText()->text(), "Select or create a backup plan.");

    // The new-plan button opens the editor; the list stays empty until the editor saves.
    tab.click(tab.list().newPlanButton());
    EXPECT_TRUE(f.vm->isPresentingPlanEditor());
    ASSERT_TRUE(f.vm->editingPlan());
    EXPECT_TRUE(tab.list().emptyText()->isVisible());
    f.vm->saveEditedPlan(*f.vm->editingPlan(), "", "", "");
    settle(tab.view);
    EXPECT_FALSE(tab.list().emptyText()->isVisible());
    ASSERT_EQ(tab.list().rows().size(), 1u);
    EXPECT_TRUE(tab.detail().scrollArea()->isVisible());

    // The language changes while a plan is still listed and the empty texts are hidden. They must
    // still come up in Turkish once the plan is deleted.
    f.vm->setLanguage(VaelLanguage::tr);
    // Taken by value, so the argument to deletePlan does not refer into the list from which the
    // plan is being removed.
    const BackupPlan saved = f.vm->plans().front();
    f.vm->deletePlan(saved);
    settle(tab.view);
    EXPECT_EQ(tab.list().title()->text(), "Kayıtlı Planlar");
    EXPECT_EQ(tab.list().emptyText()->text(), "Henüz plan yok. Eklemek için + tıklayın.");
    EXPECT_EQ(tab.list().importButton()->toolTip(), "Planları içe aktar (.json)");
    EXPECT_EQ(tab.detail().emptyText()->text(), "Bir yedekleme planı seçin veya oluşturun.");
}

TEST(PlansTab, RowsShowEachPlanInOrderAndAClickSelectsIt) {
    StudioFixture f;
    BackupPlan docs = f.makePlan("Docs");
    docs.schedule = BackupScheduleKind::daily;
    // 1,536 bytes divided by 1,024 is 1.5, so the row must read "1.5 KB". Photos gets no stored
    // bytes and must read "0 B".
    docs.lastStoredBytes = 1'536;
    BackupPlan photos = f.makePlan("Photos");
    // The lock on a row follows encryption: Photos is switched off here and must show none, while
    // Docs keeps what makePlan gave it and must show one.
    photos.encryptionEnabled = false;
    photos.schedule = BackupScheduleKind::manual;
    photos.destination.kind = BackupDestinationKind::sftp;
    photos.destination.remoteUsername = "ada";
    photos.destination.remoteHost = "nas.local";
    photos.destination.remotePort = 22;
    photos.destination.remotePath = "/srv/photos";
    // Replaces the whole stored list in one step, before the view model starts. The order given
    // here, Docs then Photos, is the order expected of the rows.
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans = {docs, photos}; });
    f.start();
    Tab tab(f);

    const auto& rows = tab.list().rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(tab.list().emptyText()->isVisible());
    struct Expected {
        QString name, symbol, summary, schedule, bytes;
        bool lock;
    };
    const Expected expected[] = {
        {"Docs", "folder.fill.badge.gearshape", QString::fromStdString(docs.destination.summaryText()), "Daily",
         "1.5 KB", true},
        {"Photos", "terminal.fill", "sftp://ada@nas.local:22/srv/photos", "Manual Only", "0 B", false},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(rows[i]->name(), expected[i].name);
        EXPECT_EQ(rows[i]->symbolName(), expected[i].symbol);
        EXPECT_EQ(rows[i]->summary(), expected[i].summary);
        EXPECT_EQ(rows[i]->schedule(), expected[i].schedule);
        EXPECT_EQ(rows[i]->storedBytes(), expected[i].bytes);
        EXPECT_EQ(rows[i]->showsLock(), expected[i].lock);
    }
    // Nothing chosen yet: the first row is the selected one and the detail shows its plan.
    EXPECT_TRUE(rows[0]->isSelected());
    EXPECT_FALSE(rows[1]->isSelected());
    EXPECT_EQ(tab.shown().title->text(), "Docs");

    // A row is pressed with a real mouse event at its centre. settleModel follows because its wait
    // also covers loading the newly selected plan's snapshots.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
    tab.settleModel();
    EXPECT_EQ(f.vm->selectedPlanID(), photos.id);
    EXPECT_FALSE(rows[0]->isSelected());
    EXPECT_TRUE(rows[1]->isSelected());
    EXPECT_EQ(tab.shown().title->text(), "Photos");

    // A run that stores bytes, or a change of language, shows at once.
    f.vm->setLanguage(VaelLanguage::tr);
    settle(tab.view);
    ASSERT_EQ(tab.list().rows().size(), 2u);
    EXPECT_EQ(tab.list().rows()[0]->schedule(), "Günlük");
    EXPECT_TRUE(tab.list().rows()[1]->isSelected());
}

TEST(PlansTab, ImportOfTheOwnExportReplacesOrSkipsAndExportWritesNoSecrets) {
    StudioFixture f;
    const BackupPlan docs = f.addPlan("Docs");
    f.start();
    Tab tab(f);
    const std::filesystem::path exported = f.dir / "plans-out.json";
    // The path dialog takes its answer from this queue, so the path has to be there before the
    // export button is pressed.
    f.dialogs->pathAnswers = {exported.string()};
    tab.click(tab.list().exportButton());
    ASSERT_TRUE(std::filesystem::exists(exported));
    ASSERT_EQ(f.dialogs->panels.size(), 1u);
    EXPECT_EQ(f.dialogs->panels[0].proposedName, "vaelbackup-plans.json");
    {
        // The inner scope closes the file before the imports below read it again. The text
        // searched for is the fixture plans' passphrase, the same one typed at the prompt in the
        // test of the actions.
        std::ifstream in(exported);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(text.find("correct horse battery"), std::string::npos);
    }

    // The same plan read back is no second plan on its vault, whether replaced or skipped.
    for (const std::size_t answer : {0u, 1u}) {
        f.dialogs->pathAnswers = {exported.string()};
        // The answer is the index of the chosen alert button. Both choices must leave one row with
        // the same id, name and selection, so a second row in either round means the plan was
        // duplicated.
        f.dialogs->alertAnswers = {answer};
        tab.click(tab.list().importButton());
        ASSERT_EQ(tab.list().rows().size(), 1u);
        EXPECT_EQ(tab.list().rows()[0]->planID(), docs.id);
        EXPECT_EQ(tab.list().rows()[0]->name(), "Docs");
        EXPECT_TRUE(tab.list().rows()[0]->isSelected());
    }

    // A file that is not JSON changes nothing.
    const std::filesystem::path broken = f.dir / "broken.json";
    test::writeTextFile(broken, "{ not json");
    f.dialogs->pathAnswers = {broken.string()};
    tab.click(tab.list().importButton());
    EXPECT_EQ(tab.list().rows().size(), 1u);
    // The refusal has to be visible as well as harmless: a toast is raised, and its second field
    // is set.
    EXPECT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().second);
}

TEST(PlansTab, TheDetailPaneSummarisesThePlan) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    // A source inside the home folder is shown from "~".
    const std::filesystem::path inHome = platform::homeFolder() / "Projects";
    std::filesystem::create_directories(inHome);
    // Added after the source makePlan already supplied, so the plan has two and this one is at
    // index 1 in the path labels and the reveal buttons.
    plan.sourcePaths.push_back(inHome.string());
    plan.schedule = BackupScheduleKind::continuousOnChange;
    plan.continuousDebounceSeconds = 45;
    plan.allowedWiFiSSIDs = {"Home", "Office"};
    plan.postBackupHookCommand = "/usr/bin/true";
    plan.maxBandwidthMBps = 250;
    plan.secondaryDestination = BackupDestinationConfig{};
    plan.secondaryDestination->localPath = (f.dir / "offsite").string();
    // Three entries, one a duplicate and one blank, together with no presets, must be reported by
    // the rules line below as "2 patterns (0 presets)".
    plan.customExcludePatterns = {"*.tmp", "*.tmp", "   "};
    plan.exclusionPresets = {};
    plan.retention.keepLast = 7;
    plan.retention.keepMonthly = 12;
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans = {plan}; });
    f.start();
    Tab tab(f);

    const auto& shown = tab.shown();
    EXPECT_EQ(shown.title->text(), "Docs");
    EXPECT_EQ(shown.destinationLine->fullText().toStdString(),
              "Local / NAS Folder · " + plan.destination.summaryText());
    const std::vector<std::string> badges = texts(shown.badges);
    // The encryption badge has to come first. The others are looked up anywhere in the list, so
    // their order is left open.
    EXPECT_EQ(badges.front(), "AES-256-GCM");
    for (const char* expected : {"3-2-1 Offsite", "Home, Office", "Pre/Post Hooks", "250 MB/s"})
        EXPECT_TRUE(contains(badges, expected)) << expected;
    // The debounce of 45 seconds appears as "(45s)" inside a longer badge, so this looks for a
    // part of the text rather than the whole badge.
    EXPECT_TRUE(std::any_of(badges.begin(), badges.end(),
                            [](const std::string& text) { return text.find("(45s)") != std::string::npos; }));
    // An encrypted vault with a secondary destination offers every action.
    for (VaelButton* button : {shown.test, shown.sync, shown.dryRun, shown.edit, shown.backUpNow, shown.recoveryKey,
                               shown.rotate, shown.recoveryKit, shown.remove}) {
        // A button the plan does not offer is a null pointer rather than a hidden widget, so this
        // check has to come before the button is used.
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_EQ(shown.sync->text(), "3-2-1 Sync");
    EXPECT_EQ(shown.remove->text(), "Remove Plan");
    EXPECT_EQ(shown.estimateCard, nullptr);

    EXPECT_EQ(shown.sourcesHeading->text(), "Source Folders (2)");
    EXPECT_EQ(shown.noSources, nullptr);
    ASSERT_EQ(shown.sourcePaths.size(), 2u);
    EXPECT_EQ(shown.sourcePaths[1]->text(), "~/Projects");
    // The folder opened is the whole path, not the one shown.
    tab.click(shown.revealButtons[1]);
    EXPECT_EQ(tab.openedFolders, std::vector<std::string>{inHome.string()});

    // Five retention pills in a fixed order. The two ends are compared with the values set above:
    // keepLast 7 first and keepMonthly 12 last.
    ASSERT_EQ(shown.pills.size(), 5u);
    EXPECT_EQ(shown.pills[0]->label(), "Last");
    EXPECT_EQ(shown.pills[0]->value(), "7");
    EXPECT_EQ(shown.pills[4]->label(), "Monthly");
    EXPECT_EQ(shown.pills[4]->value(), "12");
    EXPECT_GE(shown.pills[0]->width(), 62);
    EXPECT_EQ(shown.rulesLine->text(), "Active exclude rules: 2 patterns (0 presets)");

    // A change of language redraws every text of the pane.
    f.vm->setLanguage(VaelLanguage::tr);
    settle(tab.view);
    EXPECT_EQ(tab.shown().edit->text(), "Düzenle");
    EXPECT_EQ(tab.shown().sync->text(), "3-2-1 Eşitle");
    EXPECT_EQ(tab.shown().remove->text(), "Planı Kaldır");
    EXPECT_EQ(tab.shown().sourcesHeading->text(), "Kaynak Klasörler (2)");
    EXPECT_EQ(tab.shown().rulesLine->text(), "Aktif hariç tutma kuralı: 2 desen (0 hazır paket)");
    EXPECT_EQ(tab.shown().pills[0]->label(), "Son");
}

TEST(PlansTab, WhatThePaneLeavesOutDependsOnModeAndEncryption) {
    struct Case {
        const char* what;
        BackupPlanMode mode;
        bool encrypted;
        bool secondary;
        bool sources;
        std::string firstBadge;
        bool offsiteBadge, syncButton, keyButtons;
        // A mirror has no key and no snapshots to keep or thin out, whatever its encryption flag
        // says; the recovery kit, the key on paper, goes with the key buttons.
        bool vaultControls = true;
    };
    // The mirror case sets both encryption and a secondary destination and still expects no
    // offsite badge, sync button or key buttons, so the mode outranks both settings. It is also
    // the one row that spells out the last field; the others take its default of true.
    const Case cases[] = {
        {"mirror with secondary", BackupPlanMode::mirrorCloneSafetyNet, true, true, true, "Mirror + SafetyNet", false,
         false, false, false},
        {"unencrypted vault", BackupPlanMode::encryptedVault, false, false, true, "Unencrypted", false, false, false},
        {"vault without sources", BackupPlanMode::encryptedVault, true, false, false, "AES-256-GCM", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case keeps toasts, alerts and stored plans from carrying over,
        // which the exact count of one alert below depends on.
        StudioFixture f;
        BackupPlan plan = f.makePlan("Plan");
        plan.backupMode = c.mode;
        plan.encryptionEnabled = c.encrypted;
        if (c.secondary) plan.secondaryDestination = BackupDestinationConfig{};
        if (!c.sources) plan.sourcePaths.clear();
        f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans = {plan}; });
        f.start();
        Tab tab(f);
        const auto& shown = tab.shown();
        const std::vector<std::string> badges = texts(shown.badges);
        EXPECT_EQ(badges.front(), c.firstBadge);
        EXPECT_EQ(contains(badges, "3-2-1 Offsite"), c.offsiteBadge);
        EXPECT_EQ(shown.sync != nullptr, c.syncButton);
        EXPECT_EQ(shown.recoveryKey != nullptr, c.keyButtons);
        EXPECT_EQ(shown.rotate != nullptr, c.keyButtons);
        EXPECT_EQ(shown.recoveryKit != nullptr, c.keyButtons);
        EXPECT_EQ(shown.pills.empty(), !c.vaultControls);
        // The heading exists in both modes, but for a mirror its text must not start with
        // "Retention".
        EXPECT_EQ(shown.retentionHeading->text().startsWith("Retention"), c.vaultControls);
        EXPECT_NE(shown.remove, nullptr);
        EXPECT_EQ(shown.noSources != nullptr, !c.sources);
        if (!c.sources) {
            EXPECT_EQ(shown.sourcesHeading->text(), "Source Folders (0)");
            EXPECT_EQ(shown.noSources->text(), "No source folders configured yet.");
            // Dry-Run and Back Up Now stay and the view model answers them.
            tab.click(shown.dryRun);
            // The two buttons refuse in different ways: the dry run answers with a toast, and the
            // backup with an alert that stays in the dialog's list.
            EXPECT_TRUE(f.sawToast("Add at least one source folder first.", true));
            tab.click(tab.shown().backUpNow);
            ASSERT_EQ(f.dialogs->alerts.size(), 1u);
            EXPECT_EQ(f.dialogs->alerts[0].message, "No Source Folders Selected");
        }
    }
}

TEST(PlansTab, EachActionCallsItsOperation) {
    StudioFixture f;
    const BackupPlan docs = f.addPlan("Docs");
    const BackupPlan other = f.addPlan("Other");
    // Stored before the start, so that the recovery key button has a known key to show further
    // down.
    f.store->saveRecoveryKey("RK-1234-5678", docs.id);
    f.start();
    Tab tab(f);
    DesktopHandoffs handoffs;

    tab.click(tab.shown().edit);
    EXPECT_TRUE(f.vm->isPresentingPlanEditor());
    EXPECT_EQ(f.vm->editingPlan()->id, docs.id);
    // Each step puts the view model back as it was, here by closing the editor, so the next button
    // starts without a leftover sheet.
    f.vm->dismissPlanEditor();

    tab.click(tab.shown().rotate);
    ASSERT_TRUE(f.vm->rekeyTargetPlan());
    EXPECT_EQ(f.vm->rekeyTargetPlan()->id, docs.id);
    f.vm->setRekeyTargetPlan(std::nullopt);

    // The key is shown once the plan's passphrase is typed.
    f.dialogs->promptAnswers.push_back("correct horse battery");
    tab.click(tab.shown().recoveryKey);
    EXPECT_EQ(f.vm->newlyCreatedRecoveryKey(), "RK-1234-5678");
    f.vm->clearNewlyCreatedRecoveryKey();

    tab.click(tab.shown().test);
    // The test of the connection finishes after the click has returned, so its message has to be
    // awaited. The dry run below is awaited in the same way.
    ASSERT_TRUE(f.drain([&] { return f.vm->lastConnectionTestMessage().has_value(); }));

    // A dry run of the shown plan puts its estimate card up; selecting another plan takes it away.
    tab.click(tab.shown().dryRun);
    ASSERT_TRUE(f.drain([&] { return f.vm->lastDryRunEstimate().has_value(); }));
    settle(tab.view);
    ASSERT_NE(tab.shown().estimateCard, nullptr);
    // Nothing has been backed up yet, so all 20 files of the source count as new and none as
    // cached. The amount to scan is left out of the check, and just the end of the line is
    // compared.
    EXPECT_TRUE(tab.shown().estimateLine->text().contains("20 new/modified · 0 unchanged cached"));
    EXPECT_TRUE(tab.shown().estimateLine->text().endsWith(" to scan"));
    saveOnGround(tab.view, "plans.png");

    tab.click(tab.shown().backUpNow);
    tab.settleModel();
    // An ASSERT, because front() on an empty history would be undefined behaviour.
    ASSERT_FALSE(f.vm->history().empty());
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_EQ(f.vm->history().front().planID, docs.id);
    // The run's stored bytes reach the row.
    EXPECT_NE(tab.list().rows()[0]->storedBytes(), "0 B");

    const std::filesystem::path kit = f.dir / "kit.html";
    f.dialogs->pathAnswers = {kit.string()};
    tab.click(tab.shown().recoveryKit);
    // Waits for both the file and the request to the desktop, since the file may exist before the
    // hand-off is made. It also makes sure back() below has an element to return.
    ASSERT_TRUE(f.drain([&] { return std::filesystem::exists(kit) && !handoffs.taken().empty(); }));
    EXPECT_EQ(handoffs.taken().back().target, kit.string());

    QTest::mouseClick(tab.list().rows()[1], Qt::LeftButton, {}, tab.list().rows()[1]->rect().center());
    tab.settleModel();
    EXPECT_EQ(tab.shown().title->text(), "Other");
    EXPECT_EQ(tab.shown().estimateCard, nullptr);
    (void)other;
}

// A run from the pane, a card's click and the pane's Remove each change what the tab shows while
// their click is handled: the cards and the pane's parts stay the same widgets and show the change.
TEST(PlansTab, TheListAndThePaneStayThroughTheRefreshTheirClicksBring) {
    StudioFixture f;
    f.addPlan("Docs");
    f.addPlan("Other");
    f.start();
    Tab tab(f);
    // A copy of the row pointers. Comparing it later with the list's current vector shows whether
    // the same widgets are still there, in the same order.
    const std::vector<PlansTabRow*> rows = tab.list().rows();
    ASSERT_EQ(rows.size(), 2u);
    // Copies the struct of pointers, so that later states of the pane can be compared with the
    // widgets seen here.
    const PlanDetailPane::Shown before = tab.shown();
    ASSERT_EQ(before.sourcePaths.size(), 1u);

    tab.click(before.backUpNow);
    tab.settleModel();
    ASSERT_FALSE(f.vm->history().empty());
    EXPECT_EQ(tab.list().rows(), rows);
    EXPECT_NE(rows[0]->storedBytes(), "0 B");
    EXPECT_EQ(tab.shown().backUpNow, before.backUpNow);
    EXPECT_EQ(tab.shown().sourcePaths, before.sourcePaths);

    QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
    tab.settleModel();
    EXPECT_EQ(tab.list().rows(), rows);
    EXPECT_TRUE(rows[1]->isSelected());
    EXPECT_FALSE(rows[0]->isSelected());
    EXPECT_EQ(tab.shown().title, before.title);
    EXPECT_EQ(before.title->text(), "Other");

    // A QPointer turns null when its widget is destroyed, so it can be asked afterwards, whereas
    // the raw pointer in rows would dangle.
    QPointer<PlansTabRow> removedRow = rows[1];
    // Index 0 is the "Remove Plan" button and index 1 is "Cancel".
    f.dialogs->alertAnswers = {0};
    tab.click(before.remove);
    // The card leaves the list during the click, before the widget itself is deleted.
    EXPECT_EQ(tab.list().rows(), std::vector<PlansTabRow*>{rows[0]});
    EXPECT_EQ(tab.shown().remove, before.remove);
    EXPECT_EQ(before.title->text(), "Docs");
    // Objects released with deleteLater() go when a DeferredDelete event reaches them. Sending
    // those events by hand makes the deletion happen here instead of at some later turn of the
    // event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(removedRow) << "the removed plan's card goes once the click is over";
}

TEST(PlansTab, SyncCopiesTheVaultToTheSecondaryDestination) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    plan.secondaryDestination = BackupDestinationConfig{};
    // The test does not create this folder itself, so finding it filled at the end shows that the
    // program wrote there.
    plan.secondaryDestination->localPath = (f.dir / "offsite").string();
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans = {plan}; });
    f.start();
    Tab tab(f);
    // The backup comes first so that the vault has content for the sync to copy.
    tab.click(tab.shown().backUpNow);
    tab.settleModel();
    tab.click(tab.shown().sync);
    tab.settleModel();
    EXPECT_TRUE(std::filesystem::exists(f.dir / "offsite"));
    EXPECT_FALSE(std::filesystem::is_empty(f.dir / "offsite"));
}

TEST(PlansTab, RemovePlanAsksFirstAndOnlyAYesRemovesThePlanAndItsSecrets) {
    StudioFixture f;
    const BackupPlan docs = f.addPlan("Docs");
    const BackupPlan other = f.addPlan("Other");
    f.store->saveRecoveryKey("RK-1", docs.id);
    f.start();
    Tab tab(f);

    // Cancel, or the dialog closed: the plan and its secrets stay.
    for (const std::optional<std::size_t> answer : {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
        // An empty optional stands for the dialog being closed without a choice and must count as
        // a no, just like index 1, "Cancel".
        f.dialogs->alertAnswers = {answer};
        tab.click(tab.shown().remove);
        EXPECT_EQ(f.vm->plans().size(), 2u);
        EXPECT_EQ(tab.list().rows().size(), 2u);
        EXPECT_EQ(tab.shown().title->text(), "Docs");
    }
    ASSERT_EQ(f.dialogs->alerts.size(), 2u);
    // Refers into the recorded alerts, so the checks on it are made before the next click adds
    // another one.
    const StudioAlert& asked = f.dialogs->alerts.front();
    EXPECT_EQ(asked.style, StudioAlert::Style::warning);
    EXPECT_EQ(asked.message, "Remove \"Docs\"?");
    EXPECT_NE(asked.informativeText.find("secret store"), std::string::npos);
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Remove Plan", "Cancel"}));
    // The store is asked as well as the view model, since a plan could still be listed on screen
    // and already be gone from disk.
    EXPECT_EQ(f.store->loadPlans().size(), 2u);
    EXPECT_TRUE(f.store->loadVaultPassphrase(docs.id));
    EXPECT_TRUE(f.store->loadRecoveryKey(docs.id));

    // Yes: the plan goes, the next one is shown, the vault folder stays.
    f.dialogs->alertAnswers = {0};
    tab.click(tab.shown().remove);
    ASSERT_EQ(tab.list().rows().size(), 1u);
    EXPECT_EQ(tab.shown().title->text(), "Other");
    EXPECT_TRUE(tab.list().rows()[0]->isSelected());
    EXPECT_TRUE(f.sawToast("Plan removed (stored backup data untouched).", false));

    f.dialogs->alertAnswers = {0};
    tab.click(tab.shown().remove);
    EXPECT_TRUE(tab.detail().emptyState()->isVisible());
    EXPECT_TRUE(tab.list().emptyText()->isVisible());
    EXPECT_TRUE(f.store->loadPlans().empty());
    // The secrets go on a worker, which the view model's end waits for.
    f.vm.reset();
    EXPECT_FALSE(f.store->loadVaultPassphrase(docs.id));
    EXPECT_FALSE(f.store->loadRecoveryKey(docs.id));
    // No recovery key was saved for this plan, so its passphrase is the secret to check.
    EXPECT_FALSE(f.store->loadVaultPassphrase(other.id));
}

TEST(PlansTab, WithoutAFileManagerServiceAFolderOpensWithTheDesktopsDefaultProgram) {
    DesktopHandoffs handoffs;
    // No socket exists at this path, so the connection is never established and the folder has to
    // take the desktop route.
    const QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "plans-tab-nobus");
    EXPECT_TRUE(showFolderInFileManager(none, "/srv/data/photos"));
    // Gives the name back to Qt, because the next test opens a connection under the same name.
    QDBusConnection::disconnectFromBus("plans-tab-nobus");
    ASSERT_EQ(handoffs.taken().size(), 1u);
    EXPECT_EQ(handoffs.taken()[0].kind, platform::DesktopRequest::Kind::open);
    EXPECT_EQ(handoffs.taken()[0].target, "/srv/data/photos");
}

// A plan may back up one file: its button shows the file selected in its folder rather than
// opening it with its program; a folder source still opens as itself.
TEST(PlansTab, ASingleFileSourceIsRevealedAndAFolderSourceOpened) {
    DesktopHandoffs handoffs;
    TempDir dir("plans-tab-sources");
    const std::filesystem::path file = dir / "ledger.sqlite";
    writeTextFile(file, "rows\n");
    const QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "plans-tab-nobus");
    EXPECT_TRUE(showSourceInFileManager(none, file.string()));
    EXPECT_TRUE(showSourceInFileManager(none, dir.path().string()));
    QDBusConnection::disconnectFromBus("plans-tab-nobus");
    // Compares kind, target and order together: the file must come first as a reveal, then its
    // folder as an open.
    EXPECT_EQ(handoffs.taken(),
              (std::vector<platform::DesktopRequest>{{platform::DesktopRequest::Kind::reveal, file.string()},
                                                     {platform::DesktopRequest::Kind::open, dir.path().string()}}));
}

TEST(PlansTab, AFolderOpensThroughTheFileManagersShowFoldersWhileOneServesTheBus) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    DesktopHandoffs handoffs;
    QThread serving;
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    auto* fileManager = new FakeFileManager;
    fileManager->moveToThread(&serving);
    serving.start();
    // The service and the caller use separate connections to the same bus, so the call really
    // passes through the daemon.
    QDBusConnection service = bus.connect("plans-tab-file-manager");
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", fileManager));
    const QDBusConnection caller = bus.connect("plans-tab-caller");

    EXPECT_TRUE(showFolderInFileManager(caller, "/srv/my photos"));
    EXPECT_EQ(fileManager->shownFolders(), QStringList{"file:///srv/my%20photos"});
    EXPECT_TRUE(handoffs.taken().empty());

    // Once the file manager has left the bus, the folder goes to the desktop's default program.
    service.unregisterObject("/org/freedesktop/FileManager1");
    service.unregisterService("org.freedesktop.FileManager1");
    EXPECT_TRUE(showFolderInFileManager(caller, "/srv/music"));
    ASSERT_EQ(handoffs.taken().size(), 1u);
    EXPECT_EQ(handoffs.taken()[0].target, "/srv/music");
    // Still one entry, so the second folder did not reach the file manager.
    EXPECT_EQ(fileManager->shownFolders().size(), 1);

    // The order matters: quit() ends the thread's event loop, wait() returns once the thread has
    // finished, and only then is the object that lived on it deleted. A QThread must not be
    // destroyed while it is running.
    serving.quit();
    serving.wait();
    delete fileManager;
}

TEST(PlansTab, ThePaneSaysWhenThePlanRunsNextAsTheDashboardDoesAndKeepsItCurrent) {
    using namespace std::chrono_literals;
    StudioFixture f;
    // Cut to whole minutes and then held fixed, so the real time the test takes cannot shift the
    // minute counts.
    const Date now = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
    BackupPlan plan = f.makePlan("Docs");
    plan.schedule = BackupScheduleKind::hourly;
    // An hourly plan that last ran 18 minutes ago is due in 60 - 18 = 42 minutes, the figure
    // expected below.
    plan.lastRunAt = now - 18min;
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans = {plan}; });
    f.start();
    Tab tab(f);
    Date clock = now;
    // The lambda captures clock by reference, so assigning to clock moves the pane's time without
    // setting a new function.
    tab.detail().setNow([&] { return clock; });
    ASSERT_NE(tab.shown().nextRun, nullptr);
    EXPECT_EQ(tab.shown().nextRun->text().toStdString(), planNextRunText(plan, now, VaelLanguage::en));
    EXPECT_EQ(tab.shown().nextRun->text(), "Next: in 42 min");

    // Time passing: the pane's own tick, and its showing again.
    EXPECT_TRUE(tab.detail().nextRunTicker()->isActive());
    clock = now + 10min;
    // Fires the timer's signal by hand instead of waiting for a real tick. Ten minutes on, 42 has
    // become 32.
    QMetaObject::invokeMethod(tab.detail().nextRunTicker(), "timeout");
    EXPECT_EQ(tab.shown().nextRun->text(), "Next: in 32 min");
    clock = now + 20min;
    // Hiding and showing again must refresh the line without a tick: twenty minutes on, 22 are
    // left.
    tab.detail().hide();
    tab.detail().show();
    EXPECT_EQ(tab.shown().nextRun->text(), "Next: in 22 min");

    // A change the view model reports: the plan switched off.
    plan.isEnabled = false;
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans = {plan}; });
    // Writing to the store does not go through the view model, so it is told to read the plans
    // again. The executor then delivers the change to the pane.
    f.vm->reloadFromStore();
    f.executor->runPending();
    EXPECT_EQ(tab.shown().nextRun->text(), "Next: off");
}

TEST(PlansTab, TheCardsAndThePaneSayHowTheLastRunWent) {
    using namespace std::chrono_literals;
    StudioFixture f;
    const BackupPlan docs = f.makePlan("Docs");
    BackupPlan broken = f.makePlan("Broken");
    // The vault folder would have to be made inside a regular file.
    writeTextFile(f.dir / "blocker", "x");
    broken.destination.localPath = (f.dir / "blocker" / "vault").string();
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans = {docs, broken}; });
    f.start();
    Tab tab(f);
    // The list and the pane each have their own time source, and both get the fixture's clock, so
    // the ages they show move when the test advances it.
    tab.list().setNow([&] { return f.clock.now(); });
    tab.detail().setNow([&] { return f.clock.now(); });
    ASSERT_EQ(tab.list().rows().size(), 2u);
    EXPECT_EQ(tab.list().rows()[0]->lastRun(), "Not run yet");
    EXPECT_EQ(tab.shown().lastRun->fullText(), "Not run yet");

    for (const BackupPlan& plan : {docs, broken}) {
        // Started on the view model because the pane's button acts on the shown plan, and Broken
        // is not selected. Waiting after each run keeps the two in order, which leaves Broken's
        // run at the front of the history for the last check.
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
    }
    f.vm->clearNewlyCreatedRecoveryKey();
    f.clock.advance(5min);
    // Advancing the fixture's clock does not redraw anything by itself, so both views are
    // refreshed by hand before their texts are read.
    tab.list().refresh();
    tab.detail().refresh();
    settle(tab.view);
    const Date now = f.clock.now();
    // Looks the plan up again by its id, because docs and broken were copied before the runs and
    // do not hold the new lastRunAt.
    const auto since = [&](const BackupPlan& plan) {
        return QString::fromStdString(dashboardRelativeDate(*f.storedPlan(plan.id)->lastRunAt, now));
    };
    // The cards say it in the dashboard rows' words, in the colour of what happened.
    const std::vector<PlansTabRow*> rows = tab.list().rows();
    EXPECT_EQ(rows[0]->lastRun(), "Last run: " + since(docs));
    EXPECT_EQ(rows[1]->lastRun(), "Last run: Failed · " + since(broken));
    EXPECT_EQ(rows[1]->lastRunColor(), VaelGlassTokens::danger);

    // The page adds what the history says of the run.
    const QString stored = tab.shown().lastRun->fullText();
    // Checked as far as the plus sign; the number of bytes stored after it is not fixed by the
    // test.
    EXPECT_TRUE(stored.startsWith("Last run: " + since(docs) + " · 20 files · +")) << stored.toStdString();
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
    tab.settleModel();
    const QString failed = tab.shown().lastRun->fullText();
    // The start and the end are checked separately: first the outcome and its age, then the
    // message that the newest history entry holds for the failed run.
    EXPECT_TRUE(failed.startsWith("Last run: Failed · " + since(broken) + " · ")) << failed.toStdString();
    EXPECT_TRUE(failed.endsWith(QString::fromStdString(f.vm->history().front().summaryMessage)))
        << failed.toStdString();
}
