#pragma once
// Locale-independent ASCII case mapping for protocol tokens, identifiers, hex digests and file
// extensions, and HTML escaping. Bytes outside A-Z (including every byte of a multi-byte UTF-8 sequence) are kept
// as they are; for Unicode-aware mapping use TextICU.

#include <string>
#include <string_view>

namespace vael::text {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowercased(std::string_view text);

// Whether every byte is ASCII: such text is also its own Unicode normal form.
bool isAscii(std::string_view text);

// `text` for HTML element text or a double-quoted attribute: "&", "<", ">" and the double quote
// become their entities ("&" first, so an entity already in the text is shown as written).
std::string htmlEscaped(std::string_view text);

// 0-15 for 0-9, a-f and A-F; -1 for any other byte.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace vael::text
