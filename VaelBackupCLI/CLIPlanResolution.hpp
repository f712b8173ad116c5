#pragma once
// How a command finds its plan from the plan argument: by name (any letter case) or by the first
// characters of its identifier (any letter case), the first stored plan that matches either way.

#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include <optional>
#include <string>

namespace vael {
class BackupConfigStore;
}

namespace vael::cli {

// No name or an empty one gives the first stored plan. Throws BackupError::planNotFound with the
// passed name, or "(none configured)" when none was passed and no plan exists.
BackupPlan resolvePlan(const std::optional<std::string>& named, const BackupConfigStore& store);

}  // namespace vael::cli
