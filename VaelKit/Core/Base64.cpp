/*
 * Converts between bytes and padded Base64 through OpenSSL's block functions, correcting their
 * output lengths for the terminating NUL and the padding.
 */
#include "VaelKit/Core/Base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace vael {
namespace {

bool isBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

// Each started group of three bytes takes four letters: 4 bytes make (4 + 2) / 3 = 2 groups, so 8
// letters plus the NUL.
std::string base64Encode(ByteView bytes) {
    // EVP_EncodeBlock writes a terminating NUL after the text.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
    out.resize(std::size_t(std::max(written, 0)));
    return out;
}

std::optional<Bytes> base64DecodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    // Checked here because EVP_DecodeBlock itself tolerates white space around the text. A third
    // "=" at the end falls into the body and is refused too.
    if (!std::all_of(body.begin(), body.end(), isBase64Letter)) return std::nullopt;
    if (text.empty()) return Bytes{};
    Bytes out(text.size() / 4 * 3);
    // EVP_DecodeBlock counts padding as output bytes.
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (written < 0 || std::size_t(written) < padding) return std::nullopt;
    out.resize(std::size_t(written) - padding);
    return out;
}

}  // namespace vael
