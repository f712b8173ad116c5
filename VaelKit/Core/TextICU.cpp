/*
 * Implements Unicode text helpers, mostly by converting UTF-8 to ICU's UTF-16 strings, applying an
 * operation and converting back. Several functions answer pure ASCII input without ICU. Folding
 * and normalising feed the equality tests, and the look-alike key chains hidden-character removal,
 * trimming, folding and the confusable skeleton. UTF-8 checking works on raw bytes through one
 * sequence decoder, shared by the validator and the function that shows invalid bytes. Collators
 * and the spoof checker are created once per thread and then reused.
 */
#include "VaelKit/Core/TextICU.hpp"

#include "VaelKit/Core/AsciiText.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace vael::text {
namespace {

// ICU replaces ill-formed bytes with U+FFFD here, which validUtf8 relies on. Lengths are 32-bit in
// ICU, so the text must fit int32_t.
icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ICU owns the returned instance, so it is handed out by reference and must not be deleted.
const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !n) throw std::runtime_error("ICU NFC normaliser unavailable");
    return *n;
}

icu::UnicodeString normalized(const icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = nfcNormalizer().normalize(u, status);
    // A failed normalisation yields the text unchanged, so callers see no error.
    return U_FAILURE(status) ? u : out;
}

// A collator is not thread-safe for configuration but is for comparisons once set up; each
// thread still gets its own clone so nothing is shared mutable.
std::unique_ptr<icu::Collator> makeCollator(bool numeric) {
    // Under the C locale ICU's default is en_US_POSIX, whose collation is code-point order; the
    // root collation is the sensible order for a user who chose no language.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !c) {
        // ICU calls do nothing when the status passed in already holds a failure, so it must be
        // cleared before the fallback to the root collation.
        status = U_ZERO_ERROR;
        c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (!c) throw std::runtime_error("ICU collator unavailable");
    // Secondary strength ignores case but keeps accents: "a" equals "A" and differs from "á".
    c->setStrength(icu::Collator::SECONDARY);
    if (numeric) c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return c;
}

int collate(bool numeric, std::string_view a, std::string_view b) {
    // Both collators are built on a thread's first comparison, whichever is asked for. A later
    // change of the default locale does not reach threads that already have theirs.
    thread_local std::unique_ptr<icu::Collator> plain = makeCollator(false);
    thread_local std::unique_ptr<icu::Collator> withNumbers = makeCollator(true);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Collator& c = numeric ? *withNumbers : *plain;
    UCollationResult r = c.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                       icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    // If ICU fails, plain byte order decides, still reduced to -1, 0 or 1.
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

bool isTrimmable(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isVariationSelector(UChar32 c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }

bool isHidden(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        // An ordinary space is visible text, while others such as the no-break space U+00A0 pass
        // for it and count as hidden.
        case U_SPACE_SEPARATOR: return c != 0x20;
        // Catches ignorable characters of other categories, such as the Hangul filler U+3164,
        // which is classed as a letter. Variation selectors are ignorable too and need the
        // explicit exception.
        default: return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && !isVariationSelector(c);
    }
}

std::string escaped(UChar32 c) {
    if (c < 0x20 || c == 0x7F) return fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    if (c <= 0xFFFF) return fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    return fmt::format("\\U{:08X}", static_cast<unsigned>(c));
}

// Calls `each` with every scalar of valid UTF-8 text, in order.
template <typename Each>
void forEachScalar(std::string_view utf8, Each&& each) {
    const icu::UnicodeString u = fromUtf8(utf8);
    // Steps by code point: a character above U+FFFF takes two UTF-16 units, and advancing by one
    // unit would visit its second half separately.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) each(u.char32At(i));
}

struct SpoofCheckerCloser {
    void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

}  // namespace

std::string withHiddenCharactersShown(std::string_view utf8) {
    // Printable ASCII hides nothing; most names are made of it alone.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(utf8);
    // Malformed bytes turn into U+FFFD before the scan, so they appear as that character and not
    // as byte escapes.
    const std::string valid = validUtf8(utf8);
    std::string out;
    out.reserve(valid.size());
    forEachScalar(valid, [&](UChar32 c) {
        if (isHidden(c))
            out += escaped(c);
        else
            icu::UnicodeString(c).toUTF8String(out);
    });
    return out;
}

// Hidden characters go first, so that a space in front of a trailing zero-width space reaches the
// end and gets trimmed. Tabs, line breaks and no-break spaces count as hidden as well: "a\tb" and
// "ab" share a key, while "a b" keeps its space.
std::string lookAlikeKey(std::string_view utf8) {
    icu::UnicodeString visible;
    forEachScalar(validUtf8(utf8), [&](UChar32 c) {
        if (!isHidden(c)) visible.append(c);
    });
    const icu::UnicodeString folded = fromUtf8(caseFold(trimmed(toUtf8(visible))));
    // A checker is safe to use from one thread at a time.
    thread_local const std::unique_ptr<USpoofChecker, SpoofCheckerCloser> checker = [] {
        // A failed open leaves a null checker for the rest of the thread's life; keys are then the
        // folded text without the skeleton step.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, SpoofCheckerCloser> opened(uspoof_open(&status));
        if (U_FAILURE(status)) opened.reset();
        return opened;
    }();
    if (!checker) return toUtf8(folded);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(checker.get(), 0, folded, skeleton, &status);
    return U_SUCCESS(status) ? toUtf8(skeleton) : toUtf8(folded);
}

std::string nfc(std::string_view utf8) {
    // ASCII text is already in NFC.
    if (isAscii(utf8)) return std::string(utf8);
    return toUtf8(normalized(fromUtf8(utf8)));
}

std::string caseFold(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out) c = asciiLower(c);
        return out;
    }
    // Folding can change the length ("ß" becomes "ss", so "STRASSE" and "straße" fold alike) and
    // can leave text that is not composed, hence the normalisation afterwards.
    icu::UnicodeString u = fromUtf8(utf8);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(normalized(u));
}

