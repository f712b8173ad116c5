// The demo vault from the terminal: the engine builds the sandbox, its vault and its secret-store
// items; this stores the plan and says where the vault is. The vault's passphrase is random and
// stays in the secret store: only the recovery key is shown, as for any new vault.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCore/Operations/BackupDemoVault.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael::cli {

void runDemo(CLIContext& context) {
    context.output.line("Creating sandboxed 2-snapshot encrypted Demo Vault…");
    const Clock& clock = context.services.clock ? *context.services.clock : Clock::system();
    BackupEngineServices engineServices;
    engineServices.clock = &clock;
    const BackupEngine engine(std::move(engineServices));
    const InstantDemoVault demo = BackupDemoVault::createInstantDemoPlan(engine, context.store, clock);
    const BackupPlan& plan = demo.plan;

    // Every call rebuilds the sandbox, so an earlier demo plan (or any plan under the demo's
    // name) would point at a vault that is gone.
    context.store.updatePlans([&](std::vector<BackupPlan>& plans) {
        std::erase_if(plans, [&](const BackupPlan& stored) { return stored.name == plan.name; });
        plans.insert(plans.begin(), plan);
    });

    context.output.line(fmt::format("✅ Demo Vault ready: {} ({})", escapeControlCharacters(plan.name),
                                    plan.id.string()));
    context.output.line("   Destination: " + escapeControlCharacters(plan.destination.localPath));
    if (!demo.recoveryKey.empty()) context.output.line("   Recovery Key: " + demo.recoveryKey);
    if (!demo.passphraseStored)
        context.output.error("⚠️ Could not save the demo vault's passphrase to the secret store; the vault opens only "
                             "with the recovery key above.\n");
}

}  // namespace vael::cli
