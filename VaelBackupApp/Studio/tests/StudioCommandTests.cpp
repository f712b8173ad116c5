// URL and suite commands, the live tile and quitting, on the view model without a display.

#include "StudioFixture.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/PopoverAndSettingsViewState.hpp"

#include "VaelBackupCore/Plans/BackupURLCommand.hpp"
#include "VaelKit/Suite/VaelSuiteCommand.hpp"
#include "VaelKit/Suite/VaelSuiteCommandKind.hpp"

using namespace vael;
using vael::test::StudioFixture;
using Reply = BackupStudioViewModel::TerminateReply;
using Request = BackupStudioViewModel::TerminationRequest;

namespace {

void openURL(StudioFixture& f, const std::string& url) {
    const auto command = BackupURLCommand::parse(url);
    ASSERT_TRUE(command) << url;
    f.vm->handleURLCommand(*command, url);
}

VaelSuiteCommandEnvelope envelope(VaelSuiteCommandKind kind, std::optional<std::string> payload = std::nullopt) {
    VaelSuiteCommandEnvelope e;
    e.kind = kind;
    e.payload = std::move(payload);
    return e;
}

// Whether a backup of `plan` was started (it holds the slot under its name).
bool started(StudioFixture& f, const std::string& planName) {
    return f.vm->liveProgress().isActive() && f.vm->liveProgress().activePlanName() == planName;
}

}  // namespace

TEST(StudioCommands, TabNamesOfURLsAndUnknownNamesLeaveTheTab) {
    StudioFixture f;
    f.start();
    const std::vector<std::pair<std::string, BackupStudioTab>> table{
        {"vaelbackup://plans", BackupStudioTab::plans},
        {"vaelbackup://timetravel", BackupStudioTab::timeTravel},
        {"vaelbackup://restore", BackupStudioTab::timeTravel},
        {"vaelbackup://prune", BackupStudioTab::verifyAndPrune},
        {"vaelbackup://drives", BackupStudioTab::drives},
        {"vaelbackup://tab/SMART", BackupStudioTab::drives},
        {"vaelbackup://settings", BackupStudioTab::settings},
        {"vaelbackup://logs", BackupStudioTab::settings},
        {"vaelbackup://dashboard", BackupStudioTab::dashboard},
        {"vaelbackup://bind", BackupStudioTab::drives},
    };
    for (const auto& [url, tab] : table) {
        f.vm->setActiveTab(BackupStudioTab::plans == tab ? BackupStudioTab::settings : BackupStudioTab::plans);
        openURL(f, url);
        EXPECT_EQ(f.vm->activeTab(), tab) << url;
    }
    // A host this program does not know changes nothing.
    f.vm->setActiveTab(BackupStudioTab::plans);
    openURL(f, "vaelbackup://frobnicate");
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::plans);
    EXPECT_TRUE(f.toasts.empty());
    // Each command received is in the log, the unknown one too.
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "command", "URL command received: vaelbackup://tab/SMART"));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "command", "URL command received: vaelbackup://frobnicate"));
}

TEST(StudioCommands, ARunCommandRunsTheNamedPlanOrNothing) {
    StudioFixture f;
    const BackupPlan first = f.addPlan("First");
    const BackupPlan second = f.addPlan("Second");
    f.start();

    // A name in another letter case.
    openURL(f, "vaelbackup://run?plan=sECOND");
    EXPECT_TRUE(started(f, "Second"));
    ASSERT_TRUE(f.drainUntilIdle());

    // The id in lower case, through the suite's command.
    std::string lowerID = first.id.string();
    for (char& c : lowerID) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupRunPlan, lowerID));
    EXPECT_TRUE(started(f, "First"));
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().size(), 2u);

    // A plan that matches nothing runs nothing, whichever plan is selected, and says so.
    f.vm->selectPlan(second);
    for (const auto& send : std::vector<std::function<void()>>{
             [&] { openURL(f, "vaelbackup://run?plan=Nope"); },
             [&] { openURL(f, "vaelbackup://verify?plan=Nope"); },
             [&] { f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupRunPlan, "Nope")); },
         }) {
        f.toasts.clear();
        send();
        EXPECT_FALSE(f.vm->liveProgress().isActive());
        ASSERT_EQ(f.toasts.size(), 1u);
        EXPECT_TRUE(f.toasts.front().second);
        EXPECT_NE(f.toasts.front().first.find("Nope"), std::string::npos) << f.toasts.front().first;
    }
    // An empty plan is no plan either: it never runs them all.
    f.toasts.clear();
    openURL(f, "vaelbackup://run?plan=");
    EXPECT_FALSE(f.vm->liveProgress().isActive());
    EXPECT_TRUE(f.sawToast("was not found", true));
    EXPECT_EQ(f.vm->selectedPlanID(), second.id);
    f.executor->runPending();
    EXPECT_EQ(f.vm->history().size(), 2u);
}

