/*
 * Runs whole commands through runVaelBackupCLI and checks the exit status, standard output and
 * standard error, often down to the exact text. The fixture fills one CLIServices with a set
 * clock, a temporary configuration folder and canned answers for the system checks, so results do
 * not depend on the machine. A test sets fixture fields or saves plans, then calls run(), and each
 * call sees what earlier ones in the same test left in that folder. The last tests back up a small
 * real folder into a vault to follow how its recovery key is reported.
 */
#include "VaelBackupCLI/CLIUsage.hpp"
#include "VaelBackupCLI/VaelBackupCLI.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Time/Clock.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vael;
using namespace vael::cli;
using namespace std::chrono_literals;

namespace {

// The fixture's clock is set to this moment, so plan times written relative to it, such as now -
// 1h, have the same age whenever the tests run.
const Date now = *IsoDate::parseSeconds("2026-03-02T12:00:00Z");

// What one command left behind. The two streams are kept apart so that a test can tell an answer
// from a complaint.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// GoogleTest builds a new fixture for each test, so folders and fields start fresh. The lambdas
// capture this and read the fields when they are called, which lets a test change fullDiskAccess_
// or snapshots_ between two runs.
class CLICommands : public ::testing::Test {
protected:
    CLICommands() : clock_(now) {
        services_.configFolder = dir_.path() / "config";
        services_.readSmartReports = [] { return std::vector<NVMeSmartReport>{}; };
        services_.hasFullDiskAccess = [this] { return fullDiskAccess_; };
        // With createdSnapshot_ empty the outcome has neither name nor path, which the command
        // reports as a failure with status 1. Once it is set, the outcome holds that name and one
        // path ending in it.
        services_.createLocalSnapshot = [this](const std::vector<std::string>& folders) {
            snapshotFolders_ = folders;
            APFSSnapshotHelper::LocalSnapshotOutcome outcome;
            outcome.name = createdSnapshot_;
            if (createdSnapshot_) outcome.snapshots.push_back("/srv/.vaelbackup-snapshots/" + *createdSnapshot_);
            return outcome;
        };
        services_.listLocalSnapshots = [this](const std::vector<std::string>& folders) {
            snapshotFolders_ = folders;
            return snapshots_;
        };
        services_.version = [] { return std::string("v2.0.0 (build 9)"); };
        // services_ is handed the addresses of other members here and for the input below; they
        // belong to the same fixture and so live as long as it does.
        services_.clock = &clock_;
        services_.input = &input_;
        // This is the standard opener and no substitute, so a test that runs a plan writes a vault
        // at the plan's destination.
        services_.repositoryOpener = std::make_shared<StandardRepositoryOpener>();
    }

    // Takes the words from the command on, without a program name. The streams are new for each
    // call, so a result holds this command's text alone, and services_ is used as it stands at
    // that moment.
    Result run(Arguments arguments) {
        std::ostringstream out, err;
        const int status = runVaelBackupCLI(arguments, services_, out, err);
        return {status, out.str(), err.str()};
    }

    // Opens the configuration folder anew on each call, so a test reads what a command has just
    // written, and the other way round. It does not pass on services_.storeDependencies; a test
    // that keeps secrets in its own backend has to build its own store.
    BackupConfigStore store() { return BackupConfigStore(*services_.configFolder); }

    // Being declared first, it is in place before the other members are built and is destroyed
    // after them.
    test::TestHome home_;  // nothing reaches the real home folder
    test::TempDir dir_;
    ManualClock clock_;
    CLIServices services_;
    std::istringstream input_;
    bool fullDiskAccess_ = true;
    std::optional<std::string> createdSnapshot_;
    std::vector<std::string> snapshots_;
    std::vector<std::string> snapshotFolders_;  // what the last snapshot call was given
};

// No last run is set, so the plan counts as never backed up until a test fills that in. The source
// and vault paths are fixed and not created here: good enough for listing, but a test that runs
// the plan must replace both.
BackupPlan samplePlan(const std::string& name, const std::string& uuid, bool enabled) {
    BackupPlan plan;
    plan.id = *Uuid::parse(uuid);
    plan.name = name;
    plan.isEnabled = enabled;
    plan.sourcePaths = {"/data/a", "/data/b"};
    plan.destination.kind = BackupDestinationKind::localFolder;
    plan.destination.localPath = "/srv/vault";
    plan.createdAt = now - 24h * 10;
    return plan;
}

}  // namespace

