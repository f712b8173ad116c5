/*
 * Turns raw parts of a store's answer into text fit for messages and comparison. Body bytes are
 * decoded one sequence at a time, so that any input gives valid UTF-8, and a base64 digest becomes
 * hex only if its length is exactly right.
 */
#include "VaelBeamCore/S3/S3Texts.hpp"

#include <openssl/evp.h>

#include <array>

namespace vael::s3text {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when there is none.
std::size_t validSequence(ByteView bytes, std::size_t i) {
    const std::uint8_t lead = bytes[i];
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) { length = 2; minimum = 0x80; value = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; minimum = 0x800; value = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; value = lead & 0x07; }
    else return 0;
    // Also catches a sequence cut off by the caller's limit, as utf8Prefix passes only the
    // shortened view.
    if (i + length > bytes.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (bytes[i + k] & 0x3F);
    }
    // Refuses overlong forms (C0 80 gives 0, below 0x80), surrogates and values past the last code
    // point.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string utf8Prefix(ByteView bytes, std::size_t limit) {
    // The limit counts input bytes. The result can be longer, as one bad byte becomes three.
    const ByteView head = bytes.first(std::min(limit, bytes.size()));
    std::string out;
    out.reserve(head.size());
    for (std::size_t i = 0; i < head.size();) {
        if (const std::size_t n = validSequence(head, i)) {
            out.append(reinterpret_cast<const char*>(head.data() + i), n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves on by a single byte, so valid text right after a broken lead byte is kept.
            ++i;
        }
    }
    return out;
}

std::string statusDescription(long status) {
    switch (status) {
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 304: return "not modified";
    case 307: return "temporary redirect";
    case 308: return "permanent redirect";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 409: return "conflict";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 416: return "requested range not satisfiable";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    default: break;
    }
    if (status >= 100 && status < 200) return "informational";
    if (status >= 200 && status < 300) return "success";
    if (status >= 300 && status < 400) return "redirected";
    if (status >= 400 && status < 500) return "client error";
    return "server error";
}

std::optional<std::string> base64DigestToHex(std::string_view base64) {
    // 32 bytes take 44 characters with exactly one "=" at the end; two would mean 31 bytes.
    if (base64.size() != 44 || base64[43] != '=' || base64[42] == '=') return std::nullopt;
    std::array<unsigned char, 33> raw{};
    // EVP_DecodeBlock counts padding as a zero byte, so 44 characters give 33; the last is ignored
    // below.
    if (EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(base64.data()), 44) != 33)
        return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < 32; ++i) {
        hex += digits[raw[i] >> 4];
        hex += digits[raw[i] & 0x0f];
    }
    return hex;
}

}  // namespace vael::s3text
