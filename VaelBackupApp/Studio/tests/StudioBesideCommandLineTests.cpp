// The studio beside the real world it shares: the `vaelbackup` program reading the same
// configuration folder and secret store, and a replica on the S3 test server.

#include "StudioRemoteVaults.hpp"

#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <thread>

using namespace vael;
using namespace vael::test;

namespace {

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> snapshotIDs(StudioFixture& f, const BackupPlan& plan) {
    const StandardRepositoryOpener opener;
    std::vector<std::string> ids;
    for (const SnapshotSummary& snapshot : openPlanVault(plan, *f.store, opener).snapshots) ids.push_back(snapshot.id);
    return ids;
}

// A plan "Docs" held to 1 MB/s, in a configuration and secret store the command-line program
// shares, with the studio started over it.
BackupPlan slowPlanSharedWithCommandLine(StudioFixture& f) {
    VaelKeychainStore::setBackendForTesting(nullptr);
    shareConfigurationWithCommandLine(f);
    f.store = f.makeStore(nullptr);
    BackupPlan plan = f.makePlan("Docs");
    plan.maxBandwidthMBps = 1;
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    f.start();
    return plan;
}

}  // namespace

TEST(StudioHistoryExport, IsByteForByteWhatTheCommandLineExports) {
    StudioFixture f;
    shareConfigurationWithCommandLine(f);
    const BackupPlan plan = f.addPlan("Docs, \"quoted\"");
    // A run that fails too, its vault folder to be made inside a regular file: its error text, with
    // the commas and quotes a CSV field has to escape, is in both exports.
    BackupPlan broken = f.makePlan("Broken");
    writeTextFile(f.dir / "blocker", "not a folder");
    broken.destination.localPath = (f.dir / "blocker" / "vault, \"here\"").string();
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(broken); });
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    f.vm->runBackup(broken);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.store->loadHistory().size(), 2u);

    struct Case {
        bool asCSV;
        const char* format;
    };
    for (const Case& c : {Case{true, "csv"}, Case{false, "json"}}) {
        SCOPED_TRACE(c.format);
        const std::filesystem::path fromStudio = f.dir / (std::string("studio.") + c.format);
        const std::filesystem::path fromCommandLine = f.dir / (std::string("cli.") + c.format);
        f.dialogs->pathAnswers = {fromStudio.string()};
        f.vm->exportHistory(c.asCSV);
        const VaelProcessResult cli =
            commandLine({"export-history", "--format", c.format, "--to", fromCommandLine.string()});
        ASSERT_EQ(cli.exitCode, 0) << cli.stderrString();
        ASSERT_TRUE(std::filesystem::exists(fromStudio));
        EXPECT_FALSE(fileBytes(fromStudio).empty());
        EXPECT_EQ(fileBytes(fromStudio), fileBytes(fromCommandLine));
    }
}

