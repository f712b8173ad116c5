// A server that goes away in the middle of a run, on a server of the test's own: the run fails,
// and the vault lock it took keeps nobody out once the server is back, neither the studio nor the
// command-line program beside it; the record itself goes as soon as the server answers again.

#include "StudioRemoteVaults.hpp"

#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelBeamCore/SFTP/SFTPHostKeys.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"

#include <chrono>
#include <sstream>
#include <thread>

using namespace vael;
using namespace vael::test;

namespace {

class StudioLostServer : public ::testing::TestWithParam<StudioVaultKind> {};

}  // namespace

TEST_P(StudioLostServer, ARunCutOffByTheServerLeavesTheVaultFreeOnceItIsBack) {
    const std::string script = GetParam() == StudioVaultKind::sftp ? "sshd" : "s3rver";
    const std::unique_ptr<PrivateServer> server = PrivateServer::start(script);
    if (!server) {
        if (servicesRequired()) FAIL() << script << " is not installed";
        GTEST_SKIP() << script << " is not installed";
    }
    StudioFixture f;
    const auto place = studioVaultPlace(GetParam(), f, [&](const char* name) { return server->variable(name); });
    ASSERT_TRUE(place);
    // Held to 1 MB/s over 8 MiB that does not compress, a run lasts long after it took the lock.
    const std::optional<BackupPlan> shared =
        sharePlanWithCommandLine(f, "Remote", *place, [](BackupPlan& plan) { plan.maxBandwidthMBps = 1; });
    if (!shared) {
        if (servicesRequired()) FAIL() << "the test secret store is not running";
        GTEST_SKIP() << "the test secret store is not running";
    }
    const BackupPlan plan = *shared;
    const std::filesystem::path source(plan.sourcePaths.front());
    writeIncompressible(source / "big.bin", 8 << 20);

    int dropped = 0;
    const auto dropMidRun = [&] {
        SCOPED_TRACE("drop " + std::to_string(++dropped));
        f.vm->runBackup(plan);
        ASSERT_TRUE(waitFor(f, [&] { return place->holdsLock(); })) << "the run never took the vault";
        server->drop();
        ASSERT_TRUE(f.drainUntilIdle());
        ASSERT_FALSE(f.vm->history().empty());
        EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::failed) << f.vm->history().front().summaryMessage;
        EXPECT_TRUE(place->holdsLock()) << "the record went with the server";
        server->bringBack();
        // Each following run changes a file, so it has something to store.
        writeTextFile(source / "docs" / "note-0.txt", "after drop " + std::to_string(dropped));
    };

    // The command line's run right after the server is back.
    dropMidRun();
    const VaelProcessResult cli = commandLine({"run", plan.name});
    EXPECT_EQ(cli.exitCode, 0) << cli.stderrString();

    // The studio's own.
    dropMidRun();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded) << f.vm->history().front().summaryMessage;
    EXPECT_FALSE(place->holdsLock());

    // Nobody runs: the studio removes the record itself once the server answers.
    dropMidRun();
    EXPECT_TRUE(waitFor(f, [&] {
        // Each wait between two tries ends at once on the studio's clock.
        f.clock.advance(BackupStudioViewModel::lockRetryLongestDelay);
        return !place->holdsLock() && RepositoryLock::pendingReleaseCount() == 0;
    })) << "the lock stayed";

    const VaelProcessResult verify = commandLine({"verify", plan.name});
    EXPECT_EQ(verify.exitCode, 0) << verify.stdoutString() << verify.stderrString();
    f.store->deleteAllSecrets(plan.id);
}

INSTANTIATE_TEST_SUITE_P(On, StudioLostServer, ::testing::Values(StudioVaultKind::sftp, StudioVaultKind::s3),
                         [](const auto& info) { return studioVaultKindName(info.param); });

// A server whose host key changed: the run fails, as it must, and the user is shown the key
// recorded for the server beside the one it shows now. Keeping the old key changes nothing;
// trusting the new one lets the next run go ahead.
TEST(StudioHostKey, AChangedHostKeyIsShownBesideTheRecordedOneAndTrustedOnlyOnTheUsersWord) {
    const std::unique_ptr<PrivateServer> server = PrivateServer::start("sshd");
    if (!server) {
        if (servicesRequired()) FAIL() << "sshd is not installed";
        GTEST_SKIP() << "sshd is not installed";
    }
    StudioFixture f;
    const auto place = studioVaultPlace(StudioVaultKind::sftp, f, [&](const char* name) { return server->variable(name); });
    ASSERT_TRUE(place);
    BackupPlan plan = f.makePlan("Remote");
    plan.destination = place->destination;
    f.store->savePlans({plan});
    f.start();

    // Another key recorded under the server's name, as after the server was reinstalled.
    std::istringstream serverLine(readTextFile(server->variable("VAEL_TEST_SSHD_KNOWN_HOSTS")));
    std::istringstream otherLine(readTextFile(server->variable("VAEL_TEST_SSHD_KEY") + ".pub"));
    std::string name, serverType, serverKey, otherType, otherKey;
    serverLine >> name >> serverType >> serverKey;
    otherLine >> otherType >> otherKey;
    const std::filesystem::path ownFile = SFTPStorageProvider::ownKnownHostsFile();
    std::filesystem::create_directories(ownFile.parent_path());
    writeTextFile(ownFile, name + " " + otherType + " " + otherKey + "\n");
    const std::string recorded = *SFTPHostKeys::fingerprintOf(otherKey);
    const std::string offered = *SFTPHostKeys::fingerprintOf(serverKey);

    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust ? "trusted" : "kept");
        const std::size_t asked = f.dialogs->alerts.size();
        f.dialogs->alertAnswers.push_back(trust ? 0u : 1u);
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drain([&] { return f.dialogs->alerts.size() == asked + 1; }));
        ASSERT_TRUE(f.drainUntilIdle());
        EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::failed);
        const StudioAlert& alert = f.dialogs->alerts.back();
        EXPECT_EQ(alert.message, "The Host Key of 127.0.0.1 Has Changed");
        EXPECT_NE(alert.informativeText.find("Recorded: " + recorded), std::string::npos) << alert.informativeText;
        EXPECT_NE(alert.informativeText.find("Shown now: " + offered + " (ED25519)"), std::string::npos)
            << alert.informativeText;
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Trust the New Key", "Keep the Old Key"}));
        EXPECT_EQ(alert.defaultButton, 1u);
        if (trust) {
            ASSERT_TRUE(f.drain([&] { return f.sawToast("The new key of 127.0.0.1 is trusted.", false); }));
        } else {
            f.executor->runPending();
            EXPECT_EQ(SFTPHostKeys::recordedFingerprints(ownFile, name), std::vector<std::string>{recorded});
        }
    }
    EXPECT_EQ(SFTPHostKeys::recordedFingerprints(ownFile, name), std::vector<std::string>{offered});
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded) << f.vm->history().front().summaryMessage;
}
