#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

class RecordingOpener final : public RepositoryOpener {
public:
    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override {
        opened = plan.name;
        passedSecret = secret;
        return nullptr;
    }
    mutable std::string opened;
    mutable std::optional<std::string> passedSecret;
};

}  // namespace

TEST(VaultPreparation, ReadsOnlyTheSecretsThePlanNeeds) {
    test::TempDir dir;
    BackupConfigStore store(dir.path(), {.secrets = VaelKeychainStore::makeInMemoryBackend()});
    RecordingOpener opener;

    struct Case {
        BackupDestinationKind kind;
        bool encrypted;
        std::optional<std::string> passphrase;
        std::optional<std::string> remoteSecret;
    };
    const Case cases[] = {
        {BackupDestinationKind::localFolder, true, "pass", std::nullopt},
        {BackupDestinationKind::externalDrive, false, std::nullopt, std::nullopt},
        {BackupDestinationKind::sftp, true, "pass", "remote"},
        {BackupDestinationKind::awsS3, false, std::nullopt, "remote"},
    };
    for (const auto& c : cases) {
        BackupPlan plan;
        plan.id = Uuid::random();
        plan.name = "Plan";
        plan.destination.kind = c.kind;
        plan.encryptionEnabled = c.encrypted;
        store.saveVaultPassphrase("pass", plan.id);
        store.saveRemoteSecret("remote", plan.id);
        const PreparedVault vault = prepareVault(plan, store, opener);
        EXPECT_EQ(vault.passphrase, c.passphrase);
        EXPECT_EQ(vault.remoteSecret, c.remoteSecret);
        EXPECT_EQ(opener.passedSecret, c.remoteSecret);
        EXPECT_EQ(opener.opened, "Plan");
    }

    BackupPlan unsaved;
    unsaved.destination.kind = BackupDestinationKind::sftp;
    EXPECT_EQ(prepareVault(unsaved, store, opener).passphrase, std::nullopt);
}

TEST(VaultPreparation, AnUnusableDestinationFailsWithItsError) {
    test::TempDir dir;
    BackupConfigStore store(dir.path(), {.secrets = VaelKeychainStore::makeInMemoryBackend()});
    BackupPlan plan;
    plan.destination.localPath = "";
    try {
        prepareVault(plan, store, StandardRepositoryOpener());
        FAIL() << "an empty folder must not open";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::destinationUnavailable);
    }
    plan.destination.localPath = (dir / "vault").string();
    EXPECT_NE(prepareVault(plan, store, StandardRepositoryOpener()).backend, nullptr);
}