// Status 0 is success, 1 a command that failed and 2 a wrong command line. An unknown command also
// prints the usage on standard output, while a known command lacking an option prints its error
// alone.
TEST_F(CLICommands, DispatchAndExitStatuses) {
    const std::string usage(usageText);
    // Asking for help adds the text about secrets to the usage; giving no arguments at all prints
    // the usage without it.
    const std::string help = usage + std::string(secretsHelpText);
    struct Case {
        Arguments arguments;
        int status;
        std::string out;
        std::string err;
    };
    // The first word is the command exactly as typed: case matters, and an option in front is not
    // skipped, so "--json status" fails on --json. After -h or --version the same option is
    // accepted and changes nothing.
    const Case cases[] = {
        {{}, 0, usage, ""},
        {{"help"}, 0, help, ""},
        {{"-h", "--json"}, 0, help, ""},
        {{"--help"}, 0, help, ""},
        {{"version"}, 0, "vaelbackup v2.0.0 (build 9)\n", ""},
        {{"-v"}, 0, "vaelbackup v2.0.0 (build 9)\n", ""},
        {{"--version", "--json"}, 0, "vaelbackup v2.0.0 (build 9)\n", ""},
        {{"--json"}, 2, usage, "Unknown command: --json\n"},
        {{"--json", "status"}, 2, usage, "Unknown command: --json\n"},
        {{"STATUS"}, 2, usage, "Unknown command: STATUS\n"},
        {{""}, 2, usage, "Unknown command: \n"},
        {{"export-history"}, 2, "", "ERROR: --to <output-file> is required.\n"},
        {{"export-history", "--to"}, 2, "", "ERROR: --to <output-file> is required.\n"},
        {{"export-history", "--to", ""}, 2, "", "ERROR: --to <output-file> is required.\n"},
        {{"btrfs-snapshots", "--create", "--json"}, 1, "", "ERROR: Could not create local btrfs snapshot.\n"},
    };
    // A --to that is absent, has no value or has an empty one gives the same error. When creating
    // a snapshot fails, standard output stays empty even with --json.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Result r = run(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(CLICommands, StatusTextAndJSON) {
    // Without plans the logical total is 0, and the saving must read 0.0% instead of the result of
    // a division by zero.
    Result r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "VaelBackup Status · Protection Score: 0/100 · Home Folder: Readable\n"
              "Plans: 0 total (0 enabled, 0 AES-256 encrypted)\n"
              "Logical: 0 B · Stored: 0 B · Saved: 0.0%\n"
              "  • Create your first backup plan or run the Instant Demo Vault to protect your files.\n");

    // The saving is the share of logical bytes that did not have to be stored: (3,000,000 -
    // 1,000,000) / 3,000,000 = 66.7%. Units are decimal, so 3,000,000 reads 3.0 MB. The second
    // plan has no byte counts and adds nothing to either total.
    BackupPlan fresh = samplePlan("Fresh", "11111111-0000-4000-8000-000000000001", true);
    fresh.lastRunAt = now - 1h;
    fresh.lastBackupBytes = 3'000'000;
    fresh.lastStoredBytes = 1'000'000;
    fresh.lastRunStatus = BackupRunStatus::succeeded;
    // This plan ran an hour ago but failed. It draws the failure tip and is also the one plan
    // counted as lacking a fresh backup, because a recent attempt is not a completed one.
    BackupPlan broken = samplePlan("Bad\x1b[31m", "22222222-0000-4000-8000-000000000002", false);
    broken.lastRunAt = now - 1h;
    broken.lastRunStatus = BackupRunStatus::failed;
    broken.encryptionEnabled = false;
    store().savePlans({fresh, broken});
    fullDiskAccess_ = false;

    r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "VaelBackup Status · Protection Score: 50/100 · Home Folder: Not Readable\n"
              "Plans: 2 total (1 enabled, 1 AES-256 encrypted)\n"
              "Logical: 3.0 MB · Stored: 1.0 MB · Saved: 66.7%\n"
              "  • Plan \"Bad\\x1B[31m\" failed on its last run — check destination and retry.\n"
              "  • 1 plan hasn't completed a fresh backup in the last 72 hours.\n"
              "  • Enable AES-256-GCM encryption on unencrypted plans for zero-knowledge protection.\n"
              "  • 3-2-1 Tip: Add a Secondary Offsite target (S3, Cloudflare R2, SFTP, or 2nd SSD) for automatic "
              "replication & bit-rot self-healing.\n");

    r = run({"status", "--json", "extra"});
    EXPECT_EQ(r.status, 0);
    const Json status = json::parse(r.out);
    // The exact number of keys is part of the check, so adding a field to the JSON means raising
    // it here.
    EXPECT_EQ(status.size(), 10u);
    EXPECT_EQ(status["version"], "v2.0.0 (build 9)");
    EXPECT_EQ(status["healthScore"], 50);
    EXPECT_EQ(status["plansTotal"], 2);
    EXPECT_EQ(status["plansEnabled"], 1);
    EXPECT_EQ(status["encryptedPlans"], 1);
    EXPECT_EQ(status["totalLogicalBytes"], 3'000'000);
    EXPECT_EQ(status["totalStoredBytes"], 1'000'000);
    // JSON carries the unrounded percentage, where the text shows one decimal.
    EXPECT_NEAR(status["dedupSavingsPercent"].get<double>(), 66.6667, 1e-3);
    EXPECT_EQ(status["fullDiskAccess"], false);
    // The parsed name has its raw escape byte again. JSON escapes it in transit and gives it back
    // exactly, whereas the text output shows it as \x1B for good.
    EXPECT_EQ(status["tips"][0], "Plan \"Bad\x1b[31m\" failed on its last run — check destination and retry.");
    // Compares positions in the printed text, since the parsed object says nothing about the order
    // in which the keys were written.
    EXPECT_LT(r.out.find("\"dedupSavingsPercent\""), r.out.find("\"version\""));  // sorted keys
}