// `vaelbackup run` holds the vault: the studio's pin and delete are refused with the library's
// lock error, while a restore, which only reads, goes ahead. Once the run is gone the pin goes
// through; without the passphrase in the secret store the restore fails and says so.
TEST(StudioMaintenance, ACommandLineRunHoldingTheVaultRefusesChangesButNotARestore) {
    VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
    (void)keyring;
    StudioFixture f;
    // Held to 1 MB/s over 16 MiB that does not compress, the command line's run lasts.
    const BackupPlan plan = slowPlanSharedWithCommandLine(f);
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->loadSnapshotsForPlan(plan, done); }));
    ASSERT_EQ(f.vm->snapshots().size(), 1u);
    const SnapshotSummary snapshot = f.vm->snapshots().front();

    const std::filesystem::path source(plan.sourcePaths.front());
    writeIncompressible(source / "big.bin", 16 << 20);
    const std::filesystem::path note = source / "docs" / "note-3.txt";
    const std::string original = readTextFile(note);
    writeTextFile(note, "changed while the command line runs");

    std::optional<VaelProcessResult> runResult;
    std::jthread run = runInCommandLine("Docs", runResult);
    const std::filesystem::path lock = std::filesystem::path(plan.destination.localPath) / "lock.json";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(lock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(lock)) << "the command line's run never took the vault";

    f.toasts.clear();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->togglePinSnapshot(snapshot, plan, std::nullopt, done); }));
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().second);
    // The library's lock error, naming the run that holds the vault.
    EXPECT_NE(f.toasts.back().first.find("Docs (PID "), std::string::npos) << f.toasts.back().first;
    f.dialogs->alertAnswers = {0};
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->deleteSingleSnapshot(snapshot, plan, done); }));
    EXPECT_TRUE(f.toasts.back().second);
    EXPECT_EQ(snapshotIDs(f, plan), std::vector<std::string>{snapshot.id});

    const std::vector<std::string> paths{source.filename().string() + "/docs/note-3.txt"};
    f.dialogs->alertAnswers = {0};
    ASSERT_TRUE(f.drainCall(
        [&](auto done) { f.vm->restoreToOriginalLocation(snapshot, plan, paths, RestoreConflictPolicy::overwrite, done); }));
    EXPECT_EQ(readTextFile(note), original);
    ASSERT_TRUE(f.vm->lastRestoreReport());
    EXPECT_EQ(f.vm->lastRestoreReport()->filesRestored, 1);
    ASSERT_TRUE(std::filesystem::exists(lock)) << "the run ended before the checks were made";

    run.request_stop();
    run.join();
    ASSERT_TRUE(runResult);
    f.toasts.clear();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->togglePinSnapshot(snapshot, plan, std::nullopt, done); }));
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_FALSE(f.toasts.back().second) << f.toasts.back().first;
    const StandardRepositoryOpener opener;
    EXPECT_TRUE(openPlanVault(plan, *f.store, opener).snapshots.back().isPinned);

    f.store->deleteAllSecrets(plan.id);
    writeTextFile(note, "changed again");
    f.toasts.clear();
    f.dialogs->alertAnswers = {0};
    ASSERT_TRUE(f.drainCall(
        [&](auto done) { f.vm->restoreToOriginalLocation(snapshot, plan, paths, RestoreConflictPolicy::overwrite, done); }));
    EXPECT_EQ(readTextFile(note), "changed again");
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().second);
}

TEST(StudioReplication, CopiesTheVaultToTheS3TestServer) {
    VAEL_REQUIRE_SERVICE(endpoint, "VAEL_TEST_S3_ENDPOINT");
    VAEL_REQUIRE_SERVICE(accessKey, "VAEL_TEST_S3_ACCESS_KEY");
    VAEL_REQUIRE_SERVICE(secretKey, "VAEL_TEST_S3_SECRET_KEY");
    VAEL_REQUIRE_SERVICE(bucket, "VAEL_TEST_S3_BUCKET");
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    BackupDestinationConfig offsite;
    offsite.kind = BackupDestinationKind::s3Compatible;
    offsite.endpointURL = endpoint;
    offsite.bucket = bucket;
    offsite.accessKeyID = accessKey;
    offsite.remotePath = "/studio-replica-" + plan.id.string();
    plan.secondaryDestination = offsite;
    plan.autoReplicateToSecondary = true;
    f.store->saveSecondaryRemoteSecret(secretKey, plan.id);
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    f.start();

    // After a run, and again on demand after a second one.
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "replicate", "3-2-1 Replication complete for \"Docs\": "));
    BackupPlan replica = plan;
    replica.destination = offsite;
    f.store->saveRemoteSecret(secretKey, plan.id);
    EXPECT_EQ(snapshotIDs(f, replica), snapshotIDs(f, plan));

    writeTextFile(std::filesystem::path(plan.sourcePaths.front()) / "docs" / "new.txt", "a new file");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // snapshots are dated to the second
    plan.autoReplicateToSecondary = false;
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(snapshotIDs(f, plan).size(), 2u);
    EXPECT_EQ(snapshotIDs(f, replica).size(), 1u);
    f.toasts.clear();
    f.vm->replicateNow(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_TRUE(f.sawToast("3-2-1 Sync complete: +", false));
    EXPECT_EQ(snapshotIDs(f, replica), snapshotIDs(f, plan));
}

namespace {

class StudioBesideCommandLine : public ::testing::TestWithParam<StudioVaultKind> {};

}  // namespace

