// Plans import files come from anywhere the user picks: an export bundle, an array of plans or
// a single plan object. Any bytes must give plans or JsonDecodeError, never crash, and imported
// plans must come back unchanged through an export.
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelKit/Core/Json.hpp"
#include "fuzz/FuzzDateRange.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    std::vector<BackupPlan> plans;
    try {
        plans = BackupSystemAndExport::decodePlansJSON(std::span<const std::uint8_t>(data, size));
    } catch (const JsonDecodeError&) {
        return 0;
    }
    if (fuzzsupport::holdsDateOutsideClockRange(
            json::parse(std::string_view(reinterpret_cast<const char*>(data), size))))
        return 0;
    const Bytes exported = BackupSystemAndExport::encodePlansJSON(plans);
    if (BackupSystemAndExport::decodePlansJSON(exported) != plans) std::abort();
    return 0;
}
