/*
 * Holds the language catalogue and decides which language the interface uses. A stored preference
 * wins if it names a known language; otherwise the environment's locale variables are matched in
 * order, and English is the last resort. Changing the language stores the choice, preloads its
 * texts and then notifies observers. A process-wide depth counter can suspend the storing, so that
 * a switch made while following the system does not overwrite that preference. The current
 * language is not cached: each query reads the preference again, and the environment when needed.
 */
#include "VaelKit/Localization/VaelLanguage.hpp"

#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/NotificationCenter.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

namespace vael {
namespace {

// One catalogue row. Its views point at string literals, so codes and names can be returned
// without copies.
struct LanguageInfo {
    VaelLanguage language;
    std::string_view code;
    std::string_view nativeName;
    std::string_view englishName;
};

// Same order as the enumeration.
constexpr std::array<LanguageInfo, 37> kCatalogue{{
    {VaelLanguage::ar, "ar", "العربية", "Arabic"},
    {VaelLanguage::az, "az", "Azərbaycanca", "Azerbaijani"},
    {VaelLanguage::bg, "bg", "Български", "Bulgarian"},
    {VaelLanguage::ca, "ca", "Català", "Catalan"},
    {VaelLanguage::cs, "cs", "Čeština", "Czech"},
    {VaelLanguage::da, "da", "Dansk", "Danish"},
    {VaelLanguage::de, "de", "Deutsch", "German"},
    {VaelLanguage::el, "el", "Ελληνικά", "Greek"},
    {VaelLanguage::en, "en", "English", "English"},
    {VaelLanguage::es, "es", "Español", "Spanish"},
    {VaelLanguage::fa, "fa", "فارسی", "Persian"},
    {VaelLanguage::fi, "fi", "Suomi", "Finnish"},
    {VaelLanguage::fr, "fr", "Français", "French"},
    {VaelLanguage::he, "he", "עברית", "Hebrew"},
    {VaelLanguage::hi, "hi", "हिन्दी", "Hindi"},
    {VaelLanguage::hr, "hr", "Hrvatski", "Croatian"},
    {VaelLanguage::hu, "hu", "Magyar", "Hungarian"},
    {VaelLanguage::id, "id", "Bahasa Indonesia", "Indonesian"},
    {VaelLanguage::it, "it", "Italiano", "Italian"},
    {VaelLanguage::ja, "ja", "日本語", "Japanese"},
    {VaelLanguage::ko, "ko", "한국어", "Korean"},
    {VaelLanguage::ms, "ms", "Bahasa Melayu", "Malay"},
    {VaelLanguage::nb, "nb", "Norsk Bokmål", "Norwegian Bokmål"},
    {VaelLanguage::nl, "nl", "Nederlands", "Dutch"},
    {VaelLanguage::pl, "pl", "Polski", "Polish"},
    {VaelLanguage::ptBR, "pt-BR", "Português (Brasil)", "Portuguese (Brazil)"},
    {VaelLanguage::ptPT, "pt-PT", "Português (Portugal)", "Portuguese (Portugal)"},
    {VaelLanguage::ro, "ro", "Română", "Romanian"},
    {VaelLanguage::ru, "ru", "Русский", "Russian"},
    {VaelLanguage::sk, "sk", "Slovenčina", "Slovak"},
    {VaelLanguage::sv, "sv", "Svenska", "Swedish"},
    {VaelLanguage::th, "th", "ไทย", "Thai"},
    {VaelLanguage::tr, "tr", "Türkçe", "Turkish"},
    {VaelLanguage::uk, "uk", "Українська", "Ukrainian"},
    {VaelLanguage::vi, "vi", "Tiếng Việt", "Vietnamese"},
    {VaelLanguage::zhHans, "zh-Hans", "简体中文", "Chinese (Simplified)"},
    {VaelLanguage::zhHant, "zh-Hant", "繁體中文", "Chinese (Traditional)"},
}};

// Indexes by the enumerator's number without a range check, so the catalogue must keep the
// enumeration's order and hold a row for each language.
const LanguageInfo& info(VaelLanguage language) { return kCatalogue[static_cast<std::size_t>(language)]; }

// Taking a prefix longer than `s` just yields all of `s`, so a short string compares unequal
// instead of throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The counter behind the suspended storing. It belongs to the process and not to a thread, so
// while it is above zero a language set from any thread goes unstored.
struct PersistenceGuard {
    std::mutex lock;
    std::int64_t suppressDepth = 0;
};

// Allocated once and never deleted, so the mutex can still be locked by code that runs during
// static destruction.
PersistenceGuard& guard() {
    static PersistenceGuard* g = new PersistenceGuard();
    return *g;
}

// Choosing a language never fails: an unwritable preference file only loses the choice for the
// next start, the screens still switch.
void storePreference(std::string_view value) {
    try {
        platform::UserDefaults::standard().setString(kLanguageDefaultsKey, value);
    } catch (const std::exception&) {
    }
}

// The texts are preloaded before the notification goes out, so observers that redraw at once are
// not ahead of the loading.
void announce(VaelLanguage language) {
    VaelLocalizationStore::shared().preloadIfNeeded(language);
    NotificationCenter::defaultCenter().post(vaelLanguageDidChange, language);
}

}  // namespace

std::string_view code(VaelLanguage language) { return info(language).code; }
std::string_view nativeName(VaelLanguage language) { return info(language).nativeName; }
std::string_view englishName(VaelLanguage language) { return info(language).englishName; }

// German gives "Deutsch (German)"; English, whose two names agree, gives just "English".
std::string displayName(VaelLanguage language) {
    const auto& i = info(language);
    if (text::equalsIgnoringCase(i.nativeName, i.englishName)) return std::string(i.nativeName);
    return std::string(i.nativeName) + " (" + std::string(i.englishName) + ")";
}

// Brazilian Portuguese and Simplified Chinese take the bare "PT" and "ZH", so their siblings need
// a longer form to stay distinct. The rest are upper-cased codes, "de" becoming "DE".
std::string shortCode(VaelLanguage language) {
    switch (language) {
        case VaelLanguage::ptBR: return "PT";
        case VaelLanguage::ptPT: return "PT-PT";
        case VaelLanguage::zhHans: return "ZH";
        case VaelLanguage::zhHant: return "ZH-TW";
        default: return text::uppercased(code(language));
    }
}

bool isRTL(VaelLanguage language) {
    return language == VaelLanguage::ar || language == VaelLanguage::fa || language == VaelLanguage::he;
}

std::string localeIdentifier(VaelLanguage language) { return std::string(code(language)); }

// Neither parent has a parent itself, so a caller that follows the chain stops after one step.
std::optional<VaelLanguage> fallbackParent(VaelLanguage language) {
    if (language == VaelLanguage::ptPT) return VaelLanguage::ptBR;
    if (language == VaelLanguage::zhHant) return VaelLanguage::zhHans;
    return std::nullopt;
}

const std::vector<VaelLanguage>& allLanguages() {
    static const std::vector<VaelLanguage> all = [] {
        std::vector<VaelLanguage> v;
        for (const auto& i : kCatalogue) v.push_back(i.language);
        return v;
    }();
    return all;
}

// Ordered by English name, so Deutsch sorts under G. The list is built once and handed out by
// reference.
const std::vector<VaelLanguage>& sortedLanguages() {
    static const std::vector<VaelLanguage> sorted = [] {
        std::vector<VaelLanguage> v = allLanguages();
        std::stable_sort(v.begin(), v.end(), [](VaelLanguage a, VaelLanguage b) {
            return text::compareCaseInsensitive(englishName(a), englishName(b)) < 0;
        });
        return v;
    }();
    return sorted;
}

// Exact and case-sensitive: "pt-br" finds nothing here, though matchLanguageTag() accepts it.
std::optional<VaelLanguage> languageFromCode(std::string_view value) {
    for (const auto& i : kCatalogue)
        if (i.code == value) return i.language;
    return std::nullopt;
}

// Goes from strict to loose: the whole tag against the catalogue, then the families with regional
// or script variants, then the primary subtag alone. "de_AT" becomes "de-AT", matches no whole
// code, and ends at German through "de".
std::optional<VaelLanguage> matchLanguageTag(std::string_view tag) {
    std::string t = text::trimmed(tag);
    std::replace(t.begin(), t.end(), '_', '-');
    if (t.empty()) return std::nullopt;

    for (const auto& i : kCatalogue)
        if (text::equalsIgnoringCase(t, i.code)) return i.language;

    const std::string lower = text::lowercased(t);
    // Has to come before the primary subtag step, since no catalogue code is plain "zh".
    // Traditional is chosen by script or by region, so "zh-HK" gives zh-Hant, while "zh" and
    // "zh-SG" give zh-Hans.
    if (lower == "zh" || startsWith(lower, "zh-")) {
        for (std::string_view marker : {"hant", "-tw", "-hk", "-mo"})
            if (lower.find(marker) != std::string::npos) return VaelLanguage::zhHant;
        return VaelLanguage::zhHans;
    }
    // Any Portuguese tag outside "pt-PT" takes the Brazilian form, so "pt-AO" does too.
    if (lower == "pt" || startsWith(lower, "pt-"))
        return startsWith(lower, "pt-pt") ? VaelLanguage::ptPT : VaelLanguage::ptBR;
    // Nynorsk and the general Norwegian code share the Bokmål entry. The hyphen in the prefix test
    // keeps longer codes that merely begin with these letters from matching.
    for (std::string_view norwegian : {"no", "nb", "nn"})
        if (lower == norwegian || startsWith(lower, std::string(norwegian) + "-")) return VaelLanguage::nb;

    // Finds the first non-empty piece, so a leading hyphen does no harm: "-fr-CA" gives "fr". A
    // tag of hyphens alone keeps its full text and matches nothing.
    std::string primary = lower;
    std::size_t start = 0;
    while (start < lower.size()) {
        const std::size_t end = std::min(lower.find('-', start), lower.size());
        if (end > start) {
            primary = lower.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    // "iw" and "in" are the older ISO 639 codes for Hebrew and Indonesian, which some systems
    // still report.
    if (primary == "iw") return VaelLanguage::he;
    if (primary == "in") return VaelLanguage::id;
    for (const auto& i : kCatalogue)
        if (text::asciiLowercased(i.code) == primary) return i.language;
    return std::nullopt;
}

// The order of the tags is the order of preference: "xx" then "fr" gives French, and an empty list
// gives English.
VaelLanguage resolveLanguage(std::span<const std::string> tags) {
    for (const auto& tag : tags)
        if (auto language = matchLanguageTag(tag)) return *language;
    return VaelLanguage::en;
}

std::vector<std::string> systemPreferredLanguages() {
    // POSIX locale names carry an encoding and a modifier ("de_DE.UTF-8@euro") that are no part
    // of a language tag.
    auto clean = [](std::string value) -> std::optional<std::string> {
        value = value.substr(0, value.find_first_of(".@"));
        // These locales name no language. "C.UTF-8" is caught as well, because its encoding has
        // already been cut off.
        if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
        return value;
    };
    std::vector<std::string> out;
    // LANGUAGE is a colon-separated priority list, so its entries go ahead of the single locale.
    // Empty entries, as in "tr::en", are dropped by the cleaning step.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (auto tag = clean(std::string(rest.substr(0, colon)))) out.push_back(*tag);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // Only the first variable that is set and not empty counts, as in POSIX. With LC_ALL=C and
    // LANG=de_DE nothing is added, because the loop stops at LC_ALL even though its value is
    // discarded.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        if (auto tag = clean(value)) out.push_back(*tag);
        break;
    }
    return out;
}

VaelLanguage systemResolvedLanguage() {
    const auto tags = systemPreferredLanguages();
    return resolveLanguage(tags);
}

// A missing or blank preference reads as following the system, so callers need no separate case
// for it.
std::string storedLanguagePreferenceCode() {
    auto stored = platform::UserDefaults::standard().string(kLanguageDefaultsKey);
    std::string value = stored ? text::trimmed(*stored) : std::string();
    return value.empty() ? std::string(kSystemPreferenceCode) : value;
}

bool isFollowingSystemLanguage() {
    return text::equalsIgnoringCase(storedLanguagePreferenceCode(), kSystemPreferenceCode);
}

// A stored value that matches no language falls through to the system's, although
// isFollowingSystemLanguage() still reports false for it.
VaelLanguage currentLanguage() {
    const std::string stored = storedLanguagePreferenceCode();
    if (!text::equalsIgnoringCase(stored, kSystemPreferenceCode))
        if (auto language = matchLanguageTag(stored)) return *language;
    return systemResolvedLanguage();
}

void setCurrentLanguage(VaelLanguage language) {
    std::int64_t depth;
    {
        // The lock covers only the copy of the depth. Observers run inside announce() and may set
        // the language again, which would deadlock if this mutex were still held.
        std::lock_guard lock(guard().lock);
        depth = guard().suppressDepth;
    }
    if (depth <= 0) storePreference(code(language));
    announce(language);
}

// Stores whatever the suppression depth is; only setCurrentLanguage() consults it.
void setFollowSystemLanguage() {
    storePreference(kSystemPreferenceCode);
    announce(systemResolvedLanguage());
}

// The system preference is stored first and the depth raised afterwards. Calls to
// setCurrentLanguage() within `body` then switch the screens but leave that preference in place.
// Since the depth is a count, nested calls work.
void applyFollowSystemLanguage(const std::function<void()>& body) {
    setFollowSystemLanguage();
    detail::raiseLanguageSuppressDepth();
    try {
        body();
    } catch (...) {
        // Without this an exception from `body` would leave the depth raised, and later choices
        // would no longer be stored.
        detail::lowerLanguageSuppressDepth();
        throw;
    }
    detail::lowerLanguageSuppressDepth();
}

// Does not reject a value: a missing, blank or unknown one becomes the system's language at the
// time of decoding. "pt_BR" fails the exact lookup and is caught by the tag matching.
VaelLanguage decodeLanguage(std::optional<std::string_view> serialized) {
    const std::string value = text::trimmed(serialized.value_or(std::string_view()));
    if (value.empty() || text::equalsIgnoringCase(value, kSystemPreferenceCode)) return systemResolvedLanguage();
    if (auto language = languageFromCode(value)) return *language;
    if (auto language = matchLanguageTag(value)) return *language;
    return systemResolvedLanguage();
}

VaelLanguageSelection VaelLanguageSelection::current() {
    return isFollowingSystemLanguage() ? system() : explicitLanguage(currentLanguage());
}

// With no explicit language the system's is worked out anew on each call, so the answer can change
// with the environment.
VaelLanguage VaelLanguageSelection::resolvedLanguage() const {
    return language_ ? *language_ : systemResolvedLanguage();
}

namespace detail {

std::int64_t languageSuppressDepth() {
    std::lock_guard lock(guard().lock);
    return guard().suppressDepth;
}

void raiseLanguageSuppressDepth() {
    std::lock_guard lock(guard().lock);
    // Stops at the maximum instead of overflowing, which is undefined for signed integers.
    if (guard().suppressDepth < INT64_MAX) ++guard().suppressDepth;
}

void lowerLanguageSuppressDepth() {
    std::lock_guard lock(guard().lock);
    // An unmatched call stops at zero; a negative depth would swallow the next raise and let
    // storing go on.
    if (guard().suppressDepth > 0) --guard().suppressDepth;
}

}  // namespace detail
}  // namespace vael