TEST_F(CLICommands, PlansTextAndJSON) {
    EXPECT_EQ(run({"plans"}).out, "No backup plans configured. Create one in VaelBackup.app or run: vaelbackup demo\n");
    // With --json an empty store yields an empty array and not the hint, so a script can parse the
    // answer either way.
    EXPECT_EQ(run({"plans", "--json"}).out, "[]\n");

    // The two plans differ in each part the listing derives: state, source count, destination,
    // encryption, compression and last run. The short id is the first eight characters in
    // capitals, so a1b2c3d4 is shown as A1B2C3D4.
    BackupPlan on = samplePlan("Home", "a1b2c3d4-0000-4000-8000-000000000001", true);
    on.lastRunAt = *IsoDate::parseSeconds("2026-03-01T08:30:00Z");
    BackupPlan off = samplePlan("Old\tone", "0000FFFF-0000-4000-8000-000000000002", false);
    off.encryptionEnabled = false;
    off.compression = BackupCompressionKind::lz4;
    off.sourcePaths = {};
    // The kind decides which destination fields are used; the localPath that samplePlan filled in
    // is ignored from here on. Port 22 and the folder vaelbackup in the expected address are
    // defaults, as neither is set here.
    off.destination.kind = BackupDestinationKind::sftp;
    off.destination.remoteUsername = "me";
    off.destination.remoteHost = "host";
    store().savePlans({on, off});

    Result r = run({"plans"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "[ON ] Home (A1B2C3D4)\n"
              "      2 sources -> /srv/vault [AES-256 · lzfse · last: 2026-03-01T08:30:00Z]\n"
              "[OFF] Old\\x09one (0000FFFF)\n"
              "      0 sources -> sftp://me@host:22/vaelbackup [RAW · lz4 · last: never]\n");

    r = run({"--json", "plans"});
    EXPECT_EQ(r.status, 2);
    r = run({"plans", "--json"});
    const Json plans = json::parse(r.out);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0], on.toJson());  // the whole stored form, control characters exact
    EXPECT_EQ(plans[1]["name"], "Old\tone");
    EXPECT_NE(r.out.find("\"lastRunAt\" : \"2026-03-01T08:30:00Z\""), std::string::npos);
}

