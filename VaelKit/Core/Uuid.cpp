/*
 * Makes, reads and writes 16-byte identifiers as 36 characters in groups of 8, 4, 4, 4 and 12.
 * Reading and writing put the hyphens at the same byte boundaries, so written text reads back to
 * the same bytes.
 */
#include "VaelKit/Core/Uuid.hpp"

#include "VaelKit/Core/AsciiText.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace vael {

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> b{};
    if (RAND_bytes(b.data(), int(b.size())) != 1) throw std::runtime_error("secure random source failed");
    // Fixes the version and variant bits and leaves the other 122 random: 0xAB in byte 6 becomes
    // 0x4B.
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    size_t bi = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each group has an even length, so the last pair starts at 34 and i + 1 stays in range.
        const int hi = text::hexDigitValue(text[i]), lo = text::hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[bi++] = std::uint8_t(hi << 4 | lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::string() const {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(hex[bytes_[i] >> 4]);
        s.push_back(hex[bytes_[i] & 0xF]);
    }
    return s;
}

bool Uuid::isNil() const {
    for (auto b : bytes_)
        if (b) return false;
    return true;
}

}  // namespace vael
