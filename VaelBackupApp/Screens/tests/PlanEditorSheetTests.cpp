/*
 * Drives the backup plan editor the way a user does, finding controls by object name, typing and
 * clicking, and compares the plan and secrets it hands out with the expected ones. Tests of the
 * sheet alone go through Sheet, which scripts the file panels and the current Wi-Fi network and
 * records what Save Plan and Cancel deliver. A plan must satisfy the editor's checks before it is
 * handed over, so starting plans are filled in or given a stored passphrase where a save is
 * expected. Further tests open the editor through MainStudioWindow over a StudioFixture, where
 * saving also tests the destination and reaches the plans file and the secret store.
 */
#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Screens/Plans/PlanEditorSheet.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Shell/QtStudioDialogs.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelKitUI/tests/WheelNotch.hpp"
#include "testsupport/TestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

using namespace vael;
using vael::test::artifact;
using vael::testing::wheelNotchOver;

namespace {

// A plan with every field the editor shows away from its default, and some it does not show.
BackupPlan fullPlan() {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.name = "Studio Work";
    plan.sourcePaths = {"/srv/one", "/srv/two"};
    plan.destination.kind = BackupDestinationKind::sftp;
    plan.destination.remoteHost = "backup.example.org";
    plan.destination.remoteUsername = "ana";
    plan.destination.remotePath = "/data/vault";
    plan.destination.remotePort = 2222;
    plan.destination.remotePrivateKeyPath = "/home/ana/.ssh/id_ed25519";
    // A field of another destination kind: the SFTP form does not show it, yet an untouched save
    // must return it.
    plan.destination.bucket = "left-over-bucket";
    // The optional has to hold a configuration before the lines below write through it.
    plan.secondaryDestination = BackupDestinationConfig{};
    plan.secondaryDestination->kind = BackupDestinationKind::s3Compatible;
    plan.secondaryDestination->bucket = "offsite";
    plan.secondaryDestination->endpointURL = "https://s3.example.org";
    plan.secondaryDestination->accessKeyID = "AKOFFSITE";
    plan.autoReplicateToSecondary = true;
    plan.compression = BackupCompressionKind::lz4;
    plan.schedule = BackupScheduleKind::continuousOnChange;
    plan.continuousDebounceSeconds = 7;  // below the stepper's range: shown and kept as stored
    plan.minimumBatteryPercent = 95;     // above it
    plan.allowedWiFiSSIDs = {"Home", "Office"};
    plan.customExcludePatterns = {"*.log", "build/"};
    // The same preset twice, on purpose: an untouched save must not tidy the list.
    plan.exclusionPresets = {SmartExclusionPreset::macOSSystemNoise, SmartExclusionPreset::macOSSystemNoise};
    plan.retention.keepHourly = 11;
    plan.retention.keepMonthly = 13;
    plan.maxBandwidthMBps = 40;
    plan.webhookURL = "https://hooks.example.org/x";
    plan.preBackupHookCommand = "pg_dump db > /tmp/db.sql";
    // Results of earlier runs, for which the editor has no control; they must come through a save
    // unchanged.
    plan.lastSnapshotID = "abc123";
    plan.lastBackupBytes = 4096;
    return plan;
}

// A plan Save Plan takes: a source, and every destination kind's fields filled in.
BackupPlan savablePlan() {
    // With the fields of the various kinds filled at once, a test can switch the kind alone and
    // still be allowed to save. No passphrase is included, and encryption is on by default, so
    // callers also pass a passphrase or say that one is stored.
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.sourcePaths = {"/srv/projects"};
    BackupDestinationConfig& d = plan.destination;
    d.localPath = "/srv/vault";
    d.remoteHost = "nas";
    d.remoteUsername = "ana";
    d.bucket = "vaults";
    d.accessKeyID = "AK";
    d.cloudflareAccountID = "acc";
    d.endpointURL = "https://s3.example.org";
    return plan;
}

// The three secrets travel beside the plan and not inside it. Their order is that of the sheet's
// constructor and save callback: vault passphrase, destination secret, offsite secret.
struct Secrets {
    std::string passphrase;
    std::string remoteSecret;
    std::string secondarySecret;
    bool operator==(const Secrets&) const = default;
};

// Answers the sheet's panels from queues.
class ScriptedPanels final : public StudioDialogs {
public:
    std::optional<std::size_t> runAlert(const StudioAlert&) override { return std::nullopt; }
    std::optional<std::string> promptSecret(const StudioSecretPrompt&) override { return std::nullopt; }
    std::optional<std::string> choosePath(const StudioFilePanel& panel) override {
        // The request is recorded before it is answered, so a cancelled panel can be inspected
        // too.
        panels.push_back(panel);
        // An empty queue answers like a cancelled panel, and so does a nullopt in the queue. The
        // second form lets a test place a cancel between two choices.
        if (folders.empty()) return std::nullopt;
        auto answer = folders.front();
        folders.pop_front();
        return answer;
    }
    std::vector<std::string> chooseFilesAndFolders(const std::string& title) override {
        sourcePanelTitles.push_back(title);
        ++sourcePanels;
        // For this panel an empty list is the cancelled answer.
        if (sources.empty()) return {};
        auto answer = sources.front();
        sources.pop_front();
        return answer;
    }
    std::deque<std::optional<std::string>> folders;
    std::deque<std::vector<std::string>> sources;
    std::vector<StudioFilePanel> panels;
    int sourcePanels = 0;
    std::vector<std::string> sourcePanelTitles;
};

// A sheet over a plan, remembering what Save Plan and Cancel handed out.
struct Sheet {
    // Shared with the sheet, so a test can queue answers after the sheet has been built.
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    // Read at the moment the sheet asks, so it can be set or changed after construction.
    std::optional<std::string> wifi;
    // Empty until Save Plan is accepted, which makes it the sign of whether a save went through.
    std::optional<std::pair<BackupPlan, Secrets>> saved;
    int cancels = 0;
    std::unique_ptr<PlanEditorSheet> sheet;

    // hasExistingPassphrase says that a passphrase is already stored, so the field may stay blank.
    // Without a destination check an accepted Save Plan hands the plan over within the click; with
    // one, the check's answer decides first.
    explicit Sheet(const BackupPlan& plan, Secrets secrets = {}, std::vector<DiskVolumeInfo> volumes = {},
                   VaelLanguage language = VaelLanguage::en, bool hasExistingPassphrase = false,
                   PlanEditorDesktop::DestinationCheck check = {}) {
        // The callbacks write into this object through `this`, so a Sheet must not be moved. The
        // unique_ptr is declared last and therefore destroyed before the members it reports to.
        sheet = std::make_unique<PlanEditorSheet>(
            plan, secrets.passphrase, secrets.remoteSecret, secrets.secondarySecret, std::move(volumes), language,
            hasExistingPassphrase,
            [this](const BackupPlan& p, const std::string& a, const std::string& b, const std::string& c) {
                saved = std::pair(p, Secrets{a, b, c});
            },
            [this] { ++cancels; }, PlanEditorDesktop{panels, [this] { return wifi; }, std::move(check)});
        sheet->show();
        QApplication::processEvents();
    }
    template <class T = QWidget>
    T* find(const char* name) const {
        // A name that matches nothing is reported here with the name itself, which explains the
        // failure better than the null pointer handed back.
        T* found = sheet->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Asks whether the widget would be visible inside the sheet: a hidden parent, such as a closed
    // card, counts as hidden, while the state of the sheet's own window does not matter.
    bool shows(const char* name) const { return find(name)->isVisibleTo(sheet.get()); }
    void click(const char* name) const { find<QAbstractButton>(name)->click(); }
    // Typed at the end of what the field holds (the name field opens focused, its text selected).
    void type(const char* name, const QString& text) const {
        auto* field = find<QLineEdit>(name);
        // End also drops the selection, so the text is appended. Expected values in the tests
        // therefore extend the stored text, with += and not =.
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, text);
    }
    void step(const char* stepper, bool up) const {
        // Presses the small button inside the stepper, so range limits and step size are those of
        // the real control.
        find(stepper)->findChild<QToolButton*>(up ? "stepUp" : "stepDown")->click();
    }
    QString stepperLabel(const char* stepper) const { return find(stepper)->findChild<QLabel*>("label")->text(); }
    // Setting the index to the row already shown sends no change signal, so choosing the current
    // entry does nothing.
    void choose(const char* picker, int index) const { find<QComboBox>(picker)->setCurrentIndex(index); }
    void openGroups() const {
        // Headers are set to checked and not clicked, so a group that is already open stays open
        // and the call can be repeated.
        for (auto* header : sheet->findChildren<QToolButton*>("disclosureHeader")) header->setChecked(true);
    }
    std::pair<BackupPlan, Secrets> save() {
        // Clearing the earlier result first means a refused save is noticed and cannot pass off
        // the previous plan as the new one.
        saved.reset();
        click("savePlanButton");
        EXPECT_TRUE(saved.has_value());
        // After a refusal an empty pair is returned, so the test goes on to fail its comparisons
        // and does not read an empty optional.
        return saved.value_or(std::pair<BackupPlan, Secrets>{});
    }
};

// The picker's rows follow allBackupDestinationKinds, so the position in that list is the row to
// choose.
int kindIndex(BackupDestinationKind kind) {
    return int(std::find(allBackupDestinationKinds.begin(), allBackupDestinationKinds.end(), kind) -
               allBackupDestinationKinds.begin());
}

}  // namespace