// Any program, and a web page through the browser, can send a run command. A plan the user has
// switched off (as every imported plan arrives) is not run by one, whatever names it, and nothing
// of it runs (its pre-run hook included); the user can still run it from the program's own window.
TEST(StudioCommands, ASwitchedOffPlanIsRunByNoCommandOnlyByTheUser) {
    StudioFixture f;
    const BackupPlan on = f.addPlan("On");
    BackupPlan off = f.makePlan("Off");
    off.isEnabled = false;
    const std::filesystem::path marker = f.dir / "pre-run-hook-ran";
    off.preBackupHookCommand = "touch '" + marker.string() + "'";
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(off); });
    f.start();

    for (const auto& send : std::vector<std::pair<std::string, std::function<void()>>>{
             {"URL by name", [&] { openURL(f, "vaelbackup://run?plan=off"); }},
             {"URL by id", [&] { openURL(f, "vaelbackup://run?plan=" + off.id.string()); }},
             {"suite command", [&] { f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupRunPlan, "Off")); }},
         }) {
        SCOPED_TRACE(send.first);
        f.toasts.clear();
        send.second();
        EXPECT_FALSE(f.vm->liveProgress().isActive());
        ASSERT_EQ(f.toasts.size(), 1u);
        EXPECT_TRUE(f.toasts.front().second);
        EXPECT_NE(f.toasts.front().first.find("\"Off\" is switched off"), std::string::npos) << f.toasts.front().first;
        EXPECT_NE(f.toasts.front().first.find("switch it on with \"Enabled\" in its editor"), std::string::npos);
        ASSERT_TRUE(f.drainUntilIdle());
    }
    EXPECT_TRUE(f.logged(VaelLogLevel::warn, "command", "switched-off plan \"Off\" was refused"));
    EXPECT_TRUE(f.vm->history().empty());

    // Every plan through another program's run-all commands: only the one switched on.
    for (const auto& send : std::vector<std::function<void()>>{
             [&] { openURL(f, "vaelbackup://runall"); },
             [&] { f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupRunAll)); },
             [&] { f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupRunPlan, "")); },
         }) {
        send();
        ASSERT_TRUE(f.drainUntilIdle());
    }
    ASSERT_EQ(f.vm->history().size(), 3u);
    for (const BackupRunHistoryRecord& record : f.vm->history()) EXPECT_EQ(record.planID, on.id);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(f.storedPlan(off.id)->lastRunAt);

    // The user's own request from the window runs it.
    f.vm->runBackup(off);
    EXPECT_TRUE(started(f, "Off"));
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().front().planID, off.id);
    EXPECT_TRUE(std::filesystem::exists(marker));

    // Switched on, a command runs it.
    BackupPlan switchedOn = *f.storedPlan(off.id);
    switchedOn.isEnabled = true;
    f.vm->saveEditedPlan(switchedOn, "", "", "");
    ASSERT_TRUE(f.drainUntilIdle());
    openURL(f, "vaelbackup://run?plan=Off");
    EXPECT_TRUE(started(f, "Off"));
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().size(), 5u);
}

