#pragma once
// Condenses the plans' last-run facts, their protection settings, the damage audits found in
// their vaults and the drives' SMART health into one score with English and Turkish advice, and picks the plans to run when an external
// drive is mounted. Pure functions: the time and every input are passed in.

#include "VaelBackupCore/Maintenance/KnownVaultDamage.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Models/SmartAndBenchmarkModels.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vael {

struct BackupHealthSummary {
    int score = 0;
    int protectedPlansCount = 0;
    int stalePlansCount = 0;
    int encryptedPlansCount = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t totalStoredBytes = 0;
    // Parallel lists: the same advice, line for line.
    std::vector<std::string> advisorTipsEN;
    std::vector<std::string> advisorTipsTR;

    std::int64_t totalSavedBytes() const;
    double dedupSavingsPercent() const;

    bool operator==(const BackupHealthSummary&) const = default;
};

struct AutoBackupPlanMatch {
    BackupPlan plan;
    DiskVolumeInfo volume;

    bool operator==(const AutoBackupPlanMatch&) const = default;
};

namespace BackupHealthAdvisor {

// A plan whose vault has known damage (`damage`, by plan) costs the score as a failed run does and
// gets a tip of its own: the score never reads 100 while a vault holds damage.
BackupHealthSummary evaluate(const std::vector<BackupPlan>& plans, const std::vector<NVMeSmartReport>& smartReports,
                             Date now, const std::vector<KnownVaultDamage>& damage = {});

// Enabled external-drive plans that run on drive mount, each with the first mounted, writable
// volume matching its volume UUID (any letter case), else its volume name (exact); plan order.
std::vector<AutoBackupPlanMatch> matchingAutoBackupPlans(const std::vector<BackupPlan>& plans,
                                                         const std::vector<DiskVolumeInfo>& mountedVolumes);

}  // namespace BackupHealthAdvisor
}  // namespace vael
