// Runs nobody is watching: the notifications they leave, a change that comes while the program is
// busy, and a plans file that cannot be read at start.

#include "StudioFixture.hpp"

#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace vael;
using vael::test::readTextFile;
using vael::test::StudioFixture;
using vael::test::writeTextFile;

namespace {

const StudioNotification* lastNotification(const StudioFixture& f) {
    return f.notifications.empty() ? nullptr : &f.notifications.back();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A vault found below the login's home folder instead of at the absolute path its plan names, as
// the SFTP store reports it for a vault an earlier version wrote there.
class FoundElsewhere final : public ForwardingRepositoryBackend {
public:
    using ForwardingRepositoryBackend::ForwardingRepositoryBackend;
    std::optional<VaultLocationNote> locationNote() override { return VaultLocationNote{"/srv/vault", "srv/vault"}; }
};

class FoundElsewhereOpener final : public RepositoryOpener {
public:
    explicit FoundElsewhereOpener(std::shared_ptr<const RepositoryOpener> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override {
        return std::make_unique<FoundElsewhere>(inner_->open(plan, secret));
    }

private:
    std::shared_ptr<const RepositoryOpener> inner_;
};

// A destination that cannot be reached, at once.
class UnreachableOpener final : public RepositoryOpener {
public:
    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan&, const std::optional<std::string>&) const override {
        throw BackupError::ioFailed("unreachable");
    }
};

// Holds each save until its account has been read once (for at most ten seconds).
class SavesAfterFirstLoad final : public SecretBackend {
public:
    explicit SavesAfterFirstLoad(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}
    void save(std::string_view secret, std::string_view service, std::string_view account) override {
        {
            std::unique_lock lock(mutex_);
            read_.wait_for(lock, std::chrono::seconds(10), [&] { return loaded_.contains(std::string(account)); });
        }
        inner_->save(secret, service, account);
    }
    std::optional<std::string> load(std::string_view service, std::string_view account) override {
        auto value = inner_->load(service, account);
        std::lock_guard lock(mutex_);
        loaded_.insert(std::string(account));
        read_.notify_all();
        return value;
    }
    void remove(std::string_view service, std::string_view account) override { inner_->remove(service, account); }
    bool exists(std::string_view service, std::string_view account) override { return inner_->exists(service, account); }

private:
    std::shared_ptr<SecretBackend> inner_;
    std::mutex mutex_;
    std::condition_variable read_;
    std::set<std::string> loaded_;
};

}  // namespace

TEST(StudioNotifications, ARunThatStoresNothingTellsWhyAndWhatToDoWhenNobodyWatches) {
    struct Case {
        std::string what;
        std::function<void(StudioFixture&, BackupPlan&)> prepare;
        std::string title;
        std::string nextStep;
    };
    const std::vector<Case> cases{
        {"failure",
         [](StudioFixture& f, BackupPlan& plan) {
             // The vault folder would have to be made inside a regular file.
             writeTextFile(f.dir / "blocker", "x");
             plan.destination.localPath = (f.dir / "blocker" / "vault").string();
         },
         "Backup failed · Docs", ""},
        {"free-space floor",
         [](StudioFixture& f, BackupPlan&) {
             f.store->updateSettings([](BackupAppSettings& s) { s.minimumFreeSpaceGB = 1 << 30; });
         },
         "Backup held back · Docs", "Free space on "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StudioFixture f;
        BackupPlan plan = f.makePlan("Docs");
        plan.schedule = BackupScheduleKind::hourly;
        c.prepare(f, plan);
        f.store->savePlans({plan});
        f.start();
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->checkScheduledDuePlans(done); }));
        ASSERT_TRUE(f.drainUntilIdle());
        ASSERT_EQ(f.vm->history().size(), 1u);
        const StudioNotification* notice = lastNotification(f);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->title, c.title);
        EXPECT_TRUE(notice->urgent);
        // The reason, as the history keeps it, and the way on.
        EXPECT_TRUE(contains(notice->body, f.vm->history().front().summaryMessage)) << notice->body;
        EXPECT_TRUE(contains(notice->body, c.nextStep)) << notice->body;
    }
}

