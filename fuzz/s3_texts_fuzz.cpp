// Checksum headers and error bodies of object-store responses are outside bytes. The digest
// reader must give 64 lower-case hex digits of a digest that encodes back to the same hex, or
// nothing; the UTF-8 prefix must be valid text, which therefore passes through it unchanged.
#include "VaelBeamCore/S3/S3Texts.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void checkDigest(std::string_view header) {
    const auto hex = vael::s3text::base64DigestToHex(header);
    if (!hex) return;
    if (hex->size() != 64) std::abort();
    std::array<unsigned char, 32> digest{};
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = (*hex)[i];
        const int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (nibble < 0) std::abort();
        digest[i / 2] = static_cast<unsigned char>(digest[i / 2] << 4 | nibble);
    }
    std::array<unsigned char, 45> canonical{};
    EVP_EncodeBlock(canonical.data(), digest.data(), int(digest.size()));
    const auto again = vael::s3text::base64DigestToHex(std::string_view(reinterpret_cast<const char*>(canonical.data()), 44));
    if (again != hex) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    checkDigest(std::string_view(reinterpret_cast<const char*>(data), size));

    const std::size_t limit = size > 0 ? data[0] : 0;
    const std::string text = s3text::utf8Prefix(ByteView(data, size), limit);
    if (text.size() > 3 * std::min(limit, size)) std::abort();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (s3text::utf8Prefix(ByteView(bytes, text.size()), text.size()) != text) std::abort();
    return 0;
}
