// Connection profiles, pane endpoints, transfer settings and the transfer history are decoded
// from files the user may have edited or copied between machines. Any bytes must decode or fail
// with JsonDecodeError, never crash, and a decoded record must survive its own encoding.
#include "VaelBeamCore/Records/BeamSettings.hpp"
#include "VaelBeamCore/Records/BeamTransferRecord.hpp"
#include "VaelBeamCore/Records/ConnectionProfile.hpp"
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
    const auto record = parsed.get<Record>();
    if (vael::fuzzsupport::holdsDateOutsideClockRange(parsed)) return;
    const vael::Json encoded = record;
    const auto again = vael::json::parse(vael::json::encodePretty(encoded)).get<Record>();
    if (!(again == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 4) {
        case 0: decodeAndRoundTrip<ConnectionProfile>(text); break;
        case 1: decodeAndRoundTrip<PaneEndpoint>(text); break;
        case 2: decodeAndRoundTrip<BeamSettings>(text); break;
        default: decodeAndRoundTrip<BeamTransferRecord>(text); break;
        }
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