// With the passphrase gone from the secret store (a keyring reset, a new computer), every way the
// user asks for a run asks for it and runs with what is typed; a run nobody asked for cannot ask,
// and its notification says where to give it.
TEST(StudioCommands, EveryRunTheUserAsksForAsksForAMissingPassphrase) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("My Files", false);
    plan.schedule = BackupScheduleKind::hourly;
    const BackupPlan other = f.makePlan("Other");
    f.store->savePlans({plan, other});
    f.start();
    const std::string account = BackupConfigStore::vaultPassphraseAccount(plan.id);
    struct Way {
        std::string name;
        std::function<void()> ask;
        std::size_t runs;
    };
    const std::vector<Way> ways{
        {"URL", [&] { openURL(f, "vaelbackup://run?plan=My%20Files"); }, 1},
        {"suite command", [&] { f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupRunPlan, "My Files")); },
         1},
        {"run every plan", [&] { f.vm->runAllEnabledPlans(); }, 2},
        {"the plan's own button", [&] { f.vm->runBackup(f.vm->plans().front()); }, 1},
    };
    std::size_t runs = 0;
    for (const Way& way : ways) {
        f.secrets->remove(BackupConfigStore::keychainService, account);
        f.dialogs->promptAnswers = {"correct horse battery"};
        const std::size_t prompts = f.dialogs->prompts.size();
        way.ask();
        ASSERT_EQ(f.dialogs->prompts.size(), prompts + 1) << way.name;
        EXPECT_EQ(f.dialogs->prompts.back().message, "Vault Passphrase Required") << way.name;
        ASSERT_TRUE(f.drain([&] { return f.vm->history().size() == runs + way.runs; })) << way.name;
        ASSERT_TRUE(f.drainUntilIdle()) << way.name;
        runs += way.runs;
        for (std::size_t i = 0; i < way.runs; ++i)
            EXPECT_EQ(f.vm->history()[i].status, BackupRunStatus::succeeded) << way.name;
        EXPECT_EQ(f.store->loadVaultPassphrase(plan.id), "correct horse battery") << way.name;
        f.vm->clearNewlyCreatedRecoveryKey();
    }

    // Declined, the plan does not run; run-all goes on with the plans it can run.
    f.secrets->remove(BackupConfigStore::keychainService, account);
    f.dialogs->promptAnswers = {std::nullopt};
    f.vm->runAllEnabledPlans();
    ASSERT_TRUE(f.drain([&] { return f.vm->history().size() == runs + 1; }));
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().front().planName, "Other");

    // The schedule asks nobody: the run fails and its notification says how to go on.
    f.clock.advance(std::chrono::hours(2));
    const std::size_t prompts = f.dialogs->prompts.size();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->checkScheduledDuePlans(done); }));
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.dialogs->prompts.size(), prompts);
    EXPECT_EQ(f.vm->history().front().planName, "My Files");
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::failed);
    ASSERT_FALSE(f.notifications.empty());
    EXPECT_NE(f.notifications.back().body.find("Run the plan in VaelBackup to enter its passphrase"), std::string::npos)
        << f.notifications.back().body;
}

// Names from a plans file or a link are shown as the import review shows them, in every list,
// toast and notification: hidden and direction characters written out, cut to a sane length, and
// a look-alike of another plan's name marked, its note naming that plan.
TEST(StudioPlanNames, NamesFromOutsideAreShownAsTheReviewShowsThem) {
    StudioFixture f;
    const BackupPlan latin = f.addPlan("Invoices");
    const BackupPlan cyrillic = f.addPlan("Inv\u043Eices");
    const BackupPlan reversed = f.addPlan("Invoice\u202Egpj.exe");
    const BackupPlan same = f.addPlan("Invoice\u202Egpj.exe");
    f.start();

    struct Case {
        const BackupPlan& plan;
        std::string shown;
        bool noted;
    };
    for (const Case& c : {Case{latin, "Invoices \u26A0", true}, Case{cyrillic, "Inv\u043Eices \u26A0", true},
                          // The very same name twice is no look-alike: both are the user's.
                          Case{reversed, "Invoice\\u202Egpj.exe", false}, Case{same, "Invoice\\u202Egpj.exe", false}}) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(f.vm->planNameAsShown(c.plan), c.shown);
        EXPECT_EQ(f.vm->planLookAlikeNote(c.plan).has_value(), c.noted);
    }
    EXPECT_EQ(*f.vm->planLookAlikeNote(latin),
              "Looks like the name of the plan \u201CInv\u043Eices\u201D: check which is which before you run or edit it");
    // The same names in the dashboard's rows and the tray's.
    const DashboardPlansState rows =
        dashboardPlansState(f.vm->plans(), f.clock.now(), VaelLanguage::en, std::nullopt,
                            [](const BackupPlan&) { return std::optional<PlanLastRunLine>(); });
    ASSERT_EQ(rows.rows.size(), 4u);
    EXPECT_EQ(rows.rows[1].name, "Inv\u043Eices \u26A0");
    EXPECT_EQ(rows.rows[2].name, "Invoice\\u202Egpj.exe");
    const PopoverState popover = popoverState(*f.vm, f.clock.now());
    EXPECT_EQ(popover.rows[2].name, "Invoice\\u202Egpj.exe");

    // A link naming no plan by a name of 3,000 characters: the toast names it cut, on one line.
    openURL(f, "vaelbackup://run?plan=" + std::string(3000, 'x') + "%E2%80%AE%0A");
    ASSERT_FALSE(f.toasts.empty());
    const std::string& toast = f.toasts.back().first;
    EXPECT_LT(toast.size(), 200u) << toast;
    EXPECT_NE(toast.find(std::string(64, 'x') + "\u2026"), std::string::npos) << toast;
    EXPECT_EQ(toast.find('\n'), std::string::npos);
    EXPECT_EQ(toast.find("\u202E"), std::string::npos);
}

