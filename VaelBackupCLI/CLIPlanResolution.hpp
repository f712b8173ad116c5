#pragma once
// How a command finds its plan from the plan argument: by name (any letter case), else by the
// first characters of its identifier (any letter case). Of several plans with the name, the first
// stored; the first characters of several identifiers pick none.

#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vael {
class BackupConfigStore;
}

namespace vael::cli {

// The stored plans. A plans file that exists but cannot be read is an error that says where it
// is and why, never an empty list of plans.
std::vector<BackupPlan> loadPlansOrExplain(const BackupConfigStore& store);

// No name or an empty one gives the first stored plan. Throws BackupError::planNotFound with the
// passed name, or "(none configured)" when none was passed and no plan exists; CLIUsageError when
// the text names no plan and begins the identifiers of several.
BackupPlan resolvePlan(const std::optional<std::string>& named, const BackupConfigStore& store);

}  // namespace vael::cli
