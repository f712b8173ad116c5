/*
 * Converts between raw bytes and %XX escapes. Both decoders scan once from left to right and part
 * ways at a malformed escape, which one copies through and the other refuses. Decoded output is
 * not scanned again, so "%2541" gives "%41", and it can hold any byte, including NUL.
 */
#include "VaelKit/Core/PercentDecoding.hpp"

#include "VaelKit/Core/AsciiText.hpp"

namespace vael::text {

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the '%'. When they are not both hex digits, just the '%' is
        // copied and scanning resumes right after it, so "%%41" gives "%A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> strictPercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string percentEncoded(std::string_view text, std::string_view alsoAllowed) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                          (u < 0x80 && alsoAllowed.find(c) != std::string_view::npos);
        if (kept) {
            out += c;
        } else {
            out += '%';
            // High half first, then low: byte 0xE9 picks digits 14 and 9, giving "%E9".
            out += digits[u >> 4];
            out += digits[u & 0x0f];
        }
    }
    return out;
}

}  // namespace vael::text
