/*
 * Checks what becomes of a passphrase typed for a plan: whether it is to be stored, and whether an
 * error comes with it. The main test uses the real repository opener on a vault config written to
 * a temporary folder, so the answer depends on whether the passphrase unlocks that config. The
 * removal confirmation is tested here too, by its texts in English and Turkish.
 */
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Studio/PlanPassphraseCheck.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

// A plan whose encrypted vault lives in a local folder, unlocked by "right horse".
struct LocalVaultPlan {
    test::TempDir folder{"vael-passphrase-check"};
    BackupPlan plan;

    LocalVaultPlan() {
        plan.destination.kind = BackupDestinationKind::localFolder;
        plan.destination.localPath = (folder / "vault").string();
        // Only the config is written, with no snapshot or chunk. That is enough for the right
        // passphrase to be accepted and a wrong one refused.
        LocalRepositoryBackend backend(folder / "vault");
        const auto secrets = BackupVaultCrypto::initializeRepository(true, "right horse", 1000);
        EXPECT_TRUE(backend.writeConfig(secrets.config));
    }
};

}  // namespace

TEST(PlanPassphraseCheck, StoresOnlyWhatUnlocksAnExistingEncryptedVault) {
    LocalVaultPlan local;
    const StandardRepositoryOpener opener;
    BackupPlan absent = local.plan;
    // Lies in the same temporary folder, but nothing creates it, so the opener finds no vault
    // there.
    absent.destination.localPath = (local.folder / "not-yet").string();
    BackupPlan unencryptedPlan = local.plan;
    unencryptedPlan.encryptionEnabled = false;

    struct Case {
        const char* name;
        // Refers to the plans above instead of copying them, so they have to outlive the table.
        const BackupPlan& plan;
        std::string typed;
        // Two separate answers: a blank field gives false for both, with nothing to store and
        // nothing to complain about.
        bool store;
        bool refused;
    };
    const Case cases[] = {
        {"the right passphrase", local.plan, "right horse", true, false},
        {"checked in the trimmed form the store keeps", local.plan, "  right horse \n", true, false},
        {"a wrong passphrase", local.plan, "wrong horse", false, true},
        {"a case change is wrong too", local.plan, "Right horse", false, true},
        {"a blank field keeps the stored one", local.plan, "   ", false, false},
        {"no vault yet: the first run creates it with this one", absent, "anything", true, false},
        {"a plan without encryption", unencryptedPlan, "anything", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TypedPassphraseCheck check = checkTypedPassphrase(c.plan, c.typed, std::nullopt, opener, VaelLanguage::en);
        EXPECT_EQ(check.store, c.store);
        EXPECT_EQ(check.errorMessage.has_value(), c.refused);
        if (c.refused) {
            EXPECT_NE(check.errorMessage->find("Rotate / Recover Passphrase"), std::string::npos);
        }
    }
    const auto turkish = checkTypedPassphrase(local.plan, "wrong", std::nullopt, opener, VaelLanguage::tr);
    ASSERT_TRUE(turkish.errorMessage);
    EXPECT_NE(turkish.errorMessage->find("Parola Değiştir / Kurtar"), std::string::npos);
}

TEST(PlanPassphraseCheck, AnUnreachableVaultTakesThePassphraseAsTyped) {
    BackupPlan remote;
    remote.destination.kind = BackupDestinationKind::sftp;  // no host: the opener cannot reach it
    const StandardRepositoryOpener opener;
    // A vault out of reach cannot prove the passphrase wrong, so it is to be stored and no error
    // is given.
    EXPECT_EQ(checkTypedPassphrase(remote, "secret", std::nullopt, opener, VaelLanguage::en),
              (TypedPassphraseCheck{true, std::nullopt}));
}

TEST(PlanRemovalConfirmation, NamesWhatIsErasedAndWhatStays) {
    BackupPlan plan;
    plan.name = "Photos";
    const auto en = planRemovalConfirmation(plan, VaelLanguage::en);
    EXPECT_EQ(en.title, "Remove \"Photos\"?");
    EXPECT_NE(en.message.find("recovery key"), std::string::npos);
    EXPECT_EQ(en.cancelTitle, "Cancel");
    const auto tr = planRemovalConfirmation(plan, VaelLanguage::tr);
    EXPECT_EQ(tr.removeTitle, "Planı Kaldır");
    EXPECT_EQ(tr.cancelTitle, "Vazgeç");
}
