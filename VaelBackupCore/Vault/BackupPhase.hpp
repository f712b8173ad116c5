#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vael {

// A mirror run copies files as they are, and a replication copies a vault's sealed objects as they
// are: neither deduplicates nor encrypts, so each has a phase of its own.
enum class BackupPhase {
    preparing,
    scanning,
    chunkingAndStoring,
    writingManifest,
    verifying,
    pruning,
    restoring,
    completed,
    mirroring,
    replicating
};

inline constexpr std::array<BackupPhase, 10> allBackupPhases{
    BackupPhase::preparing, BackupPhase::scanning,  BackupPhase::chunkingAndStoring, BackupPhase::writingManifest,
    BackupPhase::verifying, BackupPhase::pruning,   BackupPhase::restoring,          BackupPhase::completed,
    BackupPhase::mirroring, BackupPhase::replicating};

constexpr std::string_view rawValue(BackupPhase phase) {
    constexpr std::array<std::string_view, 10> names{"preparing", "scanning",  "chunkingAndStoring", "writingManifest",
                                                     "verifying", "pruning",   "restoring",          "completed",
                                                     "mirroring", "replicating"};
    return names[std::size_t(phase)];
}

// Exact and case-sensitive.
constexpr std::optional<BackupPhase> backupPhaseFromRawValue(std::string_view text) {
    for (auto phase : allBackupPhases)
        if (rawValue(phase) == text) return phase;
    return std::nullopt;
}

}  // namespace vael
