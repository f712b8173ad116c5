// The backup commands through the real command-line companion, as a sibling application sends
// them: on the demo plan, under a temporary home, with the test secret store.

#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Suite/VaelSuiteCLIBridge.hpp"
#include "VaelKit/Suite/VaelSuiteCommandBus.hpp"
#include "VaelKit/tests/SuiteTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path companion = VAEL_CLI_PROGRAM;
const std::vector<std::string> companionFolder{companion.parent_path().string()};
constexpr const char* demoPlan = "Demo Encrypted Vault";

struct DemoPlan : ::testing::Test {
    test::TestHome home;
    fs::path vault;

    void SetUp() override {
        VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
        (void)keyring;
        const auto demo = VaelProcessRunner::run(companion, {"demo"});
        ASSERT_EQ(demo.exitCode, 0) << demo.stderrString();
        const std::string out = demo.stdoutString();
        const std::string marker = "Destination: ";
        const auto at = out.find(marker);
        ASSERT_NE(at, std::string::npos) << out;
        vault = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
        ASSERT_TRUE(fs::exists(vault / "config.json")) << vault;
    }

    std::int64_t snapshotCount() const {
        std::int64_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(vault / "snapshots"))
            count += entry.path().extension() == ".vbm";
        return count;
    }
};

TEST_F(DemoPlan, ASiblingRunsABackupPlanThroughTheCompanion) {
    const std::int64_t before = snapshotCount();
    VaelSuiteCommandBus bus(std::nullopt, std::make_shared<VaelDistributedNotificationCenter>(nullptr));
    const auto result =
        bus.execute(VaelSuiteCommandKind::backupRunPlan, VaelSuiteApp::vaelRAM, VaelSuiteApp::vaelBackup, std::nullopt,
                    std::nullopt, std::string("  ") + demoPlan + "\n", false, false, companionFolder, 45);
    EXPECT_TRUE(result.succeeded) << result.stderr;
    EXPECT_EQ(result.transport, VaelSuiteCommandTransport::cli("vaelbackup"));
    EXPECT_EQ(result.summary, std::string("Running backup for \"") + demoPlan + "\"…");
    EXPECT_NE(result.stdout.find("Snapshot"), std::string::npos) << result.stdout;
    EXPECT_EQ(snapshotCount(), before + 1);
    EXPECT_FALSE(fs::exists(bus.commandsDirectory()));
}

TEST_F(DemoPlan, ATimedOutBackupIsEndedAndItsVaultOpensAgain) {
    // A large sparse file keeps the run busy well past its time-out, with the vault locked.
    const fs::path workspace = vault.parent_path() / "SampleWorkspace";
    const fs::path large = workspace / "large.img";
    { std::ofstream(large).close(); }
    fs::resize_file(large, std::uintmax_t(32) << 30);

    // The run is to be ended while it holds the vault's lock, which it leaves behind. A slow machine
    // may still be starting the program when a short time-out passes, before any lock: the
    // time-out then doubles until an ended run has left one.
    bool lockLeft = false;
    for (double timeout = 3; !lockLeft && timeout <= 48; timeout *= 2) {
        SCOPED_TRACE(timeout);
        const auto start = std::chrono::steady_clock::now();
        const auto ended =
            VaelSuiteCLIBridge::runRawCLI(VaelSuiteApp::vaelBackup, {"run", demoPlan}, companionFolder, timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(timeout) + 27s);
        EXPECT_EQ(ended.exitCode, -1);
        EXPECT_EQ(ended.summary, VaelProcessError::cancelled().errorDescription());
        lockLeft = fs::exists(vault / "lock.json");
    }
    EXPECT_TRUE(lockLeft) << "no ended run left the vault's lock";

    fs::remove(large);
    const auto again = VaelSuiteCLIBridge::runRawCLI(VaelSuiteApp::vaelBackup, {"run", demoPlan}, companionFolder, 120);
    EXPECT_TRUE(again.succeeded) << again.stdout << "\n" << again.stderr;
    EXPECT_FALSE(fs::exists(vault / "lock.json"));
}

}  // namespace
}  // namespace vael
