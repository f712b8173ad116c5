// File names in LAN uploads and shares come from peers. Whatever arrives, the sanitised name
// must be one safe path component: non-empty valid UTF-8 without separators, forbidden or
// control characters, without a leading dot and without "..".
#include "VaelBeamCore/LAN/LANNetworkHelpers.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const auto name = LANNetworkHelpers::sanitizeIncomingFileName(std::string_view(reinterpret_cast<const char*>(data), size));
    if (name.empty() || !text::isValidUtf8(name) || name.front() == '.' || name.find("..") != std::string::npos) std::abort();
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
            std::abort();
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) std::abort();
    }
    return 0;
}
