// A plan and the application settings are decoded from the configuration files, which the user
// may have edited by hand. Any bytes must decode or fail with JsonDecodeError, never crash, and a
// decoded record must survive its own encoding unchanged.
#include "VaelBackupCore/Plans/BackupAppSettings.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Core/Json.hpp"
#include "fuzz/FuzzDateRange.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Record>
void decodeAndRoundTrip(std::string_view text) {
    const vael::Json parsed = vael::json::parse(text);
    const Record record = Record::fromJson(parsed);
    if (vael::fuzzsupport::holdsDateOutsideClockRange(parsed)) return;
    const Record again = Record::fromJson(vael::json::parse(vael::json::encodePretty(record.toJson())));
    if (!(again == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] & 1)
            decodeAndRoundTrip<vael::BackupAppSettings>(text);
        else
            decodeAndRoundTrip<vael::BackupPlan>(text);
    } catch (const vael::JsonDecodeError&) {
    }
    return 0;
}
