// Quick preview classifies the first bytes of any file from any endpoint. Whatever the bytes and
// the claimed size, text must be valid UTF-8 taken from the start of the bytes, missing at most
// the cut tail of one character, and a dump covers at most the first 256 bytes.
#include "VaelBeamCore/Transfer/BeamQuickPreviewService.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    namespace preview = BeamQuickPreviewService;
    if (size < 1) return 0;
    static constexpr std::array<std::string_view, 6> names{"notes.txt", "data.bin", "Makefile", ".env", "picture.png", "x"};
    const std::string_view name = names[data[0] % names.size()];
    const bool longer = data[0] & 0x80;  // the bytes are only the head of a longer file
    const ByteView head(data + 1, std::min<std::size_t>(size - 1, preview::maxTextPreviewBytes));
    const auto fileSize = std::int64_t(head.size()) + (longer ? preview::maxTextPreviewBytes : 0);

    const auto payload = preview::classifyContent(head, name, fileSize);
    const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
    if (const auto* text = std::get_if<BeamTextPreview>(&payload)) {
        if (!text::isValidUtf8(text->content) || !bytes.starts_with(text->content)) std::abort();
        if (bytes.size() - text->content.size() > (longer ? 3u : 0u)) std::abort();
        if (text->lineCount != preview::lineCount(text->content)) std::abort();
    } else if (const auto* binary = std::get_if<BeamBinaryPreview>(&payload)) {
        const auto lines = std::count(binary->hexPreview.begin(), binary->hexPreview.end(), '\n');
        if (lines > 15) std::abort();
    } else {
        std::abort();  // images come only from a decoded file
    }
    return 0;
}