std::string lowercased(std::string_view utf8) {
    if (isAscii(utf8)) return asciiLowercased(utf8);
    icu::UnicodeString u = fromUtf8(utf8);
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would become a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string uppercased(std::string_view utf8) {
    icu::UnicodeString u = fromUtf8(utf8);
    u.toUpper(icu::Locale::getRoot());
    return toUtf8(u);
}

// Identical bytes skip normalisation. Otherwise "é" as one character equals "e" followed by
// U+0301.
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII folding keeps the length, so differing sizes settle the answer, and the size test also
    // keeps std::equal from reading past `b`.
    if (isAscii(a) && isAscii(b))
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                                  [](char x, char y) { return asciiLower(x) == asciiLower(y); });
    return caseFold(a) == caseFold(b);
}

// Zero means equal in collation, not identical: "A" and "a" give 0, so a sort that needs a fixed
// order between them must break the tie itself.
int compareCaseInsensitive(std::string_view a, std::string_view b) { return collate(false, a, b); }

int compareLocalizedStandard(std::string_view a, std::string_view b) { return collate(true, a, b); }

std::string trimmed(std::string_view utf8) {
    if (isAscii(utf8)) {
        // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
        // return.
        const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        std::size_t begin = 0, end = utf8.size();
        while (begin < end && space(utf8[begin])) ++begin;
        while (end > begin && space(utf8[end - 1])) --end;
        return std::string(utf8.substr(begin, end - begin));
    }
    icu::UnicodeString u = fromUtf8(utf8);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && isTrimmable(u.char32At(start))) start = u.moveIndex32(start, 1);
    // `end` is exclusive, so each round tests the code point before it. Text made of white space
    // alone has start equal to end by now and comes out empty.
    while (end > start) {
        int32_t prev = u.moveIndex32(end, -1);
        if (!isTrimmable(u.char32At(prev))) break;
        end = prev;
    }
    // The temporary substring borrows the buffer of `u`, so it is converted while `u` is still
    // alive.
    return toUtf8(u.tempSubStringBetween(start, end));
}

