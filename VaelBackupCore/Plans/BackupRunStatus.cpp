/*
 * Maps run outcomes to their persisted names through one table read in both directions, and folds
 * the outcomes that files store under another name. legacyStatus alone decides the folding;
 * isRefinedStatus and refinedStatus derive from it, so a further folded outcome needs a case there
 * and a name in the table.
 */
#include "VaelBackupCore/Plans/BackupRunStatus.hpp"

#include <array>
#include <utility>

namespace vael {
namespace {
constexpr std::array<std::pair<BackupRunStatus, std::string_view>, 6> kNames{{
    {BackupRunStatus::succeeded, "succeeded"},
    {BackupRunStatus::partialWarnings, "partialWarnings"},
    {BackupRunStatus::failed, "failed"},
    {BackupRunStatus::cancelled, "cancelled"},
    {BackupRunStatus::refused, "refused"},
    {BackupRunStatus::held, "held"},
}};
}  // namespace

std::string_view rawValue(BackupRunStatus status) {
    for (const auto& [s, name] : kNames)
        if (s == status) return name;
    // Reached only by a value the table lacks, such as a case added to the enumeration but not
    // here; it would then be stored as a failure.
    return "failed";
}

std::optional<BackupRunStatus> backupRunStatusFromRawValue(std::string_view text) {
    for (const auto& [s, name] : kNames)
        if (name == text) return s;
    return std::nullopt;
}

BackupRunStatus legacyStatus(BackupRunStatus status) {
    switch (status) {
        case BackupRunStatus::refused: return BackupRunStatus::cancelled;
        case BackupRunStatus::held: return BackupRunStatus::failed;
        default: return status;
    }
}

bool isRefinedStatus(BackupRunStatus status) { return legacyStatus(status) != status; }

BackupRunStatus refinedStatus(BackupRunStatus stored, std::optional<std::string_view> refined) {
    if (!refined) return stored;
    const std::optional<BackupRunStatus> exact = backupRunStatusFromRawValue(*refined);
    // A refinement that does not agree with the status beside it (an edit by hand) is not one.
    if (!exact || !isRefinedStatus(*exact) || legacyStatus(*exact) != stored) return stored;
    return *exact;
}

}  // namespace vael
