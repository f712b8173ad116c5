#pragma once
// How a command finds its plan from the plan argument: by name (any letter case), else by the
// first characters of its identifier (any letter case). Of several plans with the name, the first
// stored; the first characters of several identifiers pick none.

#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include <optional>
#include <string>

namespace vael {
class BackupConfigStore;
}

namespace vael::cli {

// No name or an empty one gives the first stored plan. Throws BackupError::planNotFound with the
// passed name, or "(none configured)" when none was passed and no plan exists; CLIUsageError when
// the text names no plan and begins the identifiers of several.
BackupPlan resolvePlan(const std::optional<std::string>& named, const BackupConfigStore& store);

}  // namespace vael::cli