TEST(StudioNotifications, AMassDeletionBlockSaysOnceHowToGoOn) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    plan.ransomwareGuardEnabled = true;
    plan.ransomwareMaxDeletePercent = 20;
    plan.continuousDebounceSeconds = 5;
    plan.schedule = BackupScheduleKind::continuousOnChange;
    f.store->savePlans({plan});
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);

    for (int i = 0; i < 15; ++i)
        std::filesystem::remove(std::filesystem::path(plan.sourcePaths.front()) / "docs" /
                                ("note-" + std::to_string(i) + ".txt"));
    f.clock.advance(std::chrono::minutes(5));
    f.vm->runContinuousBackupIfAllowed(plan.id);
    ASSERT_TRUE(f.drain([&] { return f.vm->history().size() == 2; }));
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::held);
    const StudioNotification* notice = lastNotification(f);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->title, "Backup held back · Docs");
    const std::string wayOn =
        "raise the deletion limit to 76% or more, or turn the guard off in the plan editor, then "
        "run again.";
    EXPECT_TRUE(contains(notice->body, wayOn)) << notice->body;
    EXPECT_EQ(notice->body.find(wayOn), notice->body.rfind(wayOn)) << notice->body;
    EXPECT_TRUE(contains(notice->body, "Plans › \"Docs\" › Edit")) << notice->body;
    EXPECT_TRUE(contains(notice->body, "Max allowed delete %: 20%")) << notice->body;
    // The guards have a limit and a switch, nothing that lets one run through.
    EXPECT_FALSE(contains(notice->body, "one run")) << notice->body;
}

