#pragma once

#include "VaelBackupCore/BackupError.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vael {

// A regular file the vault could not give back whole, and why.
struct UnrestoredFile {
    std::string relativePath;
    BackupError error;

    bool operator==(const UnrestoredFile&) const = default;
};

struct RestoreReport {
    std::string snapshotID{};
    std::string destinationPath{};
    // Every item placed, its links among them (`linksRestored`).
    std::int64_t filesRestored = 0;
    std::int64_t linksRestored = 0;
    std::int64_t filesSkipped = 0;
    std::int64_t bytesRestored = 0;
    std::int64_t verifiedSHA256Count = 0;
    std::vector<std::string> warnings{};
    double durationSeconds = 0;
    // One line for each restored item that lacks set-id or sticky bits of its record, naming
    // them: a set-id bit goes on only with the owner or group it names, which a restore by
    // someone else may not give.
    std::vector<std::string> bitsLeftOff{};
    // Files a restore that goes on past them could not rebuild (a chunk missing or damaged), by
    // path; none where a restore ends at the first such file.
    std::vector<UnrestoredFile> unrestoredFiles{};

    // Whether something selected was not restored: a file the vault could not give back, or an
    // item refused with a warning.
    bool isPartial() const { return !unrestoredFiles.empty() || !warnings.empty(); }
    // The files restored as a snapshot counts its files: a link is no file.
    std::int64_t regularFilesRestored() const { return filesRestored - linksRestored; }

    bool operator==(const RestoreReport&) const = default;
};

}  // namespace vael
