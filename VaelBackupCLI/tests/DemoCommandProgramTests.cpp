// The demo command through the built program: its lines, the stored plan list, the vault it
// leaves behind as the other commands see it, and a secret store that cannot be reached.

#include "CLIProgramRunner.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using namespace vael;
using namespace vael::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class DemoCommand : public CLIProgram {
protected:
    std::filesystem::path configFolder() const { return home_ / ".local/share/VaelBackup"; }
    BackupConfigStore store() const { return BackupConfigStore(configFolder()); }

    static BackupPlan userPlan(const std::string& name) {
        BackupPlan plan;
        plan.id = Uuid::random();
        plan.name = name;
        plan.sourcePaths = {"/data/docs"};
        plan.destination.localPath = "/data/vault";
        return plan;
    }

    // The demo's lines; returns the plan identity and recovery key they name.
    std::pair<std::string, std::string> expectDemoLines(const std::string& out) {
        const std::regex lines(
            "Creating sandboxed 2-snapshot encrypted Demo Vault\u2026\n"
            "\u2705 Demo Vault ready: Demo Encrypted Vault \\(([0-9A-F]{8}(?:-[0-9A-F]{4}){3}-[0-9A-F]{12})\\)\n"
            "   Destination: " +
            (configFolder() / "DemoSandbox/EncryptedVault").string() +
            "\n"
            "   Recovery Key: (VAEL(?:-[0-9A-F]{4}){16})\n");
        std::smatch match;
        EXPECT_TRUE(std::regex_match(out, match, lines)) << out;
        if (match.size() != 3) return {};
        return {match[1].str(), match[2].str()};
    }
};

#define REQUIRE_SECRET_STORE() VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING"); (void)keyring

TEST_F(DemoCommand, CreatesTheVaultReplacesPlansOfItsNameAndKeepsThePassphraseOutOfSight) {
    REQUIRE_SECRET_STORE();
    store().savePlans({userPlan("Mine"), userPlan("Demo Encrypted Vault")});

    ProgramResult r = run({"demo", "further", "words", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto [id, recoveryKey] = expectDemoLines(r.out);

    auto plans = store().loadPlans();
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].id.string(), id);
    EXPECT_EQ(plans[0].name, "Demo Encrypted Vault");
    EXPECT_EQ(plans[1].name, "Mine");
    const auto passphrase = store().loadVaultPassphrase(plans[0].id);
    ASSERT_TRUE(passphrase);
    EXPECT_THAT(r.out, Not(HasSubstr(*passphrase)));
    EXPECT_EQ(store().loadRecoveryKey(plans[0].id), recoveryKey);

    // The other commands open the vault with the stored passphrase and see the change.
    r = run({"snapshots"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Snapshots for \"Demo Encrypted Vault\" (2):\n"));
    r = run({"diff"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  [A] SampleWorkspace/Documents/launch-notes.txt\n"));
    EXPECT_THAT(r.out, HasSubstr("  [M] SampleWorkspace/Documents/budget-2026.csv\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("node_modules")));

    // A second demo leaves one demo plan, first, for the new vault.
    r = run({"demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto [secondID, secondKey] = expectDemoLines(r.out);
    EXPECT_NE(secondID, id);
    EXPECT_NE(secondKey, recoveryKey);
    const auto after = store().loadPlans();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id.string(), secondID);
    EXPECT_EQ(after[1].name, "Mine");

    for (const auto& plan : {plans[0], after[0]}) store().deleteAllSecrets(plan.id);
}

TEST_F(DemoCommand, WithoutASecretStoreTheRecoveryKeyIsTheWayIn) {
    sessionBus_ = "unix:path=/nonexistent/vael-test-bus";
    const ProgramResult r = run({"demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto [id, recoveryKey] = expectDemoLines(r.out);
    EXPECT_FALSE(recoveryKey.empty());
    EXPECT_EQ(r.err, "\u26a0\ufe0f Could not save the demo vault's passphrase to the secret store; the vault opens only "
                     "with the recovery key above.\n");
    ASSERT_EQ(store().loadPlans().size(), 1u);

    // The recovery key adopts the vault from the terminal.
    const ProgramResult adopted = run({"import-vault", (configFolder() / "DemoSandbox/EncryptedVault").string(),
                                       "--recovery-key", recoveryKey});
    EXPECT_THAT(adopted.out, HasSubstr("with 2 snapshots ready to restore."));
}

}  // namespace