// A scheduled run that does not happen, because its vault is in use, or that a guard holds back
// is neither a success nor a failure: it is written to the history as what it was with its reason,
// told away from the window, and shown with the amber warning sign, in the toast, the dashboard's
// history and the plan's last-run line. A refusal the next ticks repeat is recorded and told once.
TEST(StudioNotifications, ARefusedOrHeldScheduledRunIsRecordedToldAndMarkedAsAWarning) {
    struct Case {
        std::string what;
        std::function<void(StudioFixture&, BackupPlan&)> prepare;
        BackupRunStatus status;
        std::string title;
        std::string reason;
        // Where in the window the way on is taken, said in the window too.
        std::string wayOn;
        BackupPlanMode mode = BackupPlanMode::encryptedVault;
    };
    const std::string holder = "VaelBackup:Docs (PID " + std::to_string(::getppid()) + ")";
    const std::vector<Case> cases{
        {"vault in use",
         [](StudioFixture&, BackupPlan& plan) {
             // Held by a living process of this machine, as the command line's run holds it.
             RepositoryLockRecord held = RepositoryLockRecord::current("VaelBackup:Docs");
             held.pid = ::getppid();
             writeTextFile(std::filesystem::path(plan.destination.localPath) / "lock.json", held.encode());
         },
         BackupRunStatus::refused, "Backup not started · Docs", holder, "once the vault is free"},
        {"free-space floor",
         [](StudioFixture& f, BackupPlan&) {
             f.vm->updateSettings([](BackupAppSettings& s) { s.minimumFreeSpaceGB = 1 << 30; });
         },
         BackupRunStatus::held, "Backup held back · Docs", "Not enough free space",
         "lower the free-space floor in Settings & Logs"},
        // A mirror on the same disk is held by the same floor.
        {"free-space floor of a mirror",
         [](StudioFixture& f, BackupPlan&) {
             f.vm->updateSettings([](BackupAppSettings& s) { s.minimumFreeSpaceGB = 1 << 30; });
         },
         BackupRunStatus::held, "Backup held back · Docs", "Not enough free space",
         "lower the free-space floor in Settings & Logs", BackupPlanMode::mirrorCloneSafetyNet},
        {"mass deletion",
         [](StudioFixture& f, BackupPlan& plan) {
             f.vm->runBackup(plan);
             ASSERT_TRUE(f.drainUntilIdle());
             for (int i = 0; i < 15; ++i)
                 std::filesystem::remove(std::filesystem::path(plan.sourcePaths.front()) / "docs" /
                                         ("note-" + std::to_string(i) + ".txt"));
             f.clock.advance(std::chrono::hours(2));
         },
         BackupRunStatus::held, "Backup held back · Docs", "raise the deletion limit to 76% or more",
         "Plans › \"Docs\" › Edit, among the shields (Max allowed delete %: 20%)"},
    };
    const auto tick = [](StudioFixture& f) {
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->checkScheduledDuePlans(done); }));
        ASSERT_TRUE(f.drainUntilIdle());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StudioFixture f;
        BackupPlan plan = f.makePlan("Docs");
        plan.schedule = BackupScheduleKind::hourly;
        plan.ransomwareMaxDeletePercent = 20;
        plan.backupMode = c.mode;
        std::filesystem::create_directories(plan.destination.localPath);
        f.store->savePlans({plan});
        f.start();
        c.prepare(f, plan);
        const std::size_t earlier = f.vm->history().size();
        tick(f);

        ASSERT_EQ(f.vm->history().size(), earlier + 1);
        const BackupRunHistoryRecord& record = f.vm->history().front();
        EXPECT_EQ(record.status, c.status);
        EXPECT_EQ(f.store->loadHistory().front(), record);
        const StudioNotification* notice = lastNotification(f);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->title, c.title);
        EXPECT_TRUE(contains(notice->body, record.summaryMessage)) << notice->body;
        EXPECT_TRUE(contains(notice->body, c.reason)) << notice->body;

        const std::optional<StudioToastState> toast = studioToastState(*f.vm);
        ASSERT_TRUE(toast);
        EXPECT_TRUE(contains(toast->message, record.summaryMessage)) << toast->message;
        EXPECT_TRUE(contains(toast->message, c.wayOn)) << toast->message;
        EXPECT_TRUE(contains(notice->body, c.wayOn)) << notice->body;
        EXPECT_FALSE(toast->isError);
        EXPECT_EQ(toast->symbolName, "exclamationmark.triangle.fill");
        EXPECT_EQ(toast->symbolColor, VaelGlassTokens::warning);
        EXPECT_TRUE(toast->dismissTitle);
        const DashboardHistoryRow row = dashboardHistoryState(f.vm->history(), VaelLanguage::en).rows.front();
        EXPECT_EQ(row.statusSymbol, "exclamationmark.triangle.fill");
        EXPECT_EQ(row.statusColor, VaelGlassTokens::warning);

        if (c.status == BackupRunStatus::held) {
            // As a failure does, the held run is the plan's last run.
            const BackupPlan& stored = *f.storedPlan(plan.id);
            EXPECT_EQ(stored.lastRunStatus, BackupRunStatus::held);
            EXPECT_EQ(planLastRunLine(stored.lastRunStatus, "now", VaelGlassTokens::textSecondary, VaelLanguage::en),
                      (PlanLastRunLine{"Held back · now", VaelGlassTokens::warning}));
            continue;
        }
        // The plan stays due and is tried at every tick: the same refusal is not recorded or told again.
        EXPECT_FALSE(f.storedPlan(plan.id)->lastRunAt);
        const std::size_t told = f.notifications.size();
        f.vm->dismissToast();
        f.clock.advance(std::chrono::minutes(1));
        tick(f);
        EXPECT_EQ(f.vm->history().size(), earlier + 1);
        EXPECT_EQ(f.notifications.size(), told);
        EXPECT_FALSE(f.vm->toastMessage());
        // Once the vault is free, the next tick runs the plan.
        std::filesystem::remove(std::filesystem::path(plan.destination.localPath) / "lock.json");
        tick(f);
        EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    }
}

TEST(StudioNotifications, ARunTheUserStartedNotifiesOnlyWhenTheWindowIsHidden) {
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "window shown" : "window hidden");
        StudioFixture f;
        BackupPlan plan = f.makePlan("Docs");
        writeTextFile(f.dir / "blocker", "x");
        plan.destination.localPath = (f.dir / "blocker" / "vault").string();
        f.store->savePlans({plan});
        f.windowShown = shown;
        f.start();
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
        // The toast is there either way; the notification only where the window is not.
        EXPECT_FALSE(f.toasts.empty());
        EXPECT_EQ(f.notifications.size(), shown ? 0u : 1u);
    }
}

