// Whole runs into each kind of vault (a local folder, the test OpenSSH server, the test ProFTPD
// server with its default settings and with one channel per connection, the test S3 bucket), and
// runs killed at chosen moments, after which the vault must still be whole.

#include "EngineRunSupport.hpp"
#include "RepositorySites.hpp"

#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "testsupport/TestSupport.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RepositorySiteKind;

class EngineRunOnSite : public test::SiteTest {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        if (!siteOpen()) return;
        test::writeFile(source_.path() / "docs/a.txt", "alpha");
        test::writeFile(source_.path() / "docs/big.bin", test::noise(900'000, 7));
        test::writeFile(source_.path() / "c.txt", "charlie");
        services_.clock = &clock_;
        engine_ = std::make_unique<BackupEngine>(services_);
    }

    test::TempDir source_;
    ManualClock clock_;
    BackupEngineServices services_;
    std::unique_ptr<BackupEngine> engine_;
};

TEST_P(EngineRunOnSite, RunsReuseChangeAndSurviveAFailingStore) {
    const BackupPlan plan = test::planFor({source_.path().string()}, true);
    auto backend = site_->backend();
    const auto first = engine_->runBackup(plan, *backend, "pw", 0);
    EXPECT_TRUE(first.newlyInitialized);
    EXPECT_GE(first.manifest.newChunksCount, 4);

    clock_.advance(2s);
    auto second = engine_->runBackup(plan, *site_->backend(), "pw", 0).manifest;
    EXPECT_EQ(second.parentSnapshotID, first.manifest.id);
    EXPECT_EQ(second.newChunksCount, 0);

    // The store drops out after one new chunk: the run fails, no snapshot is added, and the next
    // run completes the vault.
    test::writeFile(source_.path() / "docs/big.bin", test::noise(950'000, 8));
    clock_.advance(2s);
    test::HookedBackend failing(site_->backend());
    failing.setHook([&](const std::string& op, int call) {
        if (op == "writeChunk" && call == 2) throw BackupError::ioFailed("connection reset");
    });
    EXPECT_EQ(test::backupErrorCase([&] { engine_->runBackup(plan, failing, "pw", 0); }), BackupError::Case::ioFailed);
    EXPECT_EQ(site_->backend()->listSnapshotIDs().size(), 2u);

    clock_.advance(2s);
    auto fresh = site_->backend();
    const auto third = engine_->runBackup(plan, *fresh, "pw", 0).manifest;
    EXPECT_EQ(third.parentSnapshotID, second.id);
    EXPECT_GE(third.reusedChunksCount, 1);  // what the failed run stored is not stored again
    EXPECT_EQ(test::expectVaultWhole(*engine_, *fresh, "pw"), 3);
    const auto loaded = engine_->loadSnapshots(*fresh, "pw");
    EXPECT_TRUE(test::restoredContent(*fresh, *test::findRecord(third, source_.path().filename().string() + "/docs/big.bin"),
                                      loaded.session.get()) == test::readFile(source_.path() / "docs/big.bin"));
    EXPECT_FALSE(site_->fetch("lock.json"));
}

INSTANTIATE_TEST_SUITE_P(RepositoryOn, EngineRunOnSite,
                         ::testing::Values(RepositorySiteKind::local, RepositorySiteKind::sftp, RepositorySiteKind::s3,
                                           RepositorySiteKind::proftpd, RepositorySiteKind::proftpdOneChannel),
                         [](const auto& info) { return test::siteName(info.param); });

// A run killed with SIGKILL at any moment leaves a vault whose snapshots are whole and which the
// next run completes.
TEST(EngineRunKilled, TheVaultStaysWholeAndTheNextRunCompletes) {
    test::TestHome home;
    test::TempDir dir;
    const fs::path source = dir.path() / "src";
    for (int i = 0; i < 6; ++i) test::writeFile(source / ("f" + std::to_string(i)), test::noise(300'000, 100 + i));
    const BackupPlan plan = test::planFor({source.string()}, true);
    const BackupEngine engine;
    int killedRuns = 0;

    struct Point {
        std::string operation;
        int call;
    } points[] = {{"writeConfig", 1}, {"writeChunk", 1}, {"writeChunk", 5}, {"writeSnapshot", 1}, {"none", 0}};
    for (const auto& point : points) {
        SCOPED_TRACE(point.operation + " #" + std::to_string(point.call));
        // Every round changes one file, so each run has new chunks to write.
        test::writeFile(source / "f0", test::noise(300'000, 200 + killedRuns));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            test::HookedBackend backend(std::make_unique<LocalRepositoryBackend>(dir.path() / "vault"));
            backend.setHook([&](const std::string& op, int call) {
                if (op == point.operation && call == point.call) ::raise(SIGKILL);
            });
            try {
                engine.runBackup(plan, backend, "pw", 0);
            } catch (...) {
                ::_exit(3);
            }
            ::raise(SIGKILL);  // after the whole run, before anything is torn down
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ++killedRuns;

        LocalRepositoryBackend vault(dir.path() / "vault");
        if (vault.isInitialized()) {
            test::expectVaultWhole(engine, vault, "pw");
            const auto key = engine.loadSnapshots(vault, "pw").session;
            for (const auto& id : vault.listAllChunkIDs()) {
                // No chunk under its final name holds anything but its own sealed content.
                const Bytes plain = BackupVaultCrypto::openObject(vault.readChunk(id.sha256), "chunk:" + id.sha256, key.get());
                EXPECT_EQ(Sha256Hasher::hex(plain), id.sha256);
            }
        }
        // The dead run's lock names a process that is gone, so the next run takes it over.
        const auto next = engine.runBackup(plan, vault, "pw", 0);
        EXPECT_EQ(test::expectVaultWhole(engine, vault, "pw"),
                  int(vault.listSnapshotIDs().size()));
    }
    EXPECT_EQ(killedRuns, 5);
}

}  // namespace
}  // namespace vael