TEST(StudioCommands, VerifyURLVerifiesAndOtherProgramsCommandsOnlyComeForward) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    int opened = 0;
    f.vm->onOpenStudioRequested = [&] { ++opened; };
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());

    openURL(f, "vaelbackup://verify?plan=docs");
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::verifyAndPrune);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.vm->lastVerifyReport());
    EXPECT_TRUE(f.vm->lastVerifyReport()->isHealthy());

    // The suite's verify command opens the tab and verifies nothing.
    f.vm->setActiveTab(BackupStudioTab::plans);
    f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupOpenVerify, "Docs"));
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::verifyAndPrune);
    EXPECT_FALSE(f.vm->liveProgress().isActive());
    EXPECT_EQ(opened, 1);

    // A sibling's command: one that opens its interface brings the studio forward, a headless
    // one is ignored; neither changes anything here.
    f.vm->setActiveTab(BackupStudioTab::plans);
    VaelSuiteCommandKind openUI{}, headless{};
    bool haveOpenUI = false, haveHeadless = false;
    for (int raw = 0; raw < static_cast<int>(VaelSuiteCommandKind::backupRunAll); ++raw) {
        const auto kind = static_cast<VaelSuiteCommandKind>(raw);
        const bool isOpenUI = executionStyle(kind) == VaelSuiteCommandExecutionStyle::openUI;
        if (isOpenUI && !haveOpenUI) openUI = kind, haveOpenUI = true;
        if (!isOpenUI && !haveHeadless) headless = kind, haveHeadless = true;
    }
    ASSERT_TRUE(haveOpenUI && haveHeadless);
    f.vm->handleSuiteCommand(envelope(openUI, "Docs"));
    EXPECT_EQ(opened, 2);
    f.vm->handleSuiteCommand(envelope(headless, "Docs"));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::plans);
    EXPECT_FALSE(f.vm->liveProgress().isActive());
}

TEST(StudioCommands, BindVolumeOpensTheEditorOnlyForAnExternalVolume) {
    StudioFixture f;
    DiskVolumeInfo external;
    external.id = "sdb1";
    external.wholeDiskID = "sdb";
    external.name = "Travel";
    external.mountPoint = "/media/user/Travel";
    external.isMounted = true;
    external.isRemovable = true;
    DiskVolumeInfo boot = external;
    boot.id = "nvme0n1p2";
    boot.mountPoint = "/";
    boot.isBootVolume = true;
    boot.isInternal = true;
    PhysicalDiskInfo disk;
    disk.volumes = {boot, external};
    f.disks = {disk};
    f.start();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->refreshDrivesOnly(done); }));

    f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupBindVolume, "/"));
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::drives);
    EXPECT_FALSE(f.vm->isPresentingPlanEditor());

    f.vm->handleSuiteCommand(envelope(VaelSuiteCommandKind::backupBindVolume, "/media/user/Travel"));
    ASSERT_TRUE(f.vm->isPresentingPlanEditor());
    EXPECT_EQ(f.vm->editingPlan()->destination.kind, BackupDestinationKind::externalDrive);
    EXPECT_EQ(f.vm->editingPlan()->name, "Travel Backup");
}