// The mode outranks the encryption flag in the label: the flag is switched on here, and still the
// plan must read MIRROR, so the listing does not promise an encryption that the copy lacks.
TEST_F(CLICommands, AMirrorPlanIsListedAsAMirrorWhateverItsEncryptionFlag) {
    BackupPlan mirror = samplePlan("Photos", "a1b2c3d4-0000-4000-8000-000000000003", true);
    mirror.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    mirror.encryptionEnabled = true;
    store().savePlans({mirror});
    const Result r = run({"plans"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("[MIRROR · lzfse · last: never]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("AES-256"), std::string::npos) << r.out;
    // A mirror cannot take encryption, so it is not counted as an unencrypted plan to fix.
    const Result status = run({"status"});
    EXPECT_EQ(status.out.find("Enable AES-256-GCM encryption"), std::string::npos) << status.out;
}

// A damaged file taken for an empty list would make "plans" report that nothing is configured, and
// "run --all" could end well without backing anything up. So each command has to fail and name the
// file.
TEST_F(CLICommands, ADamagedPlansFileIsAnErrorNotAnEmptyList) {
    store().savePlans({samplePlan("Home", "a1b2c3d4-0000-4000-8000-000000000001", true)});
    const std::filesystem::path file = store().plansFileURL();
    const std::string whole = test::readTextFile(file);
    // Keeping the first half cuts off the closing brackets, so the text no longer parses as JSON.
    test::writeTextFile(file, whole.substr(0, whole.size() / 2));
    for (const Arguments& arguments : {Arguments{"plans"}, Arguments{"status"}, Arguments{"run", "--all"}}) {
        SCOPED_TRACE(arguments.front());
        const Result r = run(arguments);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("The plans file " + file.string() + " could not be read"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("No backup plans configured"), std::string::npos) << r.out;
    }
    // Nothing was moved or rewritten.
    EXPECT_EQ(test::readTextFile(file), whole.substr(0, whole.size() / 2));
}

TEST_F(CLICommands, ExportHistoryWritesTheChosenFormat) {
    BackupRunHistoryRecord record;
    record.id = *Uuid::parse("33333333-0000-4000-8000-000000000003");
    record.planName = "Home";
    record.startedAt = now - 1min;
    record.finishedAt = now;
    // The same record goes in twice, id included, and both entries are kept; the exports below
    // count 2.
    store().appendHistory(record, 200);
    store().appendHistory(record, 200);

    const auto csv = dir_ / "out.csv";
    // No format is given here, so CSV is written.
    Result r = run({"export-history", "--to", csv.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✅ Exported 2 history records (CSV) to " + csv.string() + "\n");
    EXPECT_TRUE(test::readTextFile(csv).starts_with("Timestamp,PlanName,Status,SnapshotID,"));

    const auto json = dir_ / "out.json";
    // The format is read without regard to case, and the first --format wins: JSON is written
    // although csv follows later on the line.
    r = run({"export-history", "--format", "JSON", "--to", json.string(), "--format", "csv"});
    EXPECT_EQ(r.out, "✅ Exported 2 history records (JSON) to " + json.string() + "\n");
    EXPECT_EQ(json::parse(test::readTextFile(json)).size(), 2u);

    const auto xml = dir_ / "out.xml";
    r = run({"export-history", "--format", "xml", "--to", xml.string()});
    EXPECT_EQ(r.out, "✅ Exported 2 history records (XML) to " + xml.string() + "\n");
    EXPECT_TRUE(test::readTextFile(xml).starts_with("Timestamp,"));

    // The folder "missing" does not exist and is not created by the export, so the write fails
    // with status 1 and no success line appears.
    r = run({"export-history", "--to", (dir_ / "missing" / "out.csv").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("ERROR: ")) << r.err;
}

TEST_F(CLICommands, BtrfsSnapshotsListAndCreateUnderEitherName) {
    // Without plans the start-up disk's subvolume is the one looked at.
    Result r = run({"btrfs-snapshots"});
    EXPECT_EQ(r.out, "Local btrfs Snapshots (0):\n");
    EXPECT_EQ(snapshotFolders_, std::vector<std::string>{"/"});
    snapshots_ = {"/srv/.vaelbackup-snapshots/vael-20260302-120000", "/srv/.vaelbackup-snapshots/vael-\x07odd"};
    createdSnapshot_ = "vael-20260302-120000";
    r = run({"btrfs-snapshots", "--create", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "✅ Created local btrfs snapshot: /srv/.vaelbackup-snapshots/vael-20260302-120000\n"
              "[\n  \"\\/srv\\/.vaelbackup-snapshots\\/vael-20260302-120000\",\n"
              "  \"\\/srv\\/.vaelbackup-snapshots\\/vael-\\u0007odd\"\n]\n");
    // Both words lead to the same command, so the heading names btrfs here too. The list comes
    // from the listing service, and nothing is created without --create.
    r = run({"apfs-snapshots"});  // the earlier name
    EXPECT_EQ(r.out, "Local btrfs Snapshots (2):\n  • /srv/.vaelbackup-snapshots/vael-20260302-120000\n"
                     "  • /srv/.vaelbackup-snapshots/vael-\\x07odd\n");
}

// With badbit set beforehand, writes to the stream are lost without an exception, as on a full
// disk. The version command itself has nothing to fail at, so status 1 must come from a look at
// the stream's state. The call bypasses run(), which would supply streams of its own.
TEST_F(CLICommands, ALostWriteToStandardOutputFails) {
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    EXPECT_EQ(runVaelBackupCLI({"version"}, services_, out, err), 1);
    EXPECT_EQ(err.str(), "ERROR: Could not write to standard output.\n");
}

namespace {

// Hands out the plan's passphrase but refuses every write, as a locked or full store would.
class ReadOnlySecrets final : public SecretBackend {
public:
    explicit ReadOnlySecrets(std::string passphrase) : passphrase_(std::move(passphrase)) {}
    void save(std::string_view, std::string_view, std::string_view) override {
        throw std::runtime_error("the collection is read-only");
    }
    // Answers for any account that begins with vault-passphrase:, whichever plan follows, and
    // reports other entries, a recovery key among them, as absent.
    std::optional<std::string> load(std::string_view, std::string_view account) override {
        if (account.starts_with("vault-passphrase:")) return passphrase_;
        return std::nullopt;
    }
    // Removal is ignored without an error, unlike save().
    void remove(std::string_view, std::string_view) override {}
    // Goes through load() so that the two cannot disagree; load() ignores its first argument, so
    // an empty one will do.
    bool exists(std::string_view, std::string_view account) override { return load({}, account).has_value(); }

private:
    std::string passphrase_;
};

}  // namespace

// A new vault's key the run prints has been shown. One the desktop program's run made and nobody
// saw (its run stopped, its window hidden) is said at every run of the plan, with where to see
// it, until a recovery kit holding it is written.
TEST_F(CLICommands, AKeyNobodySawIsSaidAtEveryRunUntilItsKitIsWritten) {
    const std::shared_ptr<SecretBackend> secrets = VaelKeychainStore::makeInMemoryBackend();
    services_.storeDependencies.secrets = secrets;
    // The commands and this store share both the folder and the secret backend, so what one side
    // records the other reads. The fixture's store() would not know this backend.
    BackupConfigStore shared(*services_.configFolder, {.secrets = secrets});
    test::writeTextFile(dir_.path() / "src/a.txt", "alpha\n");
    BackupPlan plan = samplePlan("Docs", "D0C5D0C5-0000-4000-8000-000000000003", true);
    // Source and vault move into the test's own folder, because this plan is really backed up.
    plan.sourcePaths = {(dir_.path() / "src").string()};
    plan.destination.localPath = (dir_.path() / "vault").string();
    plan.encryptionEnabled = true;
    shared.savePlans({plan});
    shared.saveVaultPassphrase("a long random passphrase", plan.id);

    // The first run creates the vault and with it the key. Printing the key counts as showing it,
    // so no mark is left and standard error stays empty.
    Result r = run({"run", "Docs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("🔑 New Vault Recovery Key (save offline): VAEL-"), std::string::npos) << r.out;
    EXPECT_FALSE(shared.isRecoveryKeyUnseen(plan.id));
    EXPECT_EQ(r.err, "");

    // Sets the mark by hand to stand for a key that was made but not seen. The vault exists by
    // now, so the next runs create no new key and can only remind.
    shared.markRecoveryKeyUnseen(plan.id);
    const std::string said =
        "🔑 The recovery key of the vault of \"Docs\" has never been shown. Keep it somewhere safe: export it with "
        "vaelbackup export-recovery-kit \"Docs\" --to <kit.html>, or open the plan in VaelBackup and press Recovery "
        "Key.\n";
    // Runs twice because giving the reminder must not clear the mark by itself. The reminder goes
    // to standard error, and the key is not printed again.
    for (int time = 0; time < 2; ++time) {
        r = run({"run", "Docs"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, said);
        EXPECT_EQ(r.out.find("Recovery Key (save offline)"), std::string::npos) << r.out;
    }
    // Writing the kit is what clears the mark; the run after it is silent on standard error again.
    r = run({"export-recovery-kit", "Docs", "--to", (dir_.path() / "kit.html").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(shared.isRecoveryKeyUnseen(plan.id));
    r = run({"run", "Docs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// The store refuses the key, so the printed line is where the user can still get it. The run must
// therefore succeed and show the key, with the store's own exception text in the warning.
TEST_F(CLICommands, RecoveryKeyThatCannotBeStoredIsStillPrintedWithAWarning) {
    services_.storeDependencies.secrets = std::make_shared<ReadOnlySecrets>("a long random passphrase");
    services_.repositoryOpener = std::make_shared<StandardRepositoryOpener>();
    test::writeTextFile(dir_.path() / "src/a.txt", "alpha\n");
    BackupPlan plan = samplePlan("Docs", "D0C5D0C5-0000-4000-8000-000000000001", true);
    plan.sourcePaths = {(dir_.path() / "src").string()};
    plan.destination.kind = BackupDestinationKind::localFolder;
    plan.destination.localPath = (dir_.path() / "vault").string();
    plan.encryptionEnabled = true;
    store().savePlans({plan});

    // No plan is named, so the first stored one is run, which here is the only one.
    const Result r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "⚠️ The recovery key could not be saved in the secret store: the collection is read-only\n");
    const std::string keyLine = "🔑 New Vault Recovery Key (save offline): VAEL-";
    ASSERT_NE(r.out.find(keyLine), std::string::npos) << r.out;
    // The key has to appear before the line that reports the snapshot.
    EXPECT_LT(r.out.find(keyLine), r.out.find("✅ Snapshot "));
    // Read back through a new store: the run recorded its snapshot in the plan in spite of the
    // warning.
    EXPECT_TRUE(store().loadPlans().at(0).lastSnapshotID);
}
