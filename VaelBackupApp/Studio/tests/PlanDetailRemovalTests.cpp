// "Remove Plan" from the studio: the plan's secrets go with it, so the user is asked first.

#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"

using namespace vael;
using vael::test::StudioFixture;

TEST(StudioPlanRemoval, OnlyTheRemoveButtonRemovesThePlanAndItsSecrets) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.store->saveRemoteSecret("s3cr3t", plan.id);
    f.start();
    f.vm->setLanguage(VaelLanguage::tr);

    // "Vazgeç", or the dialog closed without an answer: nothing changes.
    for (const std::optional<std::size_t> answer : {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
        f.dialogs->alertAnswers = {answer};
        f.vm->confirmAndDeletePlan(plan);
        f.executor->runPending();
        EXPECT_EQ(f.vm->plans().size(), 1u);
    }
    ASSERT_EQ(f.dialogs->alerts.size(), 2u);
    EXPECT_EQ(f.dialogs->alerts[0].message, "\"Docs\" kaldırılsın mı?");
    EXPECT_EQ(f.dialogs->alerts[0].buttons, (std::vector<std::string>{"Planı Kaldır", "Vazgeç"}));
    EXPECT_EQ(f.dialogs->alerts[0].style, StudioAlert::Style::warning);

    f.dialogs->alertAnswers = {0};
    f.vm->confirmAndDeletePlan(plan);
    EXPECT_TRUE(f.vm->plans().empty());
    EXPECT_TRUE(f.store->loadPlans().empty());
    EXPECT_TRUE(std::filesystem::exists(plan.sourcePaths.front()));
    f.vm.reset();
    EXPECT_FALSE(f.store->loadVaultPassphrase(plan.id));
    EXPECT_FALSE(f.store->loadRemoteSecret(plan.id));
}

TEST(StudioPlanRemoval, WithoutDialogsNothingIsRemoved) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.adjustServices = [](BackupStudioServices& s) { s.dialogs = nullptr; };
    f.start();
    f.vm->confirmAndDeletePlan(plan);
    EXPECT_EQ(f.vm->plans().size(), 1u);
    f.vm.reset();
    EXPECT_TRUE(f.store->loadVaultPassphrase(plan.id));
}

TEST(StudioPlanRemoval, APlanHandedInStraightFromTheListIsRemovedWhole) {
    StudioFixture f;
    f.addPlan("Documents of the whole family");
    f.addPlan("Other");
    f.start();
    // The removal reads the plan after taking it out of the list, so it keeps its own copy.
    f.vm->deletePlan(f.vm->plans().front());
    ASSERT_EQ(f.vm->plans().size(), 1u);
    EXPECT_EQ(f.vm->plans().front().name, "Other");
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "plan", "Deleted backup plan \"Documents of the whole family\""));
}
