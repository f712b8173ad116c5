#pragma once
// The backup library's exchange formats (plans export, history export as CSV and JSON) and the
// check for the permission to read the whole home folder. None of these carries a secret.

#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Plans/ExportedPlansBundle.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vael {

namespace BackupSystemAndExport {

// Linux has no whole-disk permission to grant: the program may read what the user may, which
// is answered by whether the home folder can be listed.
bool hasFullDiskAccess();

// A bundle stamped now, pretty-printed with sorted keys.
Bytes encodePlansJSON(const std::vector<BackupPlan>& plans, const Clock& clock = Clock::system());
// A bundle, else an array of plans, else one plan object. An object that carries "plans" but
// fails as a bundle is an error rather than a single default plan. Throws JsonDecodeError.
std::vector<BackupPlan> decodePlansJSON(std::span<const std::uint8_t> data);
// The same decoding, with the plans that carry hooks or a webhook named, since a file from
// elsewhere could otherwise make them run unseen.
PlansImport importPlansJSON(std::span<const std::uint8_t> data);
std::vector<ImportedPlanCommands> plansCarryingCommands(const std::vector<BackupPlan>& plans);

// Header and one LF-terminated line per record, in the given order.
std::string exportHistoryCSV(const std::vector<BackupRunHistoryRecord>& records);
// The same form as the configuration store's history file.
Bytes exportHistoryJSON(const std::vector<BackupRunHistoryRecord>& records);

}  // namespace BackupSystemAndExport
}  // namespace vael
