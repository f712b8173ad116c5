// URL and suite commands, the live tile and quitting, on the view model without a display.

#include "StudioFixture.hpp"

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
    EXPECT_EQ(f.vm->selectedPlanID(), second.id);
    f.executor->runPending();
    EXPECT_EQ(f.vm->history().size(), 2u);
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
                            [](const BackupPlan&) { return std::optional<std::string>(); });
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
            EXPECT_EQ(alert.message, "Backup Operation in Progress");
            EXPECT_NE(alert.informativeText.find("interrupt \"Docs\"."), std::string::npos);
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
            // The log says the run ended because the program was quitting.
            EXPECT_TRUE(f.logged(VaelLogLevel::warn, "lifecycle", "Stopping \"Docs\" because VaelBackup is quitting"));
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
