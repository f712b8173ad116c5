#include "VaelBackupCLI/CLIVaultSnapshots.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"

namespace vael::cli {

OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName) {
    return vael::openPlanVault(resolvePlan(planName, context.store), context.store, *context.services.repositoryOpener);
}

}  // namespace vael::cli
