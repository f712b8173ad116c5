#pragma once
// The open vault of the plan whose snapshots are listed; diffs, manifests and searches open it one
// at a time.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"

#include <mutex>

namespace vael {

struct BackupStudioViewModel::SelectedVault {
    std::mutex mutex;
    OpenedPlanVault opened;
};

}  // namespace vael
