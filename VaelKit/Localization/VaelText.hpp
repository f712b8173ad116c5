#pragma once
// Every user-visible text is an English and Turkish pair chosen here. English and Turkish come
// from the pair itself; the other languages come from language packs (JSON, optionally LZFSE)
// found in an ordered list of folders, with exact texts first and numbered-placeholder templates
// second. Choosing a text never fails: the English text is the last resort.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

// `language` nullopt means currentLanguage(). Uses VaelLocalizationStore::shared().
std::string vaelText(std::string_view en, std::string_view tr, std::optional<std::string_view> key = std::nullopt,
                     std::optional<VaelLanguage> language = std::nullopt);
// The text without a key, in `language`.
inline std::string vaelText(std::string_view en, std::string_view tr, VaelLanguage language) {
    return vaelText(en, tr, std::nullopt, language);
}

// A noun as a count goes with it: English "file" and "files", Turkish "dosya", which stays
// singular after a number.
struct VaelCountedNoun {
    std::string_view en;
    std::string_view enPlural;
    std::string_view tr;
};
// The count and its noun in `language`: "1 file", "0 files", "3 files"; "3 dosya". The other
// languages take the English form, which their packs translate with the text around it.
std::string vaelCount(std::int64_t count, const VaelCountedNoun& noun, VaelLanguage language);

// How much of the interface a language shows in its own words.
enum class VaelTextCoverage {
    // English and Turkish: every text is written into the code in both.
    complete,
    // The texts its language packs give; any text they lack is shown in English.
    languagePack,
    // No pack gives it a text: the interface is shown in English.
    englishOnly,
};

// The language's coverage as the shared store finds its packs now.
VaelTextCoverage vaelTextCoverage(VaelLanguage language);
// What a language chooser says of `language`, in `uiLanguage`: that it has no texts and shows
// English, or that its texts come from a pack; nothing for a complete language.
std::optional<std::string> vaelTextCoverageNote(VaelLanguage language, VaelTextCoverage coverage,
                                                VaelLanguage uiLanguage);
// "Complete: English, Türkçe." in `uiLanguage`, naming the complete languages by native name.
std::string vaelCompleteLanguagesLine(VaelLanguage uiLanguage);

// The pack form of a language pack file. Every key is optional when read; a present key of the
// wrong type fails the document.
struct VaelLocalizationPack {
    std::string code;
    std::string nativeName;
    std::string englishName;
    bool isRTL = false;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> templates;

    bool operator==(const VaelLocalizationPack&) const = default;

    // Throws JsonDecodeError on malformed JSON or a wrong type.
    static VaelLocalizationPack decode(std::string_view jsonText);
    // All six keys, sorted.
    std::string encode() const;
};

// A pack file could not be read, decompressed or decoded.
class VaelLocalizationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A translatable pattern: the English source cut at "{0}", "{1}", ... and its target.
class CompiledTemplate {
public:
    static std::optional<CompiledTemplate> compile(std::string_view source, std::string_view target);
    std::optional<std::string> apply(std::string_view english) const;

    const std::vector<std::string>& sourceLiterals() const { return sourceLiterals_; }
    std::int64_t placeholderCount() const { return placeholderCount_; }
    std::int64_t literalWeight() const { return literalWeight_; }
    const std::string& targetTemplate() const { return targetTemplate_; }

private:
    std::vector<std::string> sourceLiterals_;  // NFC, placeholderCount_ + 1 entries
    std::int64_t placeholderCount_ = 0;
    std::string targetTemplate_;
    std::int64_t literalWeight_ = 0;            // in grapheme clusters
};

// One language's merged packs: exact texts plus templates indexed by their outer literals.
class LoadedLanguageCatalog {
public:
    LoadedLanguageCatalog() = default;  // the empty catalogue
    LoadedLanguageCatalog(const std::map<std::string, std::string>& strings,
                          const std::map<std::string, std::string>& templates);

    std::optional<std::string> lookup(std::optional<std::string_view> key, std::string_view en) const;
    bool empty() const { return strings_.empty() && byPrefix_.empty() && bySuffix_.empty(); }

private:
    std::optional<std::string> applyList(const std::map<std::string, std::vector<CompiledTemplate>>& index,
                                         const std::string& indexKey, const std::string& english) const;

    std::map<std::string, std::string> strings_;  // keys NFC
    std::map<std::string, std::vector<CompiledTemplate>> byPrefix_;
    std::map<std::string, std::vector<CompiledTemplate>> bySuffix_;
};

class VaelLocalizationStore {
public:
    explicit VaelLocalizationStore(std::vector<std::filesystem::path> searchDirectories = {});

    static VaelLocalizationStore& shared();

    std::string resolve(std::optional<std::string_view> key, std::string_view en, std::string_view tr,
                        VaelLanguage language);
    std::string string(std::string_view key, std::string_view en, std::string_view tr, VaelLanguage language);

    // Loads the catalogue of any language but English and Turkish now.
    void preloadIfNeeded(VaelLanguage language);
    // Complete for English and Turkish; otherwise whether its packs (or its fallback parent's)
    // give any text. Loads the catalogues it needs.
    VaelTextCoverage coverage(VaelLanguage language);
    // Puts the folder at the front unless already registered; empties the catalogue cache.
    void registerSearchDirectory(const std::filesystem::path& folder);
    // Installs a custom override pack (flat map, or a pack's "strings"); throws
    // VaelLocalizationError or std::system_error, keeping the earlier overrides.
    void loadJSONPack(const std::filesystem::path& file);
    void clearCustomPack();
    void reloadCatalogs();

    // Application Support + "Zantheron/Localizations", and that + "Custom".
    static std::filesystem::path sharedSuiteLocalizationsDirectory();
    static std::filesystem::path customLanguagePacksDirectory();

    // The five-step folder list, highest precedence first.
    std::vector<std::filesystem::path> candidateDirectories() const;

private:
    std::shared_ptr<const LoadedLanguageCatalog> catalog(VaelLanguage language);
    std::shared_ptr<const LoadedLanguageCatalog> loadCatalogFromDisk(std::string_view code) const;

    mutable std::mutex lock_;
    std::map<std::string, std::string> customOverrides_;
    std::map<std::string, std::shared_ptr<const LoadedLanguageCatalog>> loadedCatalogs_;
    std::vector<std::filesystem::path> extraSearchDirectories_;
};

// Decompresses one LZFSE buffer stream (a ".json.lzfse" pack); throws VaelLocalizationError on
// a damaged stream.
std::string decompressLanguagePack(const std::vector<std::uint8_t>& compressed);

}  // namespace vael