TEST(StudioNotifications, ACancelledScheduledRunIsNotifiedWithoutUrgency) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    plan.schedule = BackupScheduleKind::hourly;
    f.store->savePlans({plan});
    f.start();
    f.gate->close();
    f.vm->checkScheduledDuePlans();
    ASSERT_TRUE(f.drain([&] { return f.vm->liveProgress().isActive(); }));
    ASSERT_TRUE(f.gate->waitForArrivals(1));
    f.vm->cancelActiveOperation();
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
    const StudioNotification* notice = lastNotification(f);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->title, "Backup cancelled · Docs");
    EXPECT_FALSE(notice->urgent);
}

TEST(StudioTriggers, AChangeDuringAnotherRunIsBackedUpOnceTheProgramIsFree) {
    StudioFixture f;
    BackupPlan busy = f.makePlan("Busy");
    BackupPlan watched = f.makePlan("Watched");
    watched.schedule = BackupScheduleKind::continuousOnChange;
    f.store->savePlans({busy, watched});
    f.start();
    f.gate->onlyPlan = "Busy";
    f.gate->close();
    f.vm->runBackup(busy);
    ASSERT_TRUE(f.gate->waitForArrivals(1));

    // The change arrives twice while the other run holds the program; it waits, once.
    f.vm->runContinuousBackupIfAllowed(watched.id);
    f.vm->runContinuousBackupIfAllowed(watched.id);
    f.executor->runPending();
    EXPECT_TRUE(f.vm->history().empty());

    f.gate->open();
    ASSERT_TRUE(f.drain([&] { return f.vm->history().size() == 2; }));
    ASSERT_TRUE(f.drainUntilIdle());
    f.executor->runPending();
    ASSERT_EQ(f.vm->history().size(), 2u);
    EXPECT_EQ(f.vm->history().front().planName, "Watched");
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "fsevents", "waits for the running operation"));
}

TEST(StudioPlansFile, ADamagedFileIsReportedAndItsPlansCanBeImported) {
    StudioFixture f;
    const BackupPlan docs = f.makePlan("Docs");
    const BackupPlan photos = f.makePlan("Photos");
    f.store->savePlans({docs, photos});
    const std::string whole = readTextFile(f.store->plansFileURL());
    // Cut inside the second plan.
    const std::string half = whole.substr(0, whole.find("Photos"));
    writeTextFile(f.store->plansFileURL(), half);

    f.start();
    ASSERT_TRUE(f.vm->damagedPlansFile());
    const DamagedPlansFile damaged = *f.vm->damagedPlansFile();
    EXPECT_TRUE(f.vm->plans().empty());
    EXPECT_EQ(readTextFile(damaged.copy), half);
    ASSERT_EQ(damaged.readablePlans.size(), 1u);
    EXPECT_EQ(damaged.readablePlans.front().name, "Docs");

    f.dialogs->alertAnswers = {0};
    f.vm->askAboutDamagedPlansFile();
    ASSERT_EQ(f.dialogs->alerts.size(), 1u);
    const StudioAlert& alert = f.dialogs->alerts.front();
    EXPECT_EQ(alert.message, "The plans file could not be read");
    EXPECT_TRUE(contains(alert.informativeText, damaged.copy.string())) << alert.informativeText;
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Import 1 Plan", "Open for Repair", "Later"}));

    EXPECT_FALSE(f.vm->damagedPlansFile());
    ASSERT_EQ(f.vm->plans().size(), 1u);
    EXPECT_EQ(f.vm->plans().front().id, docs.id);
    EXPECT_EQ(f.store->readPlansFile().plans, f.vm->plans());
    // The damaged bytes are still kept, once.
    EXPECT_EQ(readTextFile(damaged.copy), half);
}

// A pipe or a link in place of the configuration files is said at start, neither waited on nor
// followed; the first save puts a file of the program's own there.
TEST(StudioPlansFile, APipeOrALinkInPlaceOfAFileIsReportedNotWaitedOnOrFollowed) {
    StudioFixture f;
    std::filesystem::create_directories(f.configFolder());
    f.store = f.makeStore(f.secrets);
    ASSERT_EQ(::mkfifo(f.store->plansFileURL().c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", f.store->historyFileURL());
    std::filesystem::remove(f.store->settingsFileURL());
    std::filesystem::create_symlink("/dev/zero", f.store->settingsFileURL());

    f.start();
    ASSERT_TRUE(f.vm->damagedPlansFile());
    EXPECT_EQ(f.vm->damagedPlansFile()->problem, f.store->plansFileURL().string() + ": not a regular file");
    EXPECT_TRUE(f.vm->damagedPlansFile()->readablePlans.empty());
    EXPECT_TRUE(f.vm->plans().empty());
    EXPECT_TRUE(f.vm->history().empty());
    EXPECT_EQ(f.vm->settings(), BackupAppSettings{});

    BackupPlan plan = f.makePlan("Docs");
    f.vm->saveEditedPlan(plan, "", "", "");
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.store->readPlansFile().plans.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(f.store->plansFileURL())));
}

