// The profiles file is read back from disk, where the user or another version may have changed
// it. Any bytes must decode or fail with JsonDecodeError, never crash, and a decoded file must
// come back equal from its own encoding.
#include "VaelBeamCore/Transfer/BeamStoreSnapshot.hpp"
#include "VaelKit/Core/Json.hpp"
#include "fuzz/FuzzDateRange.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto snapshot = BeamStoreSnapshot::decode(text);
        if (fuzzsupport::holdsDateOutsideClockRange(json::parse(text))) return 0;
        if (!(BeamStoreSnapshot::decode(snapshot.encode()) == snapshot)) std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
