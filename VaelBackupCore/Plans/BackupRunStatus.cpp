#include "VaelBackupCore/Plans/BackupRunStatus.hpp"

#include <array>
#include <utility>

namespace vael {
namespace {
constexpr std::array<std::pair<BackupRunStatus, std::string_view>, 4> kNames{{
    {BackupRunStatus::succeeded, "succeeded"},
    {BackupRunStatus::partialWarnings, "partialWarnings"},
    {BackupRunStatus::failed, "failed"},
    {BackupRunStatus::cancelled, "cancelled"},
}};
}  // namespace

std::string_view rawValue(BackupRunStatus status) {
    for (const auto& [s, name] : kNames)
        if (s == status) return name;
    return "failed";
}

std::optional<BackupRunStatus> backupRunStatusFromRawValue(std::string_view text) {
    for (const auto& [s, name] : kNames)
        if (name == text) return s;
    return std::nullopt;
}

}  // namespace vael