TEST(StudioPlansFile, ARepairMadeInAnEditorIsReadWithoutARestart) {
    StudioFixture f;
    const BackupPlan docs = f.makePlan("Docs");
    f.store->savePlans({docs});
    const std::string whole = readTextFile(f.store->plansFileURL());
    writeTextFile(f.store->plansFileURL(), whole.substr(0, whole.size() / 2));
    f.start();
    f.vm->followOtherPrograms();
    ASSERT_TRUE(f.vm->damagedPlansFile());

    // No whole plan is left to import: "Open for Repair" comes first, and opens the file itself.
    f.dialogs->alertAnswers = {0};
    f.vm->askAboutDamagedPlansFile();
    ASSERT_EQ(f.dialogs->alerts.size(), 1u);
    EXPECT_EQ(f.dialogs->alerts.front().buttons, (std::vector<std::string>{"Open for Repair", "Later"}));
    EXPECT_EQ(f.openedFiles, std::vector<std::string>{f.store->plansFileURL().string()});
    writeTextFile(f.store->plansFileURL(), whole);
    ASSERT_TRUE(f.drain([&] { return !f.vm->damagedPlansFile(); }));
    ASSERT_EQ(f.vm->plans().size(), 1u);
    EXPECT_EQ(f.vm->plans().front().id, docs.id);
}

TEST(StudioPlans, ARowSaysWhatAnImportedPlanLacksBeforeItsFirstRun) {
    StudioFixture f;
    BackupPlan imported = f.makePlan("Imported", false);
    BackupPlan remote = f.makePlan("Remote");
    remote.destination.kind = BackupDestinationKind::s3Compatible;
    remote.destination.bucket = "files";
    // An SFTP login without a password goes by the user's keys: nothing is missing.
    BackupPlan byKey = f.makePlan("By Key");
    byKey.destination.kind = BackupDestinationKind::sftp;
    byKey.destination.remoteHost = "files.example";
    BackupPlan complete = f.makePlan("Complete");
    f.store->savePlans({imported, remote, byKey, complete});
    f.start();
    ASSERT_TRUE(f.drain([&] { return !f.vm->planCircumstances(imported.id).missingSecrets.empty(); }));
    f.executor->runPending();

    const auto rows = dashboardPlansState(f.vm->plans(), f.clock.now(), VaelLanguage::en, std::nullopt,
                                          [&](const BackupPlan& plan) { return f.vm->planCircumstanceLine(plan.id); })
                          .rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].lastRunText, "Not in the secret store: passphrase — asked on the first run");
    // Nothing asks for a storage service's key: the row says where it goes.
    EXPECT_EQ(rows[1].lastRunText, "Not in the secret store: secret key — enter it with Edit");
    EXPECT_EQ(rows[2].lastRunText, std::nullopt);
    EXPECT_EQ(rows[3].lastRunText, std::nullopt);
}

TEST(StudioPlans, ANewRemotePlanSavedWithItsSecretsIsNeverSaidToLackThem) {
    StudioFixture f;
    // Each save waits until the store has been asked for its account once: a question asked
    // before the editor's secrets are in the store is answered before they arrive.
    f.secrets = std::make_shared<SavesAfterFirstLoad>(f.secrets);
    f.adjustServices = [](BackupStudioServices& s) {
        s.openerFor = [](std::vector<DiskVolumeInfo>) { return std::make_shared<const UnreachableOpener>(); };
    };
    f.start();
    f.vm->beginCreatingNewPlan(std::nullopt, std::nullopt);
    BackupPlan plan = *f.vm->editingPlan();
    plan.sourcePaths = {(f.dir / "source").string()};
    plan.destination.kind = BackupDestinationKind::s3Compatible;
    plan.destination.bucket = "files";
    plan.destination.endpointURL = "http://127.0.0.1:1";
    plan.destination.accessKeyID = "AKIA";
    // Every line the studio shows of the plan, from the save on.
    std::vector<std::optional<PlanLastRunLine>> lines;
    const StudioObservation watch = f.vm->observe([&] { lines.push_back(f.vm->planCircumstanceLine(plan.id)); });
    f.vm->saveEditedPlan(plan, "correct horse battery", "s3-secret", "");
    ASSERT_TRUE(f.drain([&] { return f.store->loadRemoteSecret(plan.id).has_value() && !f.vm->isLoadingSnapshots(); }));
    f.executor->runPending();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line, std::nullopt) << line->text;
    EXPECT_TRUE(f.vm->planCircumstances(plan.id).missingSecrets.empty());
}

