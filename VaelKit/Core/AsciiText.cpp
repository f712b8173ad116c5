/*
 * Lowercases, checks and escapes text one byte at a time, leaving multi-byte UTF-8 sequences
 * intact.
 */
#include "VaelKit/Core/AsciiText.hpp"

namespace vael::text {

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

bool isAscii(std::string_view text) {
    // Read as unsigned because plain char may be signed, and a byte such as 0xC3 would then be
    // negative and pass as ASCII.
    for (const unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace vael::text
