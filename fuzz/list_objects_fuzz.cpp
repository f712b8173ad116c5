// ListObjectsV2 response bodies come from the network: any bytes must give a page or
// BeamError::xmlParseFailed, never a crash, and every entry must name something below the root.
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/S3/ListObjectsV2Parser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the listed prefix, so prefix stripping is exercised too.
    static const std::string prefixes[] = {"", "photos/", "a/b/"};
    const std::string& prefix = size > 0 ? prefixes[data[0] % 3] : prefixes[0];
    const vael::ByteView body(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    try {
        const vael::ListObjectsV2Page page = vael::parseListObjectsV2PageXML(body, prefix);
        for (const auto& entry : page.entries) {
            if (entry.name.empty() || entry.path.empty() || entry.path[0] != '/') std::abort();
            if (entry.isDirectory && entry.sizeBytes != 0) std::abort();
        }
    } catch (const vael::BeamError& e) {
        if (e.kind() != vael::BeamError::Kind::xmlParseFailed) std::abort();
    }
    return 0;
}