// The key of a vault is shown when the run that made it ends, however it ends: a run stopped right
// after making the vault shows it too, and it stays marked as not yet seen, in the store both
// programs read, until the user closes the dialog.
TEST(StudioRecoveryKey, IsShownWhenTheRunThatMadeTheVaultEndsHoweverItEnds) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    // The first run makes the vault and is stopped while paused after that.
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drain([&] { return f.vm->liveProgress().isActive(); }));
    f.vm->togglePauseResume();
    ASSERT_TRUE(f.drain([&] { return f.store->loadRecoveryKey(plan.id).has_value(); }));
    EXPECT_TRUE(f.store->isRecoveryKeyUnseen(plan.id));
    f.vm->cancelActiveOperation();
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::cancelled);
    ASSERT_TRUE(f.vm->newlyCreatedRecoveryKey());
    EXPECT_EQ(f.vm->newlyCreatedRecoveryKey(), f.store->loadRecoveryKey(plan.id));
    // Shown is not yet seen: until the dialog is closed, the plan still says a key waits.
    EXPECT_TRUE(f.vm->hasUnseenRecoveryKey(plan.id));
    f.vm->clearNewlyCreatedRecoveryKey();
    EXPECT_FALSE(f.store->isRecoveryKeyUnseen(plan.id));
    EXPECT_FALSE(f.vm->hasUnseenRecoveryKey(plan.id));

    // Later runs of the same vault show nothing.
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_FALSE(f.vm->newlyCreatedRecoveryKey());
}

// A key nobody closed the dialog of (the program quit over it, was killed, or the run was stopped
// while the window was hidden) waits on the plan's page at the next launch, and is shown from there.
TEST(StudioRecoveryKey, AKeyNobodySawWaitsOnThePlanAtTheNextLaunch) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.vm->newlyCreatedRecoveryKey());
    const std::string key = *f.vm->newlyCreatedRecoveryKey();

    // The program goes with the dialog open; the next one finds the key waiting.
    f.vm.reset();
    f.start();
    EXPECT_TRUE(f.vm->hasUnseenRecoveryKey(plan.id));
    EXPECT_FALSE(f.vm->newlyCreatedRecoveryKey());
    f.dialogs->promptAnswers.push_back("correct horse battery");
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->revealRecoveryKey(f.vm->plans().front(), done); }));
    EXPECT_EQ(f.vm->newlyCreatedRecoveryKey(), key);
    EXPECT_EQ(f.vm->newlyCreatedRecoveryKeyPlanName(), "Docs");
    f.vm->clearNewlyCreatedRecoveryKey();
    EXPECT_FALSE(f.vm->hasUnseenRecoveryKey(plan.id));
    EXPECT_FALSE(f.store->isRecoveryKeyUnseen(plan.id));
}

