#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vael {

enum class BackupPhase { preparing, scanning, chunkingAndStoring, writingManifest, verifying, pruning, restoring, completed };

inline constexpr std::array<BackupPhase, 8> allBackupPhases{
    BackupPhase::preparing, BackupPhase::scanning,  BackupPhase::chunkingAndStoring, BackupPhase::writingManifest,
    BackupPhase::verifying, BackupPhase::pruning,   BackupPhase::restoring,          BackupPhase::completed};

constexpr std::string_view rawValue(BackupPhase phase) {
    constexpr std::array<std::string_view, 8> names{"preparing", "scanning", "chunkingAndStoring", "writingManifest",
                                                    "verifying", "pruning",  "restoring",          "completed"};
    return names[std::size_t(phase)];
}

// Exact and case-sensitive.
constexpr std::optional<BackupPhase> backupPhaseFromRawValue(std::string_view text) {
    for (auto phase : allBackupPhases)
        if (rawValue(phase) == text) return phase;
    return std::nullopt;
}

}  // namespace vael