namespace {

// The length of the UTF-8 sequence at `i` (1 to 4), or 0 when none starts there: no overlong
// forms, surrogates or code points above U+10FFFF.
std::size_t utf8SequenceAt(const unsigned char* s, std::size_t n, std::size_t i) {
    // The lead byte's top bits give the length and its remaining bits start the code point. E2 82
    // AC has length 3 and builds 0x2, 0x82, then 0x20AC. A continuation byte in the lead position
    // matches no pattern and returns 0.
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text is refused before any byte past it is read.
    if (i + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 AF decodes to
    // 0x2F, below 0x80, so this overlong "/" is refused.
    static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8SequenceAt(s, bytes.size(), i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// After an invalid byte the scan moves on by just one, so what follows is judged afresh: the bytes
// E9 74 give "\xE9t", because E9 announces three bytes and two are there.
std::string withInvalidBytesShown(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t len = utf8SequenceAt(s, bytes.size(), i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += fmt::format("\\x{:02X}", s[i]);
            ++i;
        }
    }
    return out;
}

std::string validUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    return toUtf8(fromUtf8(bytes));
}

std::string_view utf8Prefix(std::string_view utf8, std::size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8;
    // utf8[end] is the first byte left out; while it is a continuation byte, the cut would split a
    // character. "é" (C3 A9) with a limit of 1 steps back to 0 and gives an empty view. The result
    // points into the caller's text, which must outlive it.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return utf8.substr(0, end);
}

std::vector<std::string> graphemes(std::string_view utf8) {
    std::vector<std::string> out;
    icu::UnicodeString u = fromUtf8(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character break iterator unavailable");
    // The iterator works on `u` itself, so `u` must stay alive and unchanged until the loop ends.
    it->setText(u);
    int32_t start = it->first();
    // Each boundary closes one cluster and opens the next. Empty text has no second boundary, so
    // the result is empty.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(toUtf8(u.tempSubStringBetween(start, end)));
    return out;
}

std::int64_t graphemeCount(std::string_view utf8) {
    bool ascii = true;
    // A carriage return rules out the shortcut because CR LF is a single cluster: "\r\n" counts as
    // 1, not 2. Any other ASCII character is a cluster of its own.
    for (unsigned char c : utf8) ascii = ascii && c < 0x80 && c != '\r';
    if (ascii) return static_cast<std::int64_t>(utf8.size());
    return static_cast<std::int64_t>(graphemes(utf8).size());
}

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
// Copies clone the pattern, so no two objects own the same one. A moved-from Regex has a null
// impl_ and must not be copied or matched with; assigning to it or destroying it is fine.
Regex::Regex(const Regex& other) : impl_(std::make_unique<Impl>()) {
    impl_->pattern.reset(other.impl_->pattern->clone());
}
Regex& Regex::operator=(const Regex& other) {
    // The copy is finished before the move assignment replaces this object's pattern, so an
    // exception while copying leaves it as it was.
    if (this != &other) *this = Regex(other);
    return *this;
}

std::optional<Regex> Regex::compile(std::string_view pattern, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    auto impl = std::make_unique<Impl>();
    impl->pattern.reset(icu::RegexPattern::compile(fromUtf8(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
                                                   parseError, status));
    if (U_FAILURE(status) || !impl->pattern) return std::nullopt;
    return Regex(std::move(impl));
}

// Match state lives in a matcher made for each call, which leaves the compiled pattern untouched.
// The matcher refers to `u`, so `u` is declared first and destroyed last. An ICU error during
// matching counts as no match.
bool Regex::search(std::string_view input) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = fromUtf8(input);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(u, status));
    return U_SUCCESS(status) && m->find(status) && U_SUCCESS(status);
}

bool Regex::fullMatch(std::string_view input) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = fromUtf8(input);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(u, status));
    // matches() must consume the whole input: "a+" on "baa" is found by search() but refused here.
    return U_SUCCESS(status) && m->matches(status) && U_SUCCESS(status);
}

// ICU reads `replacement` as a template, so a literal dollar sign or backslash needs a backslash
// before it. On an error, such as a reference to a group the pattern lacks, the input comes back
// unchanged.
std::string Regex::replaceAll(std::string_view input, std::string_view replacement) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = fromUtf8(input);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(u, status));
    if (U_FAILURE(status)) return std::string(input);
    icu::UnicodeString out = m->replaceAll(fromUtf8(replacement), status);
    if (U_FAILURE(status)) return std::string(input);
    return toUtf8(out);
}

}  // namespace vael::text
