/*
 * Builds the plan editor sheet from the studio view model: the plan being edited and its secrets
 * go in as starting values, while save, cancel and destination checks come back as calls on the
 * same view model.
 */
#include "VaelBackupApp/Screens/Plans/PlanEditorSheet.hpp"

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Operations/BackupPreFlightAndHooks.hpp"

namespace vael {

PlanEditorSheet* makeStudioPlanEditor(BackupStudioViewModel& viewModel, QWidget* parent) {
    // With no plan under edit the sheet starts from a default-constructed plan, and the passphrase
    // lookup below uses that plan's id.
    const BackupPlan plan = viewModel.editingPlan().value_or(BackupPlan{});
    bool hasExistingPassphrase = false;
    try {
        const std::optional<std::string> stored = viewModel.store().loadVaultPassphrase(plan.id);
        // An entry that exists but is empty counts as no passphrase.
        hasExistingPassphrase = stored && !stored->empty();
    } catch (const std::exception&) {
        // A locked secret store: the field asks for a passphrase as for a new plan.
    }
    // The callbacks hold the view model by reference, so it must outlive the sheet.
    return new PlanEditorSheet(
        plan, viewModel.editingPlanPassphrase(), viewModel.editingPlanRemoteSecret(),
        viewModel.editingPlanSecondarySecret(), viewModel.externalVolumes(), viewModel.language(), hasExistingPassphrase,
        [&viewModel](const BackupPlan& saved, const std::string& passphrase, const std::string& remoteSecret,
                     const std::string& secondarySecret) {
            viewModel.saveEditedPlan(saved, passphrase, remoteSecret, secondarySecret);
        },
        [&viewModel] { viewModel.dismissPlanEditor(); },
        PlanEditorDesktop{viewModel.dialogs(), [] { return BackupPreFlightAndHooks::currentWiFiSSID(); },
                          [&viewModel](const BackupPlan& plan, const std::string& remoteSecret,
                                       std::function<void(std::optional<std::string>)> done) {
                              viewModel.checkDestination(plan, remoteSecret, std::move(done));
                          }},
        parent);
}

}  // namespace vael
