#pragma once
// Unicode text operations through ICU, on UTF-8 strings: normalisation, case folding, the
// platform's "localized standard" ordering, grapheme clusters and regular expressions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::text {

std::string nfc(std::string_view utf8);
std::string caseFold(std::string_view utf8);  // full Unicode case folding, then NFC
std::string lowercased(std::string_view utf8);  // root locale
std::string uppercased(std::string_view utf8);  // root locale

// Equal after NFC (canonically equivalent forms are equal).
bool canonicallyEqual(std::string_view a, std::string_view b);
// Equal after case folding and NFC.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Case-insensitive, locale-aware order (ICU collation, secondary strength); <0, 0, >0.
int compareCaseInsensitive(std::string_view a, std::string_view b);
// The file-manager order: case-insensitive with digit runs compared as numbers ("file2" < "file10").
int compareLocalizedStandard(std::string_view a, std::string_view b);

// Trims Unicode white space and line breaks from both ends.
std::string trimmed(std::string_view utf8);

bool isValidUtf8(std::string_view bytes);
// The input with each byte that belongs to no valid UTF-8 sequence written as "\xE9" (upper-case
// hexadecimal), the rest as it is: a name in another encoding shows which bytes it holds.
std::string withInvalidBytesShown(std::string_view bytes);
// The input when it is valid UTF-8; otherwise each malformed sequence becomes U+FFFD.
std::string validUtf8(std::string_view bytes);
// The longest start of a UTF-8 text of at most `maxBytes` bytes that ends on a character boundary.
std::string_view utf8Prefix(std::string_view utf8, std::size_t maxBytes);

// `utf8` (made valid first) with every character that shows as nothing, or changes how the text
// around it shows, written out as an escape, so the text shows as what it holds: control
// characters as "\x0A" (C0 and DEL) or "\u0085" (C1); format characters (bidirectional controls,
// zero-width spaces and joiners), line and paragraph separators, every space but U+0020 and the
// other characters meant to be ignored in display as "\u202E" (or "\U000E0001" above U+FFFF).
// Variation selectors, which only choose a glyph, stay.
std::string withHiddenCharactersShown(std::string_view utf8);

// A key under which texts that a reader takes for one another are equal: the hidden characters
// above dropped, white space trimmed, case folded and confusable letters brought to one form (the
// Unicode confusable skeleton), so "Docs", " DOCS\u200B" and "Dоcs" with a Cyrillic "о" share it.
std::string lookAlikeKey(std::string_view utf8);

// Extended grapheme clusters (user-perceived characters).
std::vector<std::string> graphemes(std::string_view utf8);
std::int64_t graphemeCount(std::string_view utf8);

// An ICU regular expression. Patterns use ICU syntax; flags may also be set inline ("(?i)").
class Regex {
public:
    // nullopt when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern, bool caseInsensitive = false);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&);
    Regex& operator=(const Regex&);

    bool search(std::string_view input) const;      // a match anywhere
    bool fullMatch(std::string_view input) const;   // the whole input
    // Replaces every match; "$1" in `replacement` is capture group 1.
    std::string replaceAll(std::string_view input, std::string_view replacement) const;

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vael::text
