// Connection profiles, pane endpoints, transfer settings and the transfer history are decoded
// from files the user may have edited or copied between machines; peer descriptions and
// clipboard messages arrive from other machines on the network. Any bytes must decode or fail
// with JsonDecodeError, never crash, and a decoded record must survive its own encoding.
#include "VaelBeamCore/Records/BeamSettings.hpp"
#include "VaelBeamCore/Records/BeamTransferRecord.hpp"
#include "VaelBeamCore/Records/ConnectionProfile.hpp"
#include "VaelBeamCore/Records/LANRecords.hpp"
#include "VaelKit/Core/Json.hpp"
#include "fuzz/FuzzDateRange.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Record>
Record decodeAndRoundTrip(std::string_view text) {
    const vael::Json parsed = vael::json::parse(text);
    const auto record = parsed.get<Record>();
    if (vael::fuzzsupport::holdsDateOutsideClockRange(parsed)) return record;
    const vael::Json encoded = record;
    const auto again = vael::json::parse(vael::json::encodePretty(encoded)).get<Record>();
    if (!(again == record)) std::abort();
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 6) {
        case 0: decodeAndRoundTrip<ConnectionProfile>(text); break;
        case 1: decodeAndRoundTrip<PaneEndpoint>(text); break;
        case 2: decodeAndRoundTrip<BeamSettings>(text); break;
        case 3: decodeAndRoundTrip<BeamTransferRecord>(text); break;
        case 4: (void)decodeAndRoundTrip<LANPeerInfo>(text).baseURL(); break;
        default: decodeAndRoundTrip<LANClipboardMessage>(text); break;
        }
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
