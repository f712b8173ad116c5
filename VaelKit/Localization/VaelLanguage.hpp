#pragma once
// The interface languages of every suite program, the user's stored choice between one of them
// and following the system, and the mapping of system language tags onto the catalogue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

// Declaration order is the catalogue order (`allLanguages()`); the case name is the code, except
// ptBR "pt-BR", ptPT "pt-PT", zhHans "zh-Hans" and zhHant "zh-Hant".
enum class VaelLanguage {
    ar, az, bg, ca, cs, da, de, el, en, es, fa, fi, fr, he, hi, hr, hu, id, it, ja, ko, ms, nb,
    nl, pl, ptBR, ptPT, ro, ru, sk, sv, th, tr, uk, vi, zhHans, zhHant
};

// User-defaults key of the stored preference and the word that means "follow the system".
inline constexpr std::string_view kLanguageDefaultsKey = "com.zantheron.preferredLanguage";
inline constexpr std::string_view kSystemPreferenceCode = "system";
// In-process notification posted after a language change; its object is the VaelLanguage now in effect.
inline constexpr std::string_view vaelLanguageDidChange = "com.zantheron.languageDidChange";

// Catalogue data.
std::string_view code(VaelLanguage language);             // also the raw value and the id
std::string_view nativeName(VaelLanguage language);
std::string_view englishName(VaelLanguage language);
std::string displayName(VaelLanguage language);           // "Deutsch (German)", "English"
std::string shortCode(VaelLanguage language);             // "DE", "PT", "PT-PT", "ZH", "ZH-TW"
bool isRTL(VaelLanguage language);
std::string localeIdentifier(VaelLanguage language);      // the ICU locale id, region and script kept
std::optional<VaelLanguage> fallbackParent(VaelLanguage language);

const std::vector<VaelLanguage>& allLanguages();
// Sorted by English name, case-insensitively under the platform's collation; stable.
const std::vector<VaelLanguage>& sortedLanguages();

// The case whose code equals `code` exactly (case-sensitive).
std::optional<VaelLanguage> languageFromCode(std::string_view code);
// Maps a system or user language tag ("en_US", "zh-HK", "iw") onto the catalogue.
std::optional<VaelLanguage> matchLanguageTag(std::string_view tag);
// The first tag of `tags` that maps; English when none does.
VaelLanguage resolveLanguage(std::span<const std::string> tags);

// The system's preferred languages, most preferred first: $LANGUAGE (colon-separated), then the
// first set of $LC_ALL, $LC_MESSAGES, $LANG; "C" and "POSIX" are skipped, encodings dropped.
std::vector<std::string> systemPreferredLanguages();
VaelLanguage systemResolvedLanguage();

// The stored preference trimmed, or "system" when missing or blank.
std::string storedLanguagePreferenceCode();
bool isFollowingSystemLanguage();
// The interface language now; read afresh from the stored preference on every call.
VaelLanguage currentLanguage();

// Stores the language (unless suppressed by applyFollowSystemLanguage), preloads its text
// catalogue and posts vaelLanguageDidChange on the calling thread.
void setCurrentLanguage(VaelLanguage language);
// Stores "system", preloads the resolved language and posts vaelLanguageDidChange.
void setFollowSystemLanguage();
// setFollowSystemLanguage(), then runs `body` while setCurrentLanguage stores nothing.
void applyFollowSystemLanguage(const std::function<void()>& body);

// Reads a serialised language leniently: nullopt stands for a value that is not a string. Blank
// or "system" gives the system language; else the exact code, then the tag match, then the system.
VaelLanguage decodeLanguage(std::optional<std::string_view> serialized);

// The user's choice: one language, or following the system.
class VaelLanguageSelection {
public:
    static VaelLanguageSelection system() { return VaelLanguageSelection(); }
    static VaelLanguageSelection explicitLanguage(VaelLanguage language) { return VaelLanguageSelection(language); }
    // `system` when following the system, else the explicit current language.
    static VaelLanguageSelection current();

    bool isSystem() const { return !language_.has_value(); }
    std::optional<VaelLanguage> language() const { return language_; }
    VaelLanguage resolvedLanguage() const;

    bool operator==(const VaelLanguageSelection&) const = default;

private:
    VaelLanguageSelection() = default;
    explicit VaelLanguageSelection(VaelLanguage language) : language_(language) {}
    std::optional<VaelLanguage> language_;
};

namespace detail {
// Depth of nested applyFollowSystemLanguage bodies; exposed for tests of its floor at 0.
std::int64_t languageSuppressDepth();
void raiseLanguageSuppressDepth();
void lowerLanguageSuppressDepth();
}  // namespace detail

}  // namespace vael

template <>
struct std::hash<vael::VaelLanguage> {
    std::size_t operator()(vael::VaelLanguage language) const noexcept {
        return std::hash<std::string_view>{}(vael::code(language));
    }
};

template <>
struct std::hash<vael::VaelLanguageSelection> {
    std::size_t operator()(const vael::VaelLanguageSelection& s) const noexcept {
        if (s.isSystem()) return 0x5157;
        return 0x9e3779b9u ^ std::hash<vael::VaelLanguage>{}(*s.language());
    }
};
