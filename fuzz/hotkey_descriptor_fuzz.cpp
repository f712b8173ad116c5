// A saved hot-key descriptor read back from a settings file: any bytes must give a descriptor
// or a decode error, never a crash, and a descriptor read must come back from its own text.
#include "VaelKit/Core/Json.hpp"
#include "VaelKitHotkeys/VaelGlobalHotkeyManager.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto descriptor = VaelHotkeyDescriptor::decode(text);
        if (VaelHotkeyDescriptor::decode(descriptor.encode()) != descriptor) std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
