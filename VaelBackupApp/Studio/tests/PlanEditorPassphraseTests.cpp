// A passphrase typed in the plan editor replaces the stored one only when it opens the plan's
// existing vault; the plan itself is saved either way.

#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"

using namespace vael;
using vael::test::StudioFixture;

TEST(PlanEditorPassphrase, OnlyAPassphraseThatOpensTheExistingVaultReplacesTheStoredOne) {
    struct Case {
        const char* name;
        bool vaultExists;
        std::string typed;
        std::string storedAfter;
        bool refused;
    };
    const Case cases[] = {
        {"the vault's own passphrase, spaces around it", true, "  correct horse battery \n", "correct horse battery",
         false},
        {"a passphrase the vault does not take", true, "wrong horse", "correct horse battery", true},
        {"no vault yet: the first run makes it with the new one", false, "brand new words", "brand new words", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f;
        const BackupPlan plan = f.addPlan("Docs");
        f.start();
        if (c.vaultExists) {
            // The first run makes the vault under the passphrase already stored, which gives the
            // save something to test the typed one against. The last case skips it, so no
            // config.json exists when the plan is saved.
            f.vm->runBackup(plan);
            ASSERT_TRUE(f.drainUntilIdle());
            ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(plan.destination.localPath) / "config.json"));
        }
        f.vm->beginEditingPlan(plan);
        BackupPlan edited = *f.vm->editingPlan();
        edited.name = "Docs renamed";
        // The snapshot load may not have begun when the save returns, so waiting for "not loading"
        // alone could succeed too early. The observer keeps a latch: once loading has been seen,
        // the wait ends when loading stops. It has to be in place before the save.
        bool loadStarted = false;
        const StudioObservation watch = f.vm->observe([&] { loadStarted |= f.vm->isLoadingSnapshots(); });
        f.vm->saveEditedPlan(edited, c.typed, "", "");
        ASSERT_TRUE(f.drain([&] { return loadStarted && !f.vm->isLoadingSnapshots(); }));

        ASSERT_NE(f.storedPlan(plan.id), nullptr);
        EXPECT_EQ(f.storedPlan(plan.id)->name, "Docs renamed");
        EXPECT_EQ(f.store->loadVaultPassphrase(plan.id), std::optional<std::string>(c.storedAfter));
        EXPECT_EQ(f.sawToast("Rotate / Recover Passphrase", true), c.refused);
        // The snapshots still load with the passphrase kept.
        EXPECT_EQ(f.vm->snapshotLoadError(), std::nullopt);
        // One run made one snapshot; without a vault the list is empty, and that counts as no
        // error.
        EXPECT_EQ(f.vm->snapshots().size(), c.vaultExists ? 1u : 0u);
    }
}
