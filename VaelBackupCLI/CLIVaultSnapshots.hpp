#pragma once
// A plan's vault for the commands that browse it: the plan the arguments name, its vault opened
// the standard way and its snapshot list loaded (OpenedPlanVault of the library).

#include "VaelBackupCLI/CLIContext.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"

#include <optional>
#include <string>

namespace vael::cli {

OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName);

}  // namespace vael::cli