// A run of `vaelbackup` is seen while it goes on: on a vault in a local folder by the lock it
// takes, on a server or in a bucket by the mark it leaves beside the plans. A start it holds back
// is no failure: it is told with the warning sign and recorded as refused, with the holder. Once
// it ends, and once a prune of `vaelbackup` ends, the snapshot list follows without a Refresh,
// keeping the snapshot the user chose while it is there.
TEST_P(StudioBesideCommandLine, ARunInTheTerminalIsShownAndAStartItHoldsBackIsRefused) {
    StudioFixture f;
    const std::optional<StudioVaultPlace> place = studioVaultPlace(GetParam(), f, sharedServiceVariable);
    if (!place) {
        if (servicesRequired()) FAIL() << "the test server is not running";
        GTEST_SKIP() << "the test server is not running";
    }
    // Held to 1 MB/s over 3 MiB that does not compress, the command line's run lasts a few seconds.
    const std::optional<BackupPlan> shared =
        sharePlanWithCommandLine(f, "Docs", *place, [](BackupPlan& plan) {
            plan.maxBandwidthMBps = 1;
            plan.retention = BackupRetentionPolicy{1, 0, 0, 0, 0};
        });
    if (!shared) {
        if (servicesRequired()) FAIL() << "the test secret store is not running";
        GTEST_SKIP() << "the test secret store is not running";
    }
    const BackupPlan plan = *shared;
    f.vm->followOtherPrograms();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 1u);
    ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded) << f.vm->history().front().summaryMessage;
    const std::optional<std::string> firstSnapshot = f.vm->plans().front().lastSnapshotID;
    ASSERT_TRUE(firstSnapshot);
    ASSERT_TRUE(f.drain([&] { return f.vm->snapshots().size() == 1u && !f.vm->isLoadingSnapshots(); }));
    f.vm->selectSnapshot(*firstSnapshot);
    writeIncompressible(std::filesystem::path(plan.sourcePaths.front()) / "big.bin", 3 << 20);

    std::optional<VaelProcessResult> runResult;
    std::jthread run = runInCommandLine("Docs", runResult);
    // The run is seen as it begins.
    ASSERT_TRUE(f.drain([&] { return f.vm->planCircumstances(plan.id).heldElsewhere.has_value(); }));
    EXPECT_EQ(f.vm->planCircumstances(plan.id).heldElsewhere->program, "vaelbackup");
    EXPECT_TRUE(f.vm->planCircumstanceLine(plan.id)->text.starts_with("Running in another process (vaelbackup, PID "));

    // Back Up Now once the run holds the vault: refused by the lock, told as a warning, recorded
    // as refused.
    ASSERT_TRUE(waitFor(f, place->holdsLock)) << "the command line's run never took the vault";
    f.toasts.clear();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().first.find("did not start") != std::string::npos) << f.toasts.back().first;
    EXPECT_FALSE(f.toasts.back().second);
    EXPECT_TRUE(f.vm->toastIsWarning());
    ASSERT_EQ(f.vm->history().size(), 2u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::refused);
    EXPECT_NE(f.vm->history().front().summaryMessage.find("Docs (PID "), std::string::npos)
        << f.vm->history().front().summaryMessage;
    EXPECT_EQ(f.store->loadHistory(), f.vm->history());

    // The command line's own outcome arrives without a restart.
    const bool arrived = f.drain([&] {
        return !f.vm->planCircumstances(plan.id).heldElsewhere && f.vm->history().size() == 3u &&
               f.vm->plans().front().lastSnapshotID != firstSnapshot;
    });
    if (!arrived) run.request_stop();
    run.join();
    ASSERT_TRUE(runResult);
    EXPECT_EQ(runResult->exitCode, 0) << runResult->stderrString();
    ASSERT_TRUE(arrived) << "held elsewhere: " << f.vm->planCircumstances(plan.id).heldElsewhere.has_value()
                         << ", runs shown: " << f.vm->history().size();
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_EQ(f.vm->plans(), f.store->loadPlans());

    ASSERT_TRUE(f.drain([&] { return f.vm->snapshots().size() == 2u; }))
        << "the snapshot list did not follow the run: " << f.vm->snapshots().size();
    EXPECT_EQ(f.vm->selectedSnapshotID(), firstSnapshot);
    const VaelProcessResult prune = commandLine({"prune", "Docs", "--apply"});
    ASSERT_EQ(prune.exitCode, 0) << prune.stderrString();
    ASSERT_TRUE(f.drain([&] { return f.vm->snapshots().size() == 1u; }))
        << "the snapshot list did not follow the prune: " << f.vm->snapshots().size();
    EXPECT_EQ(f.vm->snapshots().front().id, f.vm->plans().front().lastSnapshotID);
    EXPECT_EQ(f.vm->selectedSnapshotID(), f.vm->plans().front().lastSnapshotID);
    f.store->deleteAllSecrets(plan.id);
}

INSTANTIATE_TEST_SUITE_P(On, StudioBesideCommandLine,
                         ::testing::Values(StudioVaultKind::local, StudioVaultKind::sftp, StudioVaultKind::s3),
                         [](const auto& info) { return studioVaultKindName(info.param); });
