#include "VaelBackupCLI/CLIPlanResolution.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/TextICU.hpp"

namespace vael::cli {

BackupPlan resolvePlan(const std::optional<std::string>& named, const BackupConfigStore& store) {
    std::vector<BackupPlan> plans = store.loadPlans();
    if (plans.empty()) throw BackupError::planNotFound(named.value_or("(none configured)"));
    if (!named || named->empty()) return plans.front();

    const std::string prefix = text::lowercased(*named);
    for (BackupPlan& plan : plans) {
        if (text::equalsIgnoringCase(plan.name, *named) || text::lowercased(plan.id.string()).starts_with(prefix))
            return std::move(plan);
    }
    throw BackupError::planNotFound(*named);
}

}  // namespace vael::cli
