#pragma once

#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace vael {

// The whole content of a plans export file.
struct ExportedPlansBundle {
    std::int64_t schemaVersion = 1;
    Date exportedAt{};
    std::vector<BackupPlan> plans;

    ExportedPlansBundle() = default;
    ExportedPlansBundle(std::vector<BackupPlan> plans, Date exportedAt)
        : exportedAt(exportedAt), plans(std::move(plans)) {}

    // All three members required; any schemaVersion is accepted; other members are ignored.
    static ExportedPlansBundle fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    bool operator==(const ExportedPlansBundle&) const = default;
};

// An imported plan that would run commands of its own on its next run: its hooks in the user's
// shell, or a POST to its webhook. Each text is trimmed, empty when the plan has none.
struct ImportedPlanCommands {
    Uuid planID;
    std::string planName;
    std::string preBackupHookCommand;
    std::string postBackupHookCommand;
    std::string webhookURL;

    bool operator==(const ImportedPlanCommands&) const = default;
};

// Decoded plans and, in plan order, those that must be shown to the user for confirmation
// before they are saved.
struct PlansImport {
    std::vector<BackupPlan> plans;
    std::vector<ImportedPlanCommands> carryingCommands;

    bool operator==(const PlansImport&) const = default;
};

// Plans as a JSON array, and back; `key` names the array in decoding errors.
nlohmann::json plansToJsonArray(const std::vector<BackupPlan>& plans);
std::vector<BackupPlan> plansFromJsonArray(const nlohmann::json& array, std::string_view key);

}  // namespace vael
