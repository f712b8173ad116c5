#pragma once
// One finished run or restore: a row of the run history ("history.json") and of the history
// exports.

#include "VaelBackupCore/Plans/BackupRunStatus.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vael {

struct BackupRunHistoryRecord {
    Uuid id;
    Uuid planID;
    std::string planName;
    std::optional<std::string> snapshotID;
    Date startedAt{};
    Date finishedAt{};
    BackupRunStatus status = BackupRunStatus::succeeded;
    int totalFiles = 0;
    std::int64_t logicalBytes = 0;
    std::int64_t newlyStoredBytes = 0;
    int warningCount = 0;
    // The run's warnings by name, the first `warningsKept` of them: a run over a large unreadable
    // tree would otherwise grow the history by megabytes; the log and the snapshot keep them all.
    std::vector<std::string> warnings;
    static constexpr std::size_t warningsKept = 100;
    std::string summaryMessage;
    // What the plan's exclusion rules left out: items (a folder counts once) and their bytes.
    std::int64_t excludedItems = 0;
    std::int64_t excludedBytes = 0;
    // The record of a restore rather than of a run: its snapshot is the one restored, its files
    // and bytes those restored. Stored as "operation": "restore", which older programs pass over.
    bool isRestore = false;

    // Seconds from start to finish, never below 0.01 so rates stay finite.
    double durationSeconds() const;

    // Every key is required except "snapshotID" (missing or null reads as absent), "outcome",
    // "operation" (missing, or any text but "restore", is a run), the two exclusion counts (missing
    // reads as 0) and "warnings" (missing reads as none); a wrong type, a date with fractions or a
    // status that names no case throws JsonDecodeError. "outcome" refines "status"
    // (BackupRunStatus.hpp); one that does not is ignored.
    static BackupRunHistoryRecord fromJson(const nlohmann::json& object);
    // "snapshotID" is left out when absent, the exclusion counts when nothing was left out,
    // "warnings" when there are none; dates
    // are whole-second ISO-8601. A refused or held run is stored as its legacy status with its own
    // under "outcome".
    nlohmann::json toJson() const;

    bool operator==(const BackupRunHistoryRecord&) const = default;
};

}  // namespace vael