TEST(StudioCommands, TheTileFollowsScoreAndRun) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    const VaelLiveActivityTile idle = f.vm->suiteTile(std::nullopt);
    EXPECT_EQ(idle.titleEN, "VaelBackup · 1 plan");
    EXPECT_EQ(idle.titleTR, "VaelBackup · 1 plan");
    EXPECT_EQ(idle.primaryMetric, std::to_string(f.vm->healthSummary().score) + "/100");
    EXPECT_EQ(idle.tone, f.vm->healthSummary().score < 80 ? VaelLiveActivityTile::Tone::warning
                                                           : VaelLiveActivityTile::Tone::success);
    EXPECT_EQ(idle.priority, 35);
    EXPECT_FALSE(idle.progress);

    f.vm->runBackup(plan);
    const VaelLiveActivityTile active = f.vm->suiteTile(std::string("Backing up Docs…"));
    EXPECT_EQ(active.titleEN, "Backing up Docs…");
    EXPECT_EQ(active.titleTR, "Backing up Docs…");
    EXPECT_EQ(active.tone, VaelLiveActivityTile::Tone::active);
    EXPECT_EQ(active.priority, 85);
    EXPECT_TRUE(active.progress);
    ASSERT_TRUE(f.drainUntilIdle());
}

// A quit the user asks for while the plan editor holds unsaved edits asks first; keeping them
// brings the window forward and quits nothing. Nothing is asked when the editor holds no edits,
// nor by the system's request, which cannot wait for an answer.
TEST(StudioQuit, UnsavedEditsOfAPlanAreNotDroppedWithoutAsking) {
    struct Case {
        const char* name;
        bool unsaved;
        Request request;
        std::optional<std::size_t> answer;
        Reply reply;
        bool asks;
    };
    const Case cases[] = {
        {"keep editing", true, Request::user, 1u, Reply::cancel, true},
        {"question closed", true, Request::user, std::nullopt, Reply::cancel, true},
        {"discard and quit", true, Request::user, 0u, Reply::now, true},
        {"nothing edited", false, Request::user, {}, Reply::now, false},
        {"logout", true, Request::system, {}, Reply::now, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f;
        const BackupPlan plan = f.addPlan("Docs");
        f.start();
        // A new plan opened with nothing in it holds nothing to lose.
        f.vm->beginCreatingNewPlan(std::nullopt, std::nullopt);
        EXPECT_EQ(f.vm->applicationShouldTerminate(Request::user, {}, {}), Reply::now);
        EXPECT_TRUE(f.dialogs->alerts.empty());
        f.vm->dismissPlanEditor();
        int broughtForward = 0;
        f.vm->onOpenStudioRequested = [&] { ++broughtForward; };
        f.vm->beginEditingPlan(plan);
        f.vm->planEditorHasUnsavedChanges = [&] { return c.unsaved; };
        f.dialogs->alertAnswers = {c.answer};
        EXPECT_EQ(f.vm->applicationShouldTerminate(c.request, {}, {}), c.reply);
        ASSERT_EQ(f.dialogs->alerts.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            const StudioAlert& alert = f.dialogs->alerts.front();
            EXPECT_EQ(alert.message, "Discard Unsaved Plan Changes?");
            EXPECT_NE(alert.informativeText.find("changes to \"Docs\" that are not saved"), std::string::npos);
            EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Discard & Quit", "Keep Editing"}));
            EXPECT_EQ(alert.defaultButton, 1u);
        }
        EXPECT_EQ(broughtForward, c.reply == Reply::cancel ? 1 : 0);
        EXPECT_TRUE(f.vm->isPresentingPlanEditor());
    }

    // A new plan opened on a folder handed to the program is unsaved work, untouched or not.
    StudioFixture f;
    f.start();
    f.vm->beginCreatingNewPlan((f.dir / "Photos").string(), std::nullopt);
    f.vm->planEditorHasUnsavedChanges = [] { return false; };
    f.dialogs->alertAnswers = {1u};
    EXPECT_EQ(f.vm->applicationShouldTerminate(Request::user, {}, {}), Reply::cancel);
    ASSERT_EQ(f.dialogs->alerts.size(), 1u);
    EXPECT_EQ(f.dialogs->alerts.front().message, "Discard Unsaved Plan Changes?");
}

TEST(StudioQuit, EachPolicyWhileIdleAndDuringUserAndScheduledRuns) {
    struct Case {
        const char* name;
        ActiveBackupClosePolicy policy;
        Request request;
        std::optional<std::size_t> alertAnswer;
        bool scheduled;
        Reply reply;
        bool hides;
        bool asks;
    };
    const Case cases[] = {
        {"keep in tray", ActiveBackupClosePolicy::keepInMenuBar, Request::user, {}, false, Reply::cancel, true, false},
        {"stop and quit", ActiveBackupClosePolicy::cancelAndQuit, Request::user, {}, false, Reply::later, false, false},
        {"stop and quit, scheduled run", ActiveBackupClosePolicy::cancelAndQuit, Request::user, {}, true, Reply::later,
         false, false},
        {"ask: keep", ActiveBackupClosePolicy::ask, Request::user, 0u, false, Reply::cancel, true, true},
        {"ask: stop", ActiveBackupClosePolicy::ask, Request::user, 1u, false, Reply::later, false, true},
        {"ask: cancel", ActiveBackupClosePolicy::ask, Request::user, 2u, false, Reply::cancel, false, true},
        {"ask: closed", ActiveBackupClosePolicy::ask, Request::user, std::nullopt, false, Reply::cancel, false, true},
        {"logout under keep in tray", ActiveBackupClosePolicy::keepInMenuBar, Request::system, {}, true, Reply::later,
         false, false},
        {"signal under ask", ActiveBackupClosePolicy::ask, Request::system, {}, false, Reply::later, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f;
        const BackupPlan plan = f.addPlan("Docs");
        f.start();
        f.vm->updateSettings([&](BackupAppSettings& s) { s.closePolicy = c.policy; });

        // Idle: quits at once, whatever the policy; nothing is asked.
        int terminated = 0;
        EXPECT_EQ(f.vm->applicationShouldTerminate(c.request, {}, [&] { ++terminated; }), Reply::now);
        EXPECT_TRUE(f.dialogs->alerts.empty());
        const std::string quitting = c.request == Request::user ? "VaelBackup quitting (asked by the user)"
                                                                : "VaelBackup quitting (a signal, logout or shutdown)";
        EXPECT_TRUE(f.logged(VaelLogLevel::info, "lifecycle", quitting));

        // The run waits at the vault's opening, so the quit finds it under way.
        f.gate->close();
        if (c.scheduled) {
            // Daily and never run: due.
            ASSERT_EQ(plan.schedule, BackupScheduleKind::daily);
            f.vm->checkScheduledDuePlans();
            // Its conditions are asked on a worker; the run starts back on the main queue.
            ASSERT_TRUE(f.drain([&] { return f.vm->liveProgress().isActive(); }));
        } else {
            f.vm->runBackup(plan);
        }
        ASSERT_TRUE(f.gate->waitForArrivals(1));
        ASSERT_TRUE(f.vm->liveProgress().isActive());
        if (c.alertAnswer) f.dialogs->alertAnswers.push_back(c.alertAnswer);
        int hidden = 0;
        const Reply reply = f.vm->applicationShouldTerminate(c.request, [&] { ++hidden; }, [&] { ++terminated; });
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(hidden, c.hides ? 1 : 0);
        ASSERT_EQ(f.dialogs->alerts.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            const StudioAlert& alert = f.dialogs->alerts.front();
            EXPECT_EQ(alert.message, "Backup in Progress");
            EXPECT_NE(alert.informativeText.find("interrupt the backup of \"Docs\"."), std::string::npos);
            EXPECT_EQ(alert.buttons,
                      (std::vector<std::string>{"Keep Running in the Tray", "Safely Stop & Quit", "Cancel"}));
        }
        f.gate->open();
        if (reply == Reply::later) {
            // The quit completes only once the run has ended and recorded that it was cancelled.
            EXPECT_EQ(terminated, 0);
            ASSERT_TRUE(f.drain([&] { return terminated == 1; }));
            ASSERT_FALSE(f.vm->history().empty());
            EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::cancelled);
            // The log says the run ended because the program was quitting; the history names
            // what stopped it, a user's quit or the system's request.
            EXPECT_TRUE(f.logged(VaelLogLevel::warn, "lifecycle", "Stopping \"Docs\" because VaelBackup is quitting"));
            EXPECT_EQ(f.vm->history().front().summaryMessage,
                      c.request == Request::user
                          ? "Backup of \"Docs\" stopped: VaelBackup was quitting."
                          : "Backup of \"Docs\" stopped: the system asked VaelBackup to end (a signal such as "
                            "SIGTERM, a logout or a shutdown).");
        } else {
            // Refused: the run goes on to its end.
            ASSERT_TRUE(f.drainUntilIdle());
            EXPECT_EQ(terminated, 0);
            ASSERT_FALSE(f.vm->history().empty());
            EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
        }
    }
}

// The quit question asks about the running operation; once that has ended, whether by itself or
// stopped by a signal that came while the question was open, the question closes unanswered and
// the quit goes on.
TEST(StudioQuit, TheQuestionClosesWhenTheRunItAsksAboutEnds) {
    struct Case {
        const char* name;
        bool signalWhileAsking;
        BackupRunStatus recorded;
    };
    const Case cases[] = {
        {"the run ends by itself", false, BackupRunStatus::succeeded},
        {"a signal stops the run", true, BackupRunStatus::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f;
        const BackupPlan plan = f.addPlan("Docs");
        f.start();
        ASSERT_EQ(f.vm->settings().closePolicy, ActiveBackupClosePolicy::ask);
        f.gate->close();
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.gate->waitForArrivals(1));
        ASSERT_TRUE(f.vm->liveProgress().isActive());

        int terminated = 0;
        std::optional<Reply> signalReply;
        f.dialogs->duringAlert = [&] {
            if (c.signalWhileAsking)
                signalReply = f.vm->applicationShouldTerminate(Request::system, {}, [&] { ++terminated; });
            f.gate->open();
            ASSERT_TRUE(f.drain([&] { return !f.dialogs->openAlert; }));
        };
        // Whatever the user would have answered, the question is gone first.
        f.dialogs->alertAnswers.push_back(0u);
        int hidden = 0;
        const Reply reply = f.vm->applicationShouldTerminate(Request::user, [&] { ++hidden; }, [&] { ++terminated; });
        EXPECT_EQ(f.dialogs->alerts.size(), 1u);
        EXPECT_EQ(f.dialogs->dismissals, 1);
        EXPECT_EQ(reply, Reply::now);
        EXPECT_EQ(hidden, 0);
        EXPECT_EQ(signalReply, c.signalWhileAsking ? std::optional(Reply::later) : std::nullopt);
        EXPECT_EQ(terminated, c.signalWhileAsking ? 1 : 0);
        EXPECT_FALSE(f.vm->liveProgress().isActive());
        ASSERT_FALSE(f.vm->history().empty());
        EXPECT_EQ(f.vm->history().front().status, c.recorded);
        EXPECT_TRUE(f.logged(VaelLogLevel::info, "lifecycle", "VaelBackup quitting (asked by the user)"));
    }
}

// What runs is named wherever the studio speaks of it: the question asked before quitting during a
// restore is about the restore, and the restore stopped from the banner says what stopped it, in
// amber, neither a success nor a failure.
TEST(StudioQuit, TheQuestionAndTheStopNameTheRestoreThatRuns) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_FALSE(f.vm->history().empty());
    const std::string snapshotID = *f.storedPlan(plan.id)->lastSnapshotID;

    f.gate->close();
    f.dialogs->pathAnswers.push_back((f.dir / "restored").string());
    f.vm->restoreSnapshot(snapshotID, plan, std::nullopt, RestoreConflictPolicy::keepBoth);
    ASSERT_TRUE(f.gate->waitForArrivals(1));
    f.dialogs->alertAnswers.push_back(2u);
    EXPECT_EQ(f.vm->applicationShouldTerminate(Request::user, {}, {}), Reply::cancel);
    ASSERT_EQ(f.dialogs->alerts.size(), 1u);
    EXPECT_EQ(f.dialogs->alerts.front().message, "Restore in Progress");
    EXPECT_NE(f.dialogs->alerts.front().informativeText.find("interrupt the restore from \"Docs\"."),
              std::string::npos)
        << f.dialogs->alerts.front().informativeText;

    f.vm->cancelActiveOperation();
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
    const std::optional<StudioToastState> toast = studioToastState(*f.vm);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message, "Restore from \"Docs\" stopped: you pressed Stop.");
    EXPECT_FALSE(toast->isError);
    EXPECT_EQ(toast->symbolColor, VaelGlassTokens::warning);
    // The "Stopping…" toast, with its tick, gives way to it.
    for (const StudioToastState& shown : studioToastStates(*f.vm))
        EXPECT_NE(shown.message, "Stopping operation safely…");
}