TEST(PlanEditorSheet, SavingUntouchedGivesThePlanAndSecretsBack) {
    const BackupPlan plan = fullPlan();
    // The blanks around the passphrase are part of it and must come back untrimmed. The empty
    // second secret must come back empty as well.
    const Secrets secrets{" pass word ", "", "offsite key"};
    Sheet s(plan, secrets);
    s.openGroups();
    QApplication::processEvents();
    const auto [saved, handed] = s.save();
    // Whole plans are compared, so the stored 7 seconds and 95 %, both outside their steppers'
    // ranges, must not be clamped merely by opening and saving.
    EXPECT_EQ(saved, plan);
    EXPECT_EQ(handed, secrets);
    EXPECT_EQ(s.cancels, 0);
    // The sheet does not close itself.
    EXPECT_TRUE(s.sheet->isVisible());
}

// Every control writes its own field of the draft, and nothing else.
TEST(PlanEditorSheet, EachControlWritesItsField) {
    using Start = std::function<void(BackupPlan&)>;
    using Act = std::function<void(Sheet&)>;
    using Expect = std::function<void(BackupPlan&, Secrets&)>;
    // `start` changes the plan before the sheet opens, `act` works one control, and `expect` makes
    // the same change by hand on a copy of the starting plan or on empty secrets.
    struct Case {
        const char* name;
        Start start;
        Act act;
        Expect expect;
    };
    const auto none = [](BackupPlan&) {};
    const auto kind = [](BackupDestinationKind k) { return [k](BackupPlan& p) { p.destination.kind = k; }; };
    // The offsite target is a copy of the filled main destination with its kind replaced, so it
    // too has what a save requires.
    const auto offsite = [](BackupDestinationKind k) {
        return [k](BackupPlan& p) {
            p.secondaryDestination = savablePlan().destination;
            p.secondaryDestination->kind = k;
        };
    };
    // Stepper results are worked out from the starting values: the archive cap goes from 25 to 30
    // GB and the deletion limit from 35 to 30 %. Lists are trimmed and cleared of blanks, so "
    // Home ,, Cafe, " becomes Home and Cafe, while the hook command " a && b " keeps its spaces.
    // Passwords and keys must change the secrets and leave the plan alone.
    const std::vector<Case> cases{
        {"enabled switch", none, [](Sheet& s) { s.click("enabledSwitch"); }, [](BackupPlan& p, Secrets&) { p.isEnabled = false; }},
        {"name", none, [](Sheet& s) { s.type("planName", " 2"); }, [](BackupPlan& p, Secrets&) { p.name += " 2"; }},
        {"mode", none, [](Sheet& s) { s.click("segment-mirrorCloneSafetyNet"); },
         [](BackupPlan& p, Secrets&) { p.backupMode = BackupPlanMode::mirrorCloneSafetyNet; }},
        {"archive cap", [](BackupPlan& p) { p.backupMode = BackupPlanMode::mirrorCloneSafetyNet; },
         [](Sheet& s) { s.step("safetyNetStepper", true); }, [](BackupPlan& p, Secrets&) { p.safetyNetMaxGB = 30; }},
        {"safety net days", [](BackupPlan& p) { p.backupMode = BackupPlanMode::mirrorCloneSafetyNet; },
         [](Sheet& s) { s.step("safetyNetKeepDaysStepper", true); },
         [](BackupPlan& p, Secrets&) { p.safetyNetKeepDays += 1; }},
        {"safety net runs", [](BackupPlan& p) { p.backupMode = BackupPlanMode::mirrorCloneSafetyNet; },
         [](Sheet& s) { s.step("safetyNetKeepRunsStepper", true); },
         [](BackupPlan& p, Secrets&) { p.safetyNetKeepRuns += 1; }},
        {"destination kind", none, [](Sheet& s) { s.choose("destinationKind", kindIndex(BackupDestinationKind::sftp)); },
         [](BackupPlan& p, Secrets&) { p.destination.kind = BackupDestinationKind::sftp; }},
        {"local path", none, [](Sheet& s) { s.type("localPath", "-2"); },
         [](BackupPlan& p, Secrets&) { p.destination.localPath += "-2"; }},
        {"drive subfolder", kind(BackupDestinationKind::externalDrive), [](Sheet& s) { s.type("volumeSubpath", "/x"); },
         [](BackupPlan& p, Secrets&) { p.destination.volumeSubpath += "/x"; }},
        {"backup on mount", kind(BackupDestinationKind::externalDrive), [](Sheet& s) { s.click("autoBackupOnDriveMount"); },
         [](BackupPlan& p, Secrets&) { p.autoBackupOnDriveMount = true; }},
        {"eject after", kind(BackupDestinationKind::externalDrive), [](Sheet& s) { s.click("autoEjectAfterBackup"); },
         [](BackupPlan& p, Secrets&) { p.autoEjectAfterBackup = true; }},
        {"sftp host", kind(BackupDestinationKind::sftp), [](Sheet& s) { s.type("sftpHost", "nas"); },
         [](BackupPlan& p, Secrets&) { p.destination.remoteHost += "nas"; }},
        {"sftp user", kind(BackupDestinationKind::sftp), [](Sheet& s) { s.type("sftpUser", "me"); },
         [](BackupPlan& p, Secrets&) { p.destination.remoteUsername += "me"; }},
        {"sftp path", kind(BackupDestinationKind::sftp), [](Sheet& s) { s.type("sftpPath", "/m"); },
         [](BackupPlan& p, Secrets&) { p.destination.remotePath += "/m"; }},
        {"sftp password", kind(BackupDestinationKind::sftp), [](Sheet& s) { s.type("sftpPassword", " pw "); },
         [](BackupPlan&, Secrets& k) { k.remoteSecret = " pw "; }},
        {"bucket", kind(BackupDestinationKind::awsS3), [](Sheet& s) { s.type("bucket", "b"); },
         [](BackupPlan& p, Secrets&) { p.destination.bucket += "b"; }},
        {"region", kind(BackupDestinationKind::awsS3), [](Sheet& s) { s.type("region", "-2"); },
         [](BackupPlan& p, Secrets&) { p.destination.region += "-2"; }},
        {"account id", kind(BackupDestinationKind::cloudflareR2), [](Sheet& s) { s.type("cloudflareAccountID", "acc"); },
         [](BackupPlan& p, Secrets&) { p.destination.cloudflareAccountID += "acc"; }},
        {"endpoint", kind(BackupDestinationKind::s3Compatible), [](Sheet& s) { s.type("endpointURL", "https://e"); },
         [](BackupPlan& p, Secrets&) { p.destination.endpointURL += "https://e"; }},
        {"access key", kind(BackupDestinationKind::awsS3), [](Sheet& s) { s.type("accessKeyID", "AK"); },
         [](BackupPlan& p, Secrets&) { p.destination.accessKeyID += "AK"; }},
        {"secret key", kind(BackupDestinationKind::cloudflareR2), [](Sheet& s) { s.type("secretAccessKey", "sk"); },
         [](BackupPlan&, Secrets& k) { k.remoteSecret = "sk"; }},
        {"remote prefix", kind(BackupDestinationKind::s3Compatible), [](Sheet& s) { s.type("remotePrefix", "/p"); },
         [](BackupPlan& p, Secrets&) { p.destination.remotePath += "/p"; }},
        {"sftp port", kind(BackupDestinationKind::sftp), [](Sheet& s) { s.find<QSpinBox>("sftpPort")->setValue(2222); },
         [](BackupPlan& p, Secrets&) { p.destination.remotePort = 2222; }},
        {"sftp key file", kind(BackupDestinationKind::sftp), [](Sheet& s) { s.type("sftpKeyFile", "~/.ssh/id"); },
         [](BackupPlan& p, Secrets&) { p.destination.remotePrivateKeyPath = "~/.ssh/id"; }},
        {"sftp key file chosen", kind(BackupDestinationKind::sftp),
         [](Sheet& s) {
             // Queued before the click, because the panel is answered while the click is being
             // handled.
             s.panels->folders = {"/home/ana/.ssh/id_ed25519"};
             s.click("sftpKeyFileButton");
         },
         [](BackupPlan& p, Secrets&) { p.destination.remotePrivateKeyPath = "/home/ana/.ssh/id_ed25519"; }},
        {"offsite on", none,
         [](Sheet& s) {
             // Switching the offsite target on starts an R2 target without bucket, account or
             // access key, and Save Plan refuses that; the three fields are filled so the case can
             // be saved.
             s.click("enableOffsite");
             s.type("offsiteBucket", "ob");
             s.type("offsiteAccountID", "oa");
             s.type("offsiteAccessKey", "ok");
         },
         [](BackupPlan& p, Secrets&) {
             // The expected plan starts from the same default target the switch creates, so the
             // default's other fields are compared too.
             p.secondaryDestination = defaultOffsiteDestination();
             p.secondaryDestination->bucket = "ob";
             p.secondaryDestination->cloudflareAccountID = "oa";
             p.secondaryDestination->accessKeyID = "ok";
         }},
        {"auto-replicate", offsite(BackupDestinationKind::cloudflareR2), [](Sheet& s) { s.click("autoReplicate"); },
         [](BackupPlan& p, Secrets&) { p.autoReplicateToSecondary = true; }},
        {"offsite kind", offsite(BackupDestinationKind::cloudflareR2),
         [](Sheet& s) { s.choose("offsiteKind", kindIndex(BackupDestinationKind::sftp)); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->kind = BackupDestinationKind::sftp; }},
        {"offsite path", offsite(BackupDestinationKind::externalDrive), [](Sheet& s) { s.type("offsitePath", "/o"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->localPath += "/o"; }},
        {"offsite host", offsite(BackupDestinationKind::sftp), [](Sheet& s) { s.type("offsiteHost", "h"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->remoteHost += "h"; }},
        {"offsite user", offsite(BackupDestinationKind::sftp), [](Sheet& s) { s.type("offsiteUser", "u"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->remoteUsername += "u"; }},
        {"offsite port", offsite(BackupDestinationKind::sftp),
         [](Sheet& s) { s.find<QSpinBox>("offsitePort")->setValue(2022); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->remotePort = 2022; }},
        {"offsite key file", offsite(BackupDestinationKind::sftp),
         [](Sheet& s) {
             s.panels->folders = {"/home/ana/.ssh/offsite"};
             s.click("offsiteKeyFileButton");
         },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->remotePrivateKeyPath = "/home/ana/.ssh/offsite"; }},
        {"offsite remote path", offsite(BackupDestinationKind::sftp), [](Sheet& s) { s.type("offsiteRemotePath", "/r"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->remotePath += "/r"; }},
        {"offsite password", offsite(BackupDestinationKind::sftp), [](Sheet& s) { s.type("offsitePassword", "op"); },
         [](BackupPlan&, Secrets& k) { k.secondarySecret = "op"; }},
        {"offsite bucket", offsite(BackupDestinationKind::awsS3), [](Sheet& s) { s.type("offsiteBucket", "ob"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->bucket += "ob"; }},
        {"offsite region", offsite(BackupDestinationKind::awsS3), [](Sheet& s) { s.type("offsiteRegion", "x"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->region += "x"; }},
        {"offsite account", offsite(BackupDestinationKind::cloudflareR2), [](Sheet& s) { s.type("offsiteAccountID", "a"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->cloudflareAccountID += "a"; }},
        {"offsite endpoint", offsite(BackupDestinationKind::s3Compatible), [](Sheet& s) { s.type("offsiteEndpoint", "e"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->endpointURL += "e"; }},
        {"offsite access key", offsite(BackupDestinationKind::awsS3), [](Sheet& s) { s.type("offsiteAccessKey", "k"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->accessKeyID += "k"; }},
        {"offsite secret key", offsite(BackupDestinationKind::awsS3), [](Sheet& s) { s.type("offsiteSecretKey", "s"); },
         [](BackupPlan&, Secrets& k) { k.secondarySecret = "s"; }},
        {"offsite prefix", offsite(BackupDestinationKind::awsS3), [](Sheet& s) { s.type("offsitePrefix", "-o"); },
         [](BackupPlan& p, Secrets&) { p.secondaryDestination->remotePath += "-o"; }},
        {"encryption", none, [](Sheet& s) { s.click("encryption"); }, [](BackupPlan& p, Secrets&) { p.encryptionEnabled = false; }},
        {"passphrase", none, [](Sheet& s) { s.type("passphrase", "vault words"); },
         [](BackupPlan&, Secrets& k) { k.passphrase = "vault words"; }},
        {"compression", none, [](Sheet& s) { s.click("segment-none"); },
         [](BackupPlan& p, Secrets&) { p.compression = BackupCompressionKind::none; }},
        {"schedule", none, [](Sheet& s) { s.choose("schedule", 5); },
         [](BackupPlan& p, Secrets&) { p.schedule = BackupScheduleKind::weekly; }},
        {"debounce", [](BackupPlan& p) { p.schedule = BackupScheduleKind::continuousOnChange; },
         [](Sheet& s) { s.step("debounceStepper", true); }, [](BackupPlan& p, Secrets&) { p.continuousDebounceSeconds = 75; }},
        {"battery pause", none, [](Sheet& s) { s.click("pauseOnBattery"); }, [](BackupPlan& p, Secrets&) { p.pauseOnBattery = false; }},
        {"local snapshot", none, [](Sheet& s) { s.click("localSnapshot"); },
         [](BackupPlan& p, Secrets&) { p.createAPFSLocalSnapshot = true; }},
        {"auto-prune", none, [](Sheet& s) { s.click("autoPrune"); }, [](BackupPlan& p, Secrets&) { p.autoPruneAfterBackup = true; }},
        {"bandwidth", none, [](Sheet& s) { s.step("bandwidthStepper", true); }, [](BackupPlan& p, Secrets&) { p.maxBandwidthMBps = 10; }},
        {"webhook", none, [](Sheet& s) { s.type("webhook", "https://h"); }, [](BackupPlan& p, Secrets&) { p.webhookURL = "https://h"; }},
        {"guard", none, [](Sheet& s) { s.click("ransomwareGuard"); },
         [](BackupPlan& p, Secrets&) { p.ransomwareGuardEnabled = false; }},
        {"max delete", none, [](Sheet& s) { s.step("maxDeleteStepper", false); },
         [](BackupPlan& p, Secrets&) { p.ransomwareMaxDeletePercent = 30; }},
        {"sqlite", none, [](Sheet& s) { s.click("sqliteHotBackup"); },
         [](BackupPlan& p, Secrets&) { p.sqliteHotBackupEnabled = false; }},
        {"xattr", none, [](Sheet& s) { s.click("extendedAttributes"); },
         [](BackupPlan& p, Secrets&) { p.preserveExtendedAttributes = false; }},
        {"exclusion attribute", none, [](Sheet& s) { s.click("exclusionAttribute"); },
         [](BackupPlan& p, Secrets&) { p.respectTimeMachineExclusions = false; }},
        {"ignore files", none, [](Sheet& s) { s.click("ignoreFiles"); }, [](BackupPlan& p, Secrets&) { p.respectIgnoreFiles = false; }},
        {"git ignore", none, [](Sheet& s) { s.click("gitIgnore"); }, [](BackupPlan& p, Secrets&) { p.respectGitIgnore = true; }},
        {"trusted networks", none, [](Sheet& s) { s.type("trustedWiFi", " Home ,, Cafe, "); },
         [](BackupPlan& p, Secrets&) { p.allowedWiFiSSIDs = {"Home", "Cafe"}; }},
        {"minimum battery", none, [](Sheet& s) { s.step("minimumBatteryStepper", true); },
         [](BackupPlan& p, Secrets&) { p.minimumBatteryPercent = 25; }},
        {"pre hook", none, [](Sheet& s) { s.type("preHook", " a && b "); },
         [](BackupPlan& p, Secrets&) { p.preBackupHookCommand = " a && b "; }},
        {"post hook", none, [](Sheet& s) { s.type("postHook", "c"); }, [](BackupPlan& p, Secrets&) { p.postBackupHookCommand = "c"; }},
        {"abort on hook", none, [](Sheet& s) { s.click("abortOnPreHookFailure"); },
         [](BackupPlan& p, Secrets&) { p.abortOnPreHookFailure = false; }},
        {"preset on", none, [](Sheet& s) { s.click("preset-virtualMachinesAndContainers"); },
         [](BackupPlan& p, Secrets&) { p.exclusionPresets.push_back(SmartExclusionPreset::virtualMachinesAndContainers); }},
        {"preset off", none, [](Sheet& s) { s.click("preset-developerBuildArtifacts"); },
         [](BackupPlan& p, Secrets&) { p.exclusionPresets = {SmartExclusionPreset::macOSSystemNoise}; }},
        {"custom globs", none, [](Sheet& s) { s.find<QPlainTextEdit>("customPatterns")->setPlainText("*.log\n\n  tmp/ "); },
         [](BackupPlan& p, Secrets&) { p.customExcludePatterns = {"*.log", "tmp/"}; }},
        {"keep last", none, [](Sheet& s) { s.step("keepLastStepper", false); },
         [](BackupPlan& p, Secrets&) { --p.retention.keepLast; }},
        {"keep daily", none, [](Sheet& s) { s.step("keepDailyStepper", true); },
         [](BackupPlan& p, Secrets&) { ++p.retention.keepDaily; }},
        {"keep weekly", none, [](Sheet& s) { s.step("keepWeeklyStepper", true); },
         [](BackupPlan& p, Secrets&) { ++p.retention.keepWeekly; }},
        {"keep hourly", none, [](Sheet& s) { s.step("keepHourlyStepper", false); },
         [](BackupPlan& p, Secrets&) { --p.retention.keepHourly; }},
        {"keep monthly", none, [](Sheet& s) { s.step("keepMonthlyStepper", true); },
         [](BackupPlan& p, Secrets&) { ++p.retention.keepMonthly; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupPlan plan = savablePlan();
        c.start(plan);
        // A fresh sheet for each case, opened as if a passphrase were stored. That lets the cases
        // save with the passphrase field blank, and lets the passphrase case type a new one
        // without the confirmation a new vault needs.
        Sheet s(plan, {}, {}, VaelLanguage::en, true);
        s.openGroups();
        QApplication::processEvents();
        c.act(s);
        // The copy is taken after `start`, so the expected plan differs from the opened one only
        // by what `expect` does.
        BackupPlan expected = plan;
        Secrets expectedSecrets;
        c.expect(expected, expectedSecrets);
        const auto [saved, secrets] = s.save();
        // Comparing the whole plan and then the secrets catches a control that writes a second
        // field besides its own.
        EXPECT_EQ(saved, expected);
        EXPECT_EQ(secrets, expectedSecrets);
    }
}

TEST(PlanEditorSheet, SwitchingKindsKeepsWhatWasTypedForAnyKind) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.sourcePaths = {"/srv/projects"};
    // The new plan has no name, destination or bucket typed in; the stored passphrase removes the
    // one requirement that does not depend on the kind.
    Sheet s(plan, {}, {}, VaelLanguage::en, true);
    s.choose("destinationKind", kindIndex(BackupDestinationKind::sftp));
    s.type("sftpHost", "nas.lan");
    s.type("sftpPath", "/m");
    s.type("sftpPassword", "pw");
    s.choose("destinationKind", kindIndex(BackupDestinationKind::localFolder));
    EXPECT_FALSE(s.shows("sftpHost"));
    EXPECT_TRUE(s.shows("localPath"));
    s.choose("destinationKind", kindIndex(BackupDestinationKind::sftp));
    EXPECT_EQ(s.find<QLineEdit>("sftpHost")->text(), "nas.lan");
    // The password and the path are the object stores' secret and prefix.
    s.choose("destinationKind", kindIndex(BackupDestinationKind::cloudflareR2));
    EXPECT_EQ(s.find<QLineEdit>("secretAccessKey")->text(), "pw");
    // The main destination's path starts as "/vaelbackup", and the "/m" typed under SFTP was
    // appended to it. The object store's prefix shows the same value.
    EXPECT_EQ(s.find<QLineEdit>("remotePrefix")->text(), "/vaelbackup/m");
    // Typed under R2 and saved further down under an S3-compatible kind, where the field is
    // hidden: leaving a kind must not clear its fields.
    s.type("cloudflareAccountID", "acc");
    s.choose("destinationKind", kindIndex(BackupDestinationKind::s3Compatible));
    EXPECT_FALSE(s.shows("cloudflareAccountID"));
    EXPECT_TRUE(s.shows("endpointURL"));
    s.type("bucket", "b");
    s.type("endpointURL", "https://e");
    s.type("accessKeyID", "k");
    // Just the chosen kind's fields are required, so the bucket, endpoint and access key typed
    // above are enough although no local folder was given.
    const auto [saved, secrets] = s.save();
    EXPECT_EQ(saved.destination.kind, BackupDestinationKind::s3Compatible);
    EXPECT_EQ(saved.destination.remoteHost, "nas.lan");
    EXPECT_EQ(saved.destination.cloudflareAccountID, "acc");
    EXPECT_EQ(secrets.remoteSecret, "pw");

    // The offsite target's fields share their values the same way and survive the switch being off.
    s.openGroups();
    s.click("enableOffsite");
    s.choose("offsiteKind", kindIndex(BackupDestinationKind::sftp));
    s.type("offsitePassword", "op");
    s.type("offsiteRemotePath", "-x");
    s.choose("offsiteKind", kindIndex(BackupDestinationKind::awsS3));
    EXPECT_EQ(s.find<QLineEdit>("offsiteSecretKey")->text(), "op");
    EXPECT_EQ(s.find<QLineEdit>("offsitePrefix")->text(), "/vaelbackup-x");
    s.click("enableOffsite");
    EXPECT_FALSE(s.shows("offsiteKind"));
    // With the switch off the plan carries no offsite target, yet the typed offsite secret is
    // still handed over.
    const auto [off, offSecrets] = s.save();
    EXPECT_EQ(off.secondaryDestination, std::nullopt);
    EXPECT_EQ(offSecrets.secondarySecret, "op");
    s.click("enableOffsite");
    // Under the AWS kind the bucket and the access key are required, so they are typed before the
    // save. The path checked below was typed before the switch went off and must have come back
    // with it.
    s.type("offsiteBucket", "ob");
    s.type("offsiteAccessKey", "ok");
    EXPECT_EQ(s.save().first.secondaryDestination->remotePath, "/vaelbackup-x");
}

TEST(PlanEditorSheet, WhatIsShownFollowsTheDraft) {
    BackupPlan plan = fullPlan();
    plan.destination.kind = BackupDestinationKind::externalDrive;
    // A volume name without a UUID counts as a chosen drive, which is what allows the saves
    // further down.
    plan.destination.volumeName = "Travel";
    Sheet s(plan, {}, {}, VaelLanguage::en, true);
    // Every retention rule the pruning applies is shown.
    EXPECT_EQ(s.stepperLabel("keepHourlyStepper"), "Hourly: 11");
    EXPECT_EQ(s.stepperLabel("keepMonthlyStepper"), "Monthly: 13");
    // No drives known: no picker, the rest of the drive's fields all the same.
    EXPECT_EQ(s.sheet->findChild<QComboBox*>("volumePicker"), nullptr);
    EXPECT_TRUE(s.shows("volumeSubpath"));
    EXPECT_TRUE(s.shows("offsiteCard"));
    EXPECT_FALSE(s.shows("safetyNetStepper"));
    // This wording depends on the flag passed above; without a stored passphrase the field asks
    // for one instead.
    EXPECT_EQ(s.find<QLineEdit>("passphrase")->placeholderText(), "Passphrase stored in the secret store (leave blank to keep)");

    // Mirror mode: the safety net's cap and retention instead of the offsite card, and nothing to
    // encrypt, compress, snapshot or prune; back again, the card is closed.
    s.openGroups();
    EXPECT_TRUE(s.shows("encryptionCard"));
    // Looks the label up again at each call, so the text is the current one after the mode has
    // changed.
    const auto heading = [&] { return s.find<QLabel>("scheduleCardHeading")->text(); };
    EXPECT_EQ(heading(), "Schedule, Smart Exclusions & GFS Retention");
    s.click("segment-mirrorCloneSafetyNet");
    EXPECT_FALSE(s.shows("offsiteCard"));
    EXPECT_FALSE(s.shows("encryptionCard"));
    EXPECT_TRUE(s.shows("safetyNetStepper"));
    // The plan does not set a cap, so the label shows the default of 25 GB.
    EXPECT_EQ(s.stepperLabel("safetyNetStepper"), "_VaelSafetyNet archive cap: 25 GB");
    // Controls that act on vault snapshots have no meaning for a mirror and must be hidden, not
    // just disabled.
    for (const char* vaultOnly : {"autoPrune", "localSnapshot", "keepLastStepper", "keepMonthlyStepper"})
        EXPECT_FALSE(s.shows(vaultOnly)) << vaultOnly;
    EXPECT_TRUE(s.shows("safetyNetKeepDaysStepper"));
    EXPECT_TRUE(s.shows("safetyNetKeepRunsStepper"));
    EXPECT_EQ(s.stepperLabel("safetyNetKeepDaysStepper"), "Earlier versions kept: no age limit");
    EXPECT_EQ(heading(), "Schedule & Smart Exclusions");
    s.click("segment-encryptedVault");
    EXPECT_FALSE(s.shows("safetyNetKeepDaysStepper"));
    EXPECT_TRUE(s.shows("autoPrune"));
    EXPECT_TRUE(s.shows("keepLastStepper"));
    EXPECT_TRUE(s.shows("encryptionCard"));
    EXPECT_TRUE(s.shows("offsiteCard"));
    // The card itself is back while its contents are folded away, which is why openGroups() is
    // called again before the next clicks.
    EXPECT_FALSE(s.shows("enableOffsite"));
    EXPECT_TRUE(s.shows("guardsGroup"));

    // Hidden values stay and are saved.
    s.openGroups();
    s.click("encryption");
    EXPECT_FALSE(s.shows("passphrase"));
    s.click("ransomwareGuard");
    EXPECT_FALSE(s.shows("maxDeleteStepper"));
    // A single ampersand in a Qt button text marks a shortcut key, so the text holds it doubled.
    // The replacement gives back what the user reads.
    EXPECT_EQ(s.find<QCheckBox>("ransomwareGuard")->text().replace("&&", "&"),
              "Ransomware & Mass-Deletion Canary Shield (blocks >35% wipe / entropy spike)");
    EXPECT_TRUE(s.shows("debounceStepper"));
    // Row 0 is another schedule, which has no use for the delay: the stepper disappears, but the
    // stored 7 seconds must still be saved.
    s.choose("schedule", 0);
    EXPECT_FALSE(s.shows("debounceStepper"));
    const BackupPlan saved = s.save().first;
    EXPECT_EQ(saved.continuousDebounceSeconds, 7);
    EXPECT_EQ(saved.ransomwareMaxDeletePercent, 35);

    // A stored value outside a stepper's range is shown as stored; a step brings it into range.
    EXPECT_EQ(s.stepperLabel("minimumBatteryStepper"), "Minimum battery % on laptop: 95%");
    // At 95 the value is already above the range, so the way up is closed.
    EXPECT_FALSE(s.find("minimumBatteryStepper")->findChild<QToolButton*>("stepUp")->isEnabled());
    s.step("minimumBatteryStepper", false);
    // One step down from 95 lands on 80, the top of the range, and is not simply 95 less one step.
    EXPECT_EQ(s.save().first.minimumBatteryPercent, 80);
    EXPECT_EQ(s.stepperLabel("bandwidthStepper"), "Bandwidth Limit: 40 MB/s");
}

// Each preset shows what it leaves out, whether it is on or not, and how its patterns are read.
TEST(PlanEditorSheet, EachPresetShowsItsPatterns) {
    Sheet s(fullPlan(), {}, {}, VaelLanguage::en);
    for (const SmartExclusionPreset preset : allSmartExclusionPresets) {
        // The label's object name ends in the preset's raw value, so a preset added to the list
        // without a label of its own fails here by name.
        const std::string name = "presetPatterns-" + std::string(rawValue(preset));
        const auto* shown = s.find<QLabel>(name.c_str());
        ASSERT_NE(shown, nullptr) << rawValue(preset);
        // The expected patterns come from the same function the presets are defined by, so the
        // text shown cannot drift away from what is excluded.
        for (const auto& pattern : patterns(preset))
            EXPECT_TRUE(shown->text().contains(QString::fromStdString(pattern))) << pattern;
    }
    EXPECT_TRUE(s.find<QLabel>("presetPatterns-developerBuildArtifacts")->text().startsWith("node_modules/  .build/"));
    EXPECT_TRUE(s.find<QLabel>("presetPatternsNote")->text().contains("leaves out folders only"));
}

TEST(PlanEditorSheet, TurkishLabelsAndTheFixedTechnicalTexts) {
    BackupPlan plan = fullPlan();
    plan.secondaryDestination->kind = BackupDestinationKind::sftp;
    // No stored passphrase here, so the placeholder checked below is the one that asks for a new
    // passphrase.
    Sheet s(plan, {}, {}, VaelLanguage::tr);
    s.openGroups();
    // Turkish puts the percent sign before the number, so the sign's place has to be part of the
    // translated text.
    EXPECT_EQ(s.stepperLabel("minimumBatteryStepper"), "Minimum pil yüzdesi: %95");
    EXPECT_EQ(s.stepperLabel("maxDeleteStepper"), "Maks. izinli silme %: %35");
    // The offsite host's hint is one of the technical texts that stay the same in both languages,
    // while the main destination's host hint is translated.
    EXPECT_EQ(s.find<QLineEdit>("offsiteHost")->placeholderText(), "SFTP Host");
    EXPECT_EQ(s.find<QLineEdit>("sftpHost")->placeholderText(), "Sunucu (nas.example.com)");
    EXPECT_EQ(s.find<QLineEdit>("passphrase")->placeholderText(), "Güçlü kasa parolası girin…");
    EXPECT_EQ(s.find<QComboBox>("offsiteKind")->currentText(), "SFTP (SSH)");
    EXPECT_EQ(s.find<QAbstractButton>("savePlanButton")->text(), "Planı Kaydet");
}

TEST(PlanEditorSheet, SourcesAreAddedInOrderOnceAndRemovedByPath) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.destination.localPath = "/srv/vault";
    Sheet s(plan, {}, {}, VaelLanguage::en, true);
    EXPECT_EQ(s.find<QLabel>("sourcesCount")->text(), "Sources (0)");
    EXPECT_TRUE(s.sheet->findChildren<QWidget*>("sourceRow").isEmpty());
    const std::string home = QDir::homePath().toStdString();
    // Three answers: a choice that names the same folder twice, a cancelled panel, and a choice
    // that repeats a file from the first. After them the list must hold three paths in the order
    // they first appeared.
    s.panels->sources = {{home + "/Documents", "/srv/report.pdf", home + "/Documents"}, {}, {"/srv/report.pdf", "/srv/b"}};
    s.click("addFolderButton");
    s.click("addFolderButton");  // cancelled
    s.click("addFolderButton");
    EXPECT_EQ(s.panels->sourcePanels, 3);
    EXPECT_EQ(s.sheet->draft().plan.sourcePaths, (std::vector<std::string>{home + "/Documents", "/srv/report.pdf", "/srv/b"}));
    EXPECT_EQ(s.find<QLabel>("sourcesCount")->text(), "Sources (3)");
    auto rows = s.sheet->findChildren<QWidget*>("sourceRow");
    ASSERT_EQ(rows.size(), 3);
    // The row abbreviates the home folder to a tilde for reading; the plan checked above keeps the
    // full path.
    EXPECT_EQ(rows[0]->findChild<QLabel*>("sourcePath")->toolTip(), "~/Documents");
    // The removed row goes once its own click is over; the others stay as they are.
    QPointer<QWidget> removed = rows[1];
    QTest::mouseClick(rows[1]->findChild<QToolButton*>("removeSourceButton"), Qt::LeftButton);
    ASSERT_TRUE(removed);
    // Hidden at once but still alive: the click comes from a button inside the row, and deleting
    // the row during that click would destroy the button while its signal is being delivered.
    EXPECT_TRUE(removed->isHidden());
    // Deferred deletions are carried out here explicitly, since processing ordinary events at this
    // level would leave them waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(removed);
    EXPECT_EQ(s.save().first.sourcePaths, (std::vector<std::string>{home + "/Documents", "/srv/b"}));
    // The same two widget pointers are expected, so removing a source must not rebuild the
    // remaining rows.
    EXPECT_EQ(s.sheet->findChildren<QWidget*>("sourceRow"), (QList<QWidget*>{rows[0], rows[2]}));
}

// SSH keys live in a hidden folder: the key-file panel opens in ~/.ssh and lists hidden names,
// and in the home folder where there is no ~/.ssh yet.
TEST(PlanEditorSheet, TheKeyFilePanelOpensInTheSshFolderShowingHiddenFiles) {
    test::TestHome home;
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.sourcePaths = {"/srv/projects"};
    plan.destination.kind = BackupDestinationKind::sftp;
    // The case without the folder has to come first, because the second pass creates ~/.ssh and it
    // then stays.
    for (const bool hasSshFolder : {false, true}) {
        SCOPED_TRACE(hasSshFolder);
        if (hasSshFolder) std::filesystem::create_directories(home.home() / ".ssh");
        Sheet s(plan);
        // The panel's queue is empty, so it counts as cancelled; the test looks just at how the
        // panel was asked for.
        s.click("sftpKeyFileButton");
        ASSERT_EQ(s.panels->panels.size(), 1u);
        const StudioFilePanel& panel = s.panels->panels.front();
        EXPECT_EQ(panel.kind, StudioFilePanel::Kind::openFile);
        EXPECT_EQ(panel.directory, (hasSshFolder ? home.home() / ".ssh" : home.home()).string());
        EXPECT_TRUE(panel.showsHidden);
    }
}

TEST(PlanEditorSheet, BrowseAndTheDrivePickerSetTheDestination) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.sourcePaths = {"/srv/projects"};
    plan.destination.localPath = "typed/path";
    Sheet s(plan);
    // Cancel, choose, cancel: the first cancel must leave the typed text and the last must leave
    // the chosen folder.
    s.panels->folders = {std::nullopt, "/srv/backups/vault", std::nullopt};
    s.click("browseButton");
    EXPECT_EQ(s.find<QLineEdit>("localPath")->text(), "typed/path");
    s.click("browseButton");
    EXPECT_EQ(s.find<QLineEdit>("localPath")->text(), "/srv/backups/vault");
    s.click("browseButton");
    ASSERT_EQ(s.panels->panels.size(), 3u);
    EXPECT_EQ(s.panels->panels.front().kind, StudioFilePanel::Kind::openFolder);
    // Titled with what to choose, and opening at the field's path once it holds one.
    EXPECT_EQ(s.panels->panels.front().message, "Choose the folder to back up into");
    // The sheet passes on the field's text as it stands, even a relative path; finding a folder
    // that exists is the file panel's task.
    EXPECT_EQ(s.panels->panels.front().directory, "typed/path");
    EXPECT_EQ(s.panels->panels.back().directory, "/srv/backups/vault");

    DiskVolumeInfo mounted;
    mounted.name = "Travel";
    mounted.uuid = "U-1";
    mounted.mountPoint = "/media/me/Travel";
    DiskVolumeInfo bare;
    // A volume with neither UUID nor mount point, to see that choosing it clears what an earlier
    // drive had set.
    bare.name = "Spare";
    BackupPlan onDrive = plan;
    onDrive.destination.kind = BackupDestinationKind::externalDrive;
    onDrive.destination.volumeUUID = "not-connected";
    Sheet d(onDrive, {}, {mounted, bare}, VaelLanguage::en, true);
    auto* picker = d.find<QComboBox>("volumePicker");
    // Two volumes and a first row that only invites a choice, so volume i is in row i + 1.
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), "Select connected external drive…");
    EXPECT_EQ(picker->currentIndex(), -1);  // the stored drive is not connected
    // The picker reacts to activated, the signal of a user's choice, so the signal is sent
    // directly. Row 2 is the volume without UUID.
    emit picker->activated(2);
    BackupDestinationConfig destination = d.save().first.destination;
    // The stored UUID and the typed folder are both replaced by nothing. Left in place, they would
    // point the plan named "Spare" at another drive or folder.
    EXPECT_EQ(destination.volumeUUID, std::nullopt);
    EXPECT_EQ(destination.volumeName, "Spare");
    EXPECT_EQ(destination.localPath, "");
    emit picker->activated(1);
    // Sending the signal does not move the picker, so index 1 shows that the sheet itself selected
    // the row of the drive now in the draft.
    EXPECT_EQ(picker->currentIndex(), 1);
    destination = d.save().first.destination;
    EXPECT_EQ(destination.volumeUUID, "U-1");
    EXPECT_EQ(destination.localPath, "/media/me/Travel");
    emit picker->activated(0);  // the first row names no drive
    EXPECT_EQ(d.save().first.destination, destination);
}

TEST(PlanEditorSheet, AddCurrentWiFiAppendsTheNetworkJoinedNow) {
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::optional<std::string> network;
        int presses;
        std::string shown;
    };
    // Neither a missing network nor an empty name adds anything. Names are joined with a comma and
    // a space, and a second press adds the same name again: the field is text and is not checked
    // for duplicates here.
    const Case cases[] = {
        {"no network", {"Home"}, std::nullopt, 1, "Home"},
        {"a network without a name", {}, "", 1, ""},
        {"empty field", {}, "Cafe", 1, "Cafe"},
        {"after the listed ones", {"Home", "Office"}, "Cafe", 1, "Home, Office, Cafe"},
        {"twice", {}, "Cafe", 2, "Cafe, Cafe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupPlan plan;
        plan.id = Uuid::random();
        plan.allowedWiFiSSIDs = c.stored;
        Sheet s(plan);
        // Set after the sheet exists, because the network is asked for at each press and not once
        // when the sheet opens.
        s.wifi = c.network;
        for (int i = 0; i < c.presses; ++i) s.click("addCurrentWiFiButton");
        EXPECT_EQ(s.find<QLineEdit>("trustedWiFi")->text().toStdString(), c.shown);
    }
}

namespace {

// The controls a refused Save Plan marks, by name, and what the line beside the button says.
struct Refusal {
    std::set<std::string> marked;
    std::string reason;
    bool operator==(const Refusal&) const = default;
};

Refusal refusalShown(const Sheet& s) {
    Refusal shown;
    // A mark is a child of the control it belongs to, so the parent's object name says which
    // control is refused. Marks can exist while hidden, so only those showing are counted.
    for (QWidget* mark : s.sheet->findChildren<QWidget*>("fieldMark"))
        if (mark->isVisibleTo(s.sheet.get())) shown.marked.insert(mark->parentWidget()->objectName().toStdString());
    auto* line = s.find<QLabel>("saveProblem");
    // A hidden line gives an empty reason, which makes the default Refusal mean that nothing is
    // refused.
    if (line->isVisibleTo(s.sheet.get())) shown.reason = line->text().toStdString();
    return shown;
}

// GoogleTest finds this operator when a comparison fails and prints the reason and the marked
// controls instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Refusal& r) {
    out << "\"" << r.reason << "\" marking";
    for (const auto& name : r.marked) out << " " << name;
    return out;
}

}  // namespace

// Save Plan refuses what a run could not use, marks each field concerned and says the first
// reason in one line; a draft that needs nothing more is handed over.
TEST(PlanEditorSheet, SavePlanRefusesWhatARunCouldNotUse) {
    using Edit = std::function<void(BackupPlan&)>;
    // `edit` spoils or completes a plan that could otherwise be saved, so a refusal can be traced
    // to that one change.
    struct Case {
        const char* name;
        Edit edit;
        bool hasStoredPassphrase;
        std::string passphrase;
        std::function<void(Sheet&)> act;
        Refusal refusal;  // none: saved
    };
    const auto kind = [](BackupDestinationKind k) {
        return [k](BackupPlan& p) {
            // The whole destination is reset before the kind is set, because the filled fields of
            // savablePlan() would hide what is missing.
            p.destination = BackupDestinationConfig{};
            p.destination.kind = k;
        };
    };
    const auto nothing = [](Sheet&) {};
    // Passed to every case, since without a known drive the sheet has no volume picker to mark.
    DiskVolumeInfo drive;
    drive.name = "Travel";
    drive.uuid = "U-1";
    drive.mountPoint = "/media/me/Travel";
    // The marks cover what is missing while the line gives just the first reason: the new plan
    // marks sources, folder and passphrase but speaks of the sources. Blanks count as empty. A
    // mirror needs neither a passphrase nor a complete offsite target, so its case saves with both
    // missing.
    const std::vector<Case> cases{
        {"a new plan as the studio makes it", [](BackupPlan& p) { p = BackupPlan{}; }, false, "", nothing,
         {{"addFolderButton", "localPath", "passphrase"}, "Add at least one folder or file to back up."}},
        {"a name of blanks", [](BackupPlan& p) { p.name = "   "; }, true, "", nothing,
         {{"planName"}, "Give the plan a name."}},
        {"a folder of blanks", [](BackupPlan& p) { p.destination.localPath = "  "; }, true, "", nothing,
         {{"localPath"}, "Choose the folder the backups go to."}},
        {"no drive chosen", kind(BackupDestinationKind::externalDrive), true, "", nothing,
         {{"volumePicker"}, "Choose the external drive the backups go to."}},
        {"a chosen drive",
         [](BackupPlan& p) {
             // The UUID alone makes it a chosen drive; the plan's local folder from savablePlan()
             // stays and does no harm.
             p.destination.kind = BackupDestinationKind::externalDrive;
             p.destination.volumeUUID = "U-1";
         },
         true, "", nothing, {}},
        {"SFTP without its server", kind(BackupDestinationKind::sftp), true, "", nothing,
         {{"sftpHost", "sftpUser"}, "Enter the SFTP server's host name."}},
        {"R2 without its bucket", kind(BackupDestinationKind::cloudflareR2), true, "", nothing,
         {{"bucket", "cloudflareAccountID", "accessKeyID"}, "Enter the bucket name."}},
        {"an S3-compatible store without its endpoint",
         [](BackupPlan& p) {
             p.destination.kind = BackupDestinationKind::s3Compatible;
             p.destination.endpointURL.clear();
         },
         true, "", nothing, {{"endpointURL"}, "Enter the endpoint URL of the storage service."}},
        {"an offsite target left empty", [](BackupPlan&) {}, true, "", [](Sheet& s) { s.click("enableOffsite"); },
         {{"offsiteBucket", "offsiteAccountID", "offsiteAccessKey"}, "Offsite target: Enter the bucket name."}},
        {"an offsite target a mirror does not use",
         [](BackupPlan& p) { p.backupMode = BackupPlanMode::mirrorCloneSafetyNet; }, false, "",
         [](Sheet& s) { s.click("enableOffsite"); }, {}},
        {"a new vault without a passphrase", [](BackupPlan&) {}, false, "", nothing,
         {{"passphrase"}, "Enter a passphrase for the encrypted vault."}},
        {"a new vault's passphrase typed once", [](BackupPlan&) {}, false, "",
         [](Sheet& s) { s.type("passphrase", "words"); }, {{"passphraseConfirmation"}, "The two passphrases differ."}},
        {"a new vault's passphrase typed twice", [](BackupPlan&) {}, false, "",
         [](Sheet& s) {
             // Both fields are needed because no passphrase is stored and none was given; the case
             // before this one stops after the first and is refused.
             s.type("passphrase", "words");
             s.type("passphraseConfirmation", "words");
         },
         {}},
        {"a passphrase the studio gave", [](BackupPlan&) {}, false, "given", nothing, {}},
        {"no encryption", [](BackupPlan& p) { p.encryptionEnabled = false; }, false, "", nothing, {}},
        {"a stored passphrase kept", [](BackupPlan&) {}, true, "", nothing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupPlan plan = savablePlan();
        c.edit(plan);
        // Just the vault passphrase is handed in. The other two secrets stay empty, which the
        // cases here do not refuse.
        Sheet s(plan, {c.passphrase, "", ""}, {drive}, VaelLanguage::en, c.hasStoredPassphrase);
        s.openGroups();
        c.act(s);
        s.saved.reset();
        s.click("savePlanButton");
        EXPECT_EQ(refusalShown(s), c.refusal);
        // Ties both outcomes together: a plan is handed over exactly when no reason is shown.
        EXPECT_EQ(s.saved.has_value(), c.refusal.reason.empty());
    }
}

// From a refused save on, the marks and the reason follow the edits; the first field refused is
// brought into view with the focus. A new vault's passphrase is asked twice and can be shown.
TEST(PlanEditorSheet, TheRefusalFollowsTheEditsUntilThePlanSaves) {
    BackupPlan plan;
    plan.id = Uuid::random();
    Sheet s(plan);
    s.sheet->resize(PlanEditorSheet::idealSheetSize);
    // The scroll bar stops at its maximum, so this means the bottom. The first refused control is
    // then out of place and has to be scrolled back for the check below to pass.
    s.find<QScrollArea>("planEditorScroll")->verticalScrollBar()->setValue(10'000);
    s.click("savePlanButton");
    EXPECT_FALSE(s.saved);
    QApplication::processEvents();
    QWidget* addFolder = s.find("addFolderButton");
    // focusWidget() names the control that holds the focus within the sheet, which does not
    // require the window to be active as hasFocus() would.
    EXPECT_EQ(s.sheet->focusWidget(), addFolder);
    QWidget* viewport = s.find<QScrollArea>("planEditorScroll")->viewport();
    // The button's rectangle is translated into the viewport's coordinates and must lie wholly
    // inside it, not merely touch it.
    EXPECT_TRUE(viewport->rect().contains(QRect(addFolder->mapTo(viewport, QPoint(0, 0)), addFolder->size())));
    s.sheet->grab().save(artifact("plan-editor-refused.png"));

    s.panels->sources = {{"/srv/projects"}};
    s.click("addFolderButton");
    // No second press of Save Plan is needed: adding a source removes its mark at once and the
    // next reason moves up. The order is sources, then destination, then passphrase.
    EXPECT_EQ(refusalShown(s), (Refusal{{"localPath", "passphrase"}, "Choose the folder the backups go to."}));
    s.type("localPath", "/srv/vault");
    EXPECT_EQ(refusalShown(s), (Refusal{{"passphrase"}, "Enter a passphrase for the encrypted vault."}));
    s.type("passphrase", "correct horse");
    // One letter short of the passphrase, so the two fields differ although both are filled.
    s.type("passphraseConfirmation", "correct hose");
    EXPECT_EQ(refusalShown(s), (Refusal{{"passphraseConfirmation"}, "The two passphrases differ."}));

    auto* passphrase = s.find<QLineEdit>("passphrase");
    auto* confirmation = s.find<QLineEdit>("passphraseConfirmation");
    EXPECT_EQ(confirmation->echoMode(), QLineEdit::Password);
    // One control switches both fields together, so a difference between them can be seen.
    s.click("showPassphrase");
    EXPECT_EQ(passphrase->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(confirmation->echoMode(), QLineEdit::Normal);
    s.click("showPassphrase");
    EXPECT_EQ(confirmation->echoMode(), QLineEdit::Password);

    // Emptied first because type() appends to what the field holds.
    confirmation->clear();
    s.type("passphraseConfirmation", "correct horse");
    EXPECT_EQ(refusalShown(s), Refusal{});
    const auto [saved, secrets] = s.save();
    EXPECT_EQ(saved.sourcePaths, std::vector<std::string>{"/srv/projects"});
    // The confirmation is the sheet's own: only the passphrase is handed over.
    EXPECT_EQ(secrets, (Secrets{"correct horse", "", ""}));
}

// One notch of the wheel over any pop-up or number field of the editor, while the user scrolls
// past it, scrolls the sheet and changes nothing in the plan.
TEST(PlanEditorSheet, TheWheelScrollsTheSheetAndChangesNoValue) {
    // Set up so that the five controls tried below are on show together: a drive for the volume
    // picker, an SFTP offsite target for its port, and a schedule that is not at either end by
    // accident of the default.
    BackupPlan plan = savablePlan();
    plan.destination.kind = BackupDestinationKind::externalDrive;
    plan.destination.volumeUUID = "U-1";
    plan.schedule = BackupScheduleKind::daily;
    plan.secondaryDestination = savablePlan().destination;
    plan.secondaryDestination->kind = BackupDestinationKind::sftp;
    DiskVolumeInfo drive;
    drive.name = "Travel";
    drive.uuid = "U-1";
    Sheet s(plan, {}, {drive}, VaelLanguage::en, true);
    s.sheet->resize(PlanEditorSheet::idealSheetSize);
    s.openGroups();
    QApplication::processEvents();
    auto* scroll = s.find<QScrollArea>("planEditorScroll");
    // The draft is compared after each notch, so a change is caught at the control that caused it
    // and not just at the final save.
    const PlanEditorDraftState before = s.sheet->draft();
    for (const char* name : {"destinationKind", "volumePicker", "offsiteKind", "offsitePort", "schedule"}) {
        SCOPED_TRACE(name);
        QWidget* control = s.find(name);
        ASSERT_TRUE(control->isVisibleTo(s.sheet.get()));
        // The vertical margin of 200 keeps the control away from the edge of the view, so the
        // wheel event reaches it and the sheet has a position to move on from.
        scroll->ensureWidgetVisible(control, 0, 200);
        QApplication::processEvents();
        // Read after the control has been brought into view, so the later comparison measures the
        // notch alone.
        const int top = scroll->verticalScrollBar()->value();
        wheelNotchOver(control);
        EXPECT_GT(scroll->verticalScrollBar()->value(), top) << "the sheet scrolls";
        // A control that took the focus from the wheel could then treat the next notch as meant
        // for itself.
        EXPECT_FALSE(control->hasFocus());
        EXPECT_EQ(s.sheet->draft(), before);
    }
    EXPECT_EQ(s.save().first, plan);
}

// The panel behind "Add Folder…" takes files and folders in one choice.
// A file panel says in its title what to choose and opens in the folder the field holds, or the
// nearest one of it that exists, else in the home folder: never in the folder the program was
// started from.
TEST(PlanEditorSheet, FilePanelsAreTitledAndOpenWhereTheChoiceIsLikely) {
    test::TestHome home;
    test::TempDir dir("vael-panels");
    std::filesystem::create_directories(dir / "Backups");
    // A missing, empty or relative folder falls back to the home folder. For a path that does not
    // exist yet the nearest existing parent is used: Backups/not/yet opens in Backups.
    struct Case {
        std::optional<std::string> directory;
        std::filesystem::path opens;
    } cases[] = {
        {std::nullopt, home.home()},
        {"", home.home()},
        {"relative/path", home.home()},
        {(dir / "Backups").string(), dir / "Backups"},
        {(dir / "Backups" / "not" / "yet").string(), dir / "Backups"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory.value_or("none"));
        StudioFilePanel panel;
        panel.kind = StudioFilePanel::Kind::openFolder;
        panel.message = "Choose the folder to back up into";
        panel.directory = c.directory;
        // The dialog is built without being run, so its title and folder can be read without a
        // user to close it.
        const auto dialog = QtStudioDialogs::filePanel(panel, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Choose the folder to back up into");
        EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), c.opens);
    }
    // This panel takes no starting folder, so home is the expected place.
    const auto sources = QtStudioDialogs::filesAndFoldersPanel(nullptr);
    EXPECT_EQ(std::filesystem::path(sources->directory().absolutePath().toStdString()), home.home());
    // The editor's source panel names what it is for.
    BackupPlan plan;
    plan.id = Uuid::random();
    Sheet s(plan);
    s.click("addFolderButton");
    EXPECT_EQ(s.panels->sourcePanelTitles, std::vector<std::string>{"Choose the folders and files to back up"});
}

TEST(PlanEditorSheet, TheSourcesPanelTakesFilesAndFoldersTogether) {
    test::TempDir dir("vael-sources-panel");
    std::filesystem::create_directories(dir / "Photos");
    std::ofstream(dir / "notes.txt") << "x";
    const auto panel = QtStudioDialogs::filesAndFoldersPanel(nullptr);
    panel->setDirectory(QString::fromStdString(dir.path().string()));
    panel->open();
    // The list view and the button box are looked up by the names Qt's own file dialog gives its
    // parts; a native dialog would have neither.
    auto* list = panel->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    auto* model = qobject_cast<QFileSystemModel*>(list->model());
    ASSERT_NE(model, nullptr);
    const QModelIndex folder = model->index(QString::fromStdString(dir.path().string()));
    // QFileSystemModel reads folders in the background, so rows arrive later. The loop allows up
    // to 3000 waits of 10 ms, about 30 seconds, and ends as soon as both entries are there.
    for (int i = 0; i < 3000 && model->rowCount(folder) < 2; ++i) QTest::qWait(10);
    ASSERT_EQ(model->rowCount(folder), 2);
    const QModelIndex photos = model->index(QString::fromStdString((dir / "Photos").string()));
    const QModelIndex notes = model->index(QString::fromStdString((dir / "notes.txt").string()));
    // Select adds to the selection and clears nothing, so after the second call the file and the
    // folder are selected together.
    list->selectionModel()->select(notes, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(photos, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QApplication::processEvents();
    auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    // The first button is a fallback; the loop picks the one with the accept role, since the order
    // of the buttons differs between desktops.
    QAbstractButton* accept = buttons->buttons().front();
    for (QAbstractButton* button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) accept = button;
    EXPECT_TRUE(accept->isEnabled());
    // Pressed as a user would, so the dialog's own handling of a selected folder is tested: it
    // must accept the choice and not open the folder.
    accept->click();
    EXPECT_EQ(panel->result(), QDialog::Accepted);
    QStringList chosen = panel->selectedFiles();
    // Sorted because the order of the selected files is not what is tested. The sort is
    // case-sensitive, so "Photos" comes before "notes.txt".
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{QString::fromStdString((dir / "Photos").string()),
                                   QString::fromStdString((dir / "notes.txt").string())}));
}

// The studio presents the sheet for the plan being edited; Cancel touches neither the plans file
// nor the secret store, Save Plan writes both.
TEST(PlanEditorSheet, TheStudioSavesOrDropsTheEdits) {
    test::StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    MainStudioWindow window(*f.vm);
    const std::filesystem::path plansFile = f.configFolder() / "plans.json";
    // The file's text is kept whole, so an unwanted write shows up whichever field it changes.
    const std::string before = test::readTextFile(plansFile);

    const auto openEditor = [&] {
        f.vm->beginEditingPlan(plan);
        // The window's shown dialog is converted to the editor type; a null result means that some
        // other dialog, or none, is open.
        auto* sheet = dynamic_cast<PlanEditorSheet*>(window.sheets().shownDialog());
        EXPECT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->minimumSize(), QSize(760, 650));
        return sheet;
    };
    PlanEditorSheet* sheet = openEditor();
    ASSERT_NE(sheet, nullptr);
    // The plan's passphrase is stored: the field says so.
    EXPECT_EQ(sheet->findChild<QLineEdit*>("passphrase")->placeholderText(),
              "Passphrase stored in the secret store (leave blank to keep)");
    QTest::keyClicks(sheet->findChild<QLineEdit*>("planName"), " edited");
    QTest::keyClicks(sheet->findChild<QLineEdit*>("passphrase"), "other words");
    sheet->findChild<QAbstractButton*>("enabledSwitch")->click();
    sheet->findChild<QAbstractButton*>("cancelButton")->click();
    EXPECT_FALSE(f.vm->isPresentingPlanEditor());
    EXPECT_FALSE(window.sheets().shownSheet());
    // Runs whatever work was queued, so an unchanged file proves that Cancel queued no write, not
    // that a write is still waiting.
    f.executor->runPending();
    EXPECT_EQ(test::readTextFile(plansFile), before);
    // The passphrase stored with the fixture's plan is still there, although another one was typed
    // before Cancel.
    EXPECT_EQ(f.store->loadVaultPassphrase(plan.id), std::optional<std::string>("correct horse battery"));
    EXPECT_EQ(f.store->loadRemoteSecret(plan.id), std::nullopt);

    // The editor is opened afresh and its pointer fetched again: the sheet from before was closed
    // by Cancel.
    sheet = openEditor();
    ASSERT_NE(sheet, nullptr);
    // A name of blanks is marked as any field the plan needs, not replaced by a name nobody chose.
    auto* name = sheet->findChild<QLineEdit*>("planName");
    name->selectAll();
    QTest::keyClicks(name, "   ");
    QTest::keyClicks(sheet->findChild<QLineEdit*>("passphrase"), "new words");
    sheet->findChild<QAbstractButton*>("savePlanButton")->click();
    // Pending work is run here too, so a plan saved in spite of the refusal would show in the
    // file.
    f.executor->runPending();
    EXPECT_TRUE(window.sheets().shownSheet());
    EXPECT_EQ(sheet->findChild<QLabel*>("saveProblem")->text().toStdString(), "Give the plan a name.");
    EXPECT_EQ(test::readTextFile(plansFile), before);
    // Selecting first makes the typed name replace the blanks; otherwise it would be added to
    // them.
    name->selectAll();
    QTest::keyClicks(name, "Renamed");
    sheet->findChild<QAbstractButton*>("savePlanButton")->click();
    // The destination is tested first; it can be written, so the plan is saved.
    ASSERT_TRUE(f.drain([&] { return !window.sheets().shownSheet(); }));
    // Snapshots are loaded after the save. The observer notes that loading began, because a wait
    // for "not loading" alone could succeed before it had started.
    bool loadStarted = false;
    const StudioObservation watch = f.vm->observe([&] { loadStarted |= f.vm->isLoadingSnapshots(); });
    ASSERT_TRUE(f.drain([&] { return loadStarted && !f.vm->isLoadingSnapshots(); }));
    ASSERT_NE(f.storedPlan(plan.id), nullptr);
    EXPECT_EQ(f.storedPlan(plan.id)->name, "Renamed");
    // No vault yet: the passphrase typed is the one the first run uses.
    EXPECT_EQ(f.store->loadVaultPassphrase(plan.id), std::optional<std::string>("new words"));
}

// The studio knows whether the editor it shows holds edits, so a quit can ask before dropping them.
TEST(PlanEditorSheet, TheStudioKnowsWhetherTheEditorHoldsUnsavedEdits) {
    test::StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    MainStudioWindow window(*f.vm);
    f.vm->beginEditingPlan(plan);
    auto* sheet = dynamic_cast<PlanEditorSheet*>(window.sheets().shownDialog());
    ASSERT_NE(sheet, nullptr);
    // The studio's question is a callback that is set while an editor is shown. It is asserted
    // first because calling an empty one would throw.
    ASSERT_TRUE(f.vm->planEditorHasUnsavedChanges);
    EXPECT_FALSE(f.vm->planEditorHasUnsavedChanges());
    QTest::keyClicks(sheet->findChild<QLineEdit*>("planName"), " edited");
    EXPECT_TRUE(f.vm->planEditorHasUnsavedChanges());

    // A new editor starts with nothing to lose.
    sheet->findChild<QAbstractButton*>("cancelButton")->click();
    f.vm->beginEditingPlan(plan);
    // The pointer is fetched again because a second sheet has taken the place of the one Cancel
    // closed.
    sheet = dynamic_cast<PlanEditorSheet*>(window.sheets().shownDialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(f.vm->planEditorHasUnsavedChanges());
    // A switch counts as an edit just as typed text does.
    sheet->findChild<QAbstractButton*>("enabledSwitch")->click();
    EXPECT_TRUE(f.vm->planEditorHasUnsavedChanges());
}

// A destination that cannot be reached or written is said before the plan is saved, and saved as it
// is on a second press; the studio tests it as its destination test does.
TEST(PlanEditorSheet, SavePlanTestsTheDestinationAndSavesAnUnusableOneOnlyWhenAskedAgain) {
    test::StudioFixture f;
    BackupPlan plan = f.addPlan("Docs");
    f.start();
    MainStudioWindow window(*f.vm);
    // The vault folder would have to be made inside a regular file.
    test::writeTextFile(f.dir / "blocker", "x");
    f.vm->beginEditingPlan(plan);
    auto* sheet = dynamic_cast<PlanEditorSheet*>(window.sheets().shownDialog());
    ASSERT_NE(sheet, nullptr);
    auto* path = sheet->findChild<QLineEdit*>("localPath");
    path->selectAll();
    QTest::keyClicks(path, QString::fromStdString((f.dir / "blocker" / "vault").string()));
    auto* save = sheet->findChild<QAbstractButton*>("savePlanButton");
    auto* line = sheet->findChild<QLabel*>("saveProblem");
    save->click();
    // The busy text appears within the click, and the disabled button keeps a second press from
    // starting another test meanwhile.
    EXPECT_EQ(save->text(), "Checking Destination…");
    EXPECT_FALSE(save->isEnabled());
    // The button becoming usable again marks the end of the test, whichever way it went.
    ASSERT_TRUE(f.drain([&] { return save->isEnabled(); }));
    // Said, and not saved yet.
    EXPECT_EQ(save->text(), "Save Anyway");
    EXPECT_TRUE(line->isVisibleTo(sheet));
    EXPECT_TRUE(line->text().startsWith("The destination cannot be used now: ")) << line->text().toStdString();
    EXPECT_TRUE(f.vm->isPresentingPlanEditor());
    // The stored plan still has its old folder: the failed test alone must not save anything.
    EXPECT_EQ(f.storedPlan(plan.id)->destination.localPath, plan.destination.localPath);
    sheet->grab().save(artifact("plan-editor-destination-unusable.png"));

    // Another destination is tested anew; the one said is saved on the second press.
    QTest::keyClicks(path, "2");
    EXPECT_EQ(save->text(), "Save Plan");
    EXPECT_FALSE(line->isVisibleTo(sheet));
    // Back to the path already found unusable: the earlier answer is remembered, and the button
    // offers to save anyway without testing again.
    QTest::keyClick(path, Qt::Key_Backspace);
    EXPECT_EQ(save->text(), "Save Anyway");
    save->click();
    ASSERT_TRUE(f.drain([&] { return !window.sheets().shownSheet(); }));
    // The unusable folder is stored exactly as typed, since the second press was the user's
    // decision.
    EXPECT_EQ(f.storedPlan(plan.id)->destination.localPath, (f.dir / "blocker" / "vault").string());
}

// However long the reason, the buttons stay where they are, inside the sheet.
TEST(PlanEditorSheet, ALongReasonWrapsAboveTheButtons) {
    // Long runs without a space: 40 letters, then 600 with blanks put at positions 100 and 300,
    // which leaves runs of 100, 199 and 299. Wrapping at spaces alone would not keep these within
    // the narrowest sheet.
    const std::string reason = "Connection failed: " + std::string(40, 'x') + " " +
                               std::string(600, 'y').replace(100, 1, " ").replace(300, 1, " ");
    // The passphrase is given so that the plan passes the sheet's own checks and the press gets as
    // far as the destination check.
    Sheet s(savablePlan(), {"given", "", ""}, {}, VaelLanguage::en, false,
            [&](const BackupPlan&, const std::string&, std::function<void(std::optional<std::string>)> done) {
                // Answers at once, within the call. A text means the destination cannot be used,
                // and that text is the reason shown.
                done(reason);
            });
    s.sheet->resize(PlanEditorSheet::minimumSheetSize);
    QApplication::processEvents();
    // Measured before the reason appears, to be compared with the place afterwards.
    const QRect before = s.find("savePlanButton")->geometry();
    s.click("savePlanButton");
    QApplication::processEvents();
    EXPECT_FALSE(s.saved);
    // The reason must fit into the given size: growing the window would also keep the buttons
    // visible, but is not allowed.
    EXPECT_EQ(s.sheet->size(), PlanEditorSheet::minimumSheetSize);
    for (const char* name : {"savePlanButton", "cancelButton"}) {
        QWidget* button = s.find(name);
        const QRect inSheet(button->mapTo(s.sheet.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(s.sheet->rect().contains(inSheet)) << name;
    }
    // Only the right edge is compared, because the button's text changes after the failed check
    // and its width may change with it.
    EXPECT_EQ(s.find("savePlanButton")->geometry().right(), before.right());
    auto* line = s.find<QLabel>("saveProblem");
    EXPECT_LE(line->width(), s.sheet->width());
    // Taller than one line of text, so the reason was wrapped and not cut off.
    EXPECT_GT(line->height(), line->fontMetrics().height());
    // The check would still give the same reason, but a second press for the same destination
    // saves the plan.
    s.click("savePlanButton");
    EXPECT_TRUE(s.saved);
}

// Pictures for review by eye.
TEST(PlanEditorSheet, Pictures) {
    BackupPlan plan = fullPlan();
    // The full plan is turned from SFTP to a local folder, so the picture shows the simplest form
    // of the destination card.
    plan.destination.kind = BackupDestinationKind::localFolder;
    plan.destination.localPath = QDir::homePath().toStdString() + "/Backups/VaelBackup";
    plan.sourcePaths = {QDir::homePath().toStdString() + "/Documents", "/srv/projects/website"};
    Sheet s(plan, {}, {}, VaelLanguage::en, true);
    s.sheet->resize(PlanEditorSheet::idealSheetSize);
    QApplication::processEvents();
    // The folder has to exist, or saving the picture would return false and fail the check.
    std::filesystem::create_directories(VAEL_ARTIFACTS_DIR);
    EXPECT_TRUE(s.sheet->grab().save(QString(VAEL_ARTIFACTS_DIR) + "/plan-editor.png"));
    auto* guards = s.find("guardsGroup");
    // Opens just this group and leaves the others folded, unlike openGroups(), so the picture is
    // filled by its contents.
    guards->findChild<QToolButton*>("disclosureHeader")->setChecked(true);
    QApplication::processEvents();
    auto* scroll = s.find<QScrollArea>("planEditorScroll");
    // Forces the layout to take in the opened group now. Scrolling with the old positions would
    // stop in the wrong place.
    scroll->widget()->layout()->activate();
    scroll->ensureWidgetVisible(guards, 0, 0);
    QApplication::processEvents();
    EXPECT_TRUE(s.sheet->grab().save(QString(VAEL_ARTIFACTS_DIR) + "/plan-editor-guards.png"));
    // A mirror: its safety net's cap and retention, nothing of a vault.
    s.click("segment-mirrorCloneSafetyNet");
    // Changing the mode shows and hides whole cards, so the positions are brought up to date once
    // more before scrolling.
    scroll->widget()->layout()->activate();
    scroll->ensureWidgetVisible(s.find("safetyNetKeepRunsStepper"), 0, 40);
    QApplication::processEvents();
    EXPECT_TRUE(s.sheet->grab().save(QString(VAEL_ARTIFACTS_DIR) + "/plan-editor-mirror.png"));
}