TEST(StudioRecoveryKey, AVaultMadeByAScheduledRunKeepsItsKeyOnThePlanInsteadOfADialog) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    plan.schedule = BackupScheduleKind::hourly;
    f.store->savePlans({plan});
    f.start();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->checkScheduledDuePlans(done); }));
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    // Nothing opens over what the user is doing; a notification says where the key is.
    EXPECT_FALSE(f.vm->newlyCreatedRecoveryKey());
    EXPECT_TRUE(f.vm->hasUnseenRecoveryKey(plan.id));
    const auto said = std::find_if(f.notifications.begin(), f.notifications.end(), [](const StudioNotification& n) {
        return n.title == "Save the recovery key · Docs";
    });
    ASSERT_NE(said, f.notifications.end());
    EXPECT_TRUE(contains(said->body, "press Recovery Key")) << said->body;
    EXPECT_EQ(said->body.find(*f.store->loadRecoveryKey(plan.id)), std::string::npos);

    // The plan's Recovery Key shows it, once the passphrase is typed; closed, it has been seen; later
    // runs leave nothing waiting.
    f.dialogs->promptAnswers.push_back("correct horse battery");
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->revealRecoveryKey(plan, done); }));
    EXPECT_EQ(f.vm->newlyCreatedRecoveryKey(), f.store->loadRecoveryKey(plan.id));
    f.vm->clearNewlyCreatedRecoveryKey();
    EXPECT_FALSE(f.vm->hasUnseenRecoveryKey(plan.id));
    f.clock.advance(std::chrono::hours(2));
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->checkScheduledDuePlans(done); }));
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().size(), 2u);
    EXPECT_FALSE(f.vm->hasUnseenRecoveryKey(plan.id));
    EXPECT_FALSE(f.vm->newlyCreatedRecoveryKey());
}

TEST(StudioRecoveryKey, ARunFromTheTrayWithTheWindowHiddenKeepsTheKeyOnThePlan) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.windowShown = false;
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_FALSE(f.vm->newlyCreatedRecoveryKey());
    EXPECT_TRUE(f.vm->hasUnseenRecoveryKey(plan.id));
}

TEST(StudioRuns, AVaultFoundElsewhereIsUsedAndSaidOnceInTheLogAndOnThePlansRow) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.adjustServices = [](BackupStudioServices& s) {
        s.openerFor = [made = s.openerFor](std::vector<DiskVolumeInfo> volumes) {
            return std::make_shared<const FoundElsewhereOpener>(made(std::move(volumes)));
        };
    };
    f.start();
    for (int run = 0; run < 2; ++run) {
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
        EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    }
    EXPECT_EQ(f.vm->planCircumstanceLine(plan.id),
              (PlanLastRunLine{"Vault found at srv/vault (not /srv/vault)", VaelGlassTokens::warning}));
    std::size_t said = 0;
    for (const VaelLogEntry& entry : f.logger->recentEntries(1000, VaelLogLevel::debug))
        if (contains(entry.message, "is not at /srv/vault but at srv/vault")) ++said;
    EXPECT_EQ(said, 1u);
}

// The recovery key opens the vault without its passphrase, so it is shown only to whoever types a
// passphrase that opens the vault: the stored one, or one the vault itself takes when the stored
// one is out of date. Anything else keeps it hidden and says so.
TEST(StudioRecoveryKey, TheKeyIsShownOnlyForAPassphraseThatOpensTheVault) {
    struct Case {
        const char* name;
        std::optional<std::string> typed;
        std::optional<std::string> stored;
        bool shown;
        std::string toast;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, "correct horse battery", false, ""},
        {"a wrong passphrase", "wrong words", "correct horse battery", false,
         "That passphrase does not open the vault of \"Docs\": its recovery key stays hidden."},
        {"the stored passphrase", "correct horse battery", "correct horse battery", true, ""},
        {"the stored one with a blank typed after it", "correct horse battery ", "correct horse battery", true, ""},
        {"the vault's passphrase beside a stale stored one", "correct horse battery", "stale words", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f;
        const BackupPlan plan = f.addPlan("Docs");
        f.start();
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
        f.vm->clearNewlyCreatedRecoveryKey();
        f.vm->dismissToast();
        if (c.stored) f.store->saveVaultPassphrase(*c.stored, plan.id);

        f.dialogs->promptAnswers.push_back(c.typed);
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->revealRecoveryKey(plan, done); }));
        ASSERT_EQ(f.dialogs->prompts.size(), 1u);
        EXPECT_EQ(f.dialogs->prompts.front().informativeText,
                  "Enter the vault passphrase of \"Docs\" to show its recovery key.");
        EXPECT_EQ(f.vm->newlyCreatedRecoveryKey().has_value(), c.shown);
        if (c.shown) EXPECT_EQ(f.vm->newlyCreatedRecoveryKey(), f.store->loadRecoveryKey(plan.id));
        EXPECT_EQ(f.vm->toastMessage().value_or(""), c.toast);
    }
}
