/*
 * Turns an English and Turkish pair into the text to show. A request goes through resolve(), which
 * tries the custom overrides, then the pair itself for English and Turkish, then the catalogue of
 * the language and that of its fallback parent. Catalogues are merged from pack files on first use
 * and cached per language; the cache, the overrides and the registered folders share one mutex,
 * which is not held while files are read. Keys and English texts are brought to NFC before they
 * are compared, and templates are matched by whole grapheme clusters, so a match cannot split a
 * visible character.
 */
#include "VaelKit/Localization/VaelText.hpp"

#include "Platform/Compression/Lzfse.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <algorithm>

namespace vael {
namespace {

using Graphemes = std::vector<std::string>;

std::string join(Graphemes::const_iterator begin, Graphemes::const_iterator end) {
    std::string out;
    for (auto it = begin; it != end; ++it) out += *it;
    return out;
}

// The bounds check comes first because std::equal would read past the end of `text`. An empty
// `part` matches at every position up to and including the end, which lets a template begin or end
// with a placeholder.
bool equalAt(const Graphemes& text, std::size_t at, const Graphemes& part) {
    if (at + part.size() > text.size()) return false;
    return std::equal(part.begin(), part.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
}

// First occurrence of `part` in text[from, limit), whole clusters only.
std::optional<std::size_t> find(const Graphemes& text, const Graphemes& part, std::size_t from, std::size_t limit) {
    if (part.size() > limit) return std::nullopt;
    for (std::size_t i = from; i + part.size() <= limit; ++i)
        if (equalAt(text, i, part)) return i;
    return std::nullopt;
}

// The search resumes after the inserted text, so a replacement that itself contains `what` is not
// expanded again and the loop ends. `what` must not be empty.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// `key` serves only to name the failing part in the error. One value of another type fails the
// whole map, so no half-read map is returned.
std::map<std::string, std::string> stringMap(const Json& value, std::string_view key) {
    if (!value.is_object()) json::fail(key, "expected an object of strings");
    std::map<std::string, std::string> out;
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = json::as<std::string>(it.value(), key);
    return out;
}

// A document whose every value is a string.
std::optional<std::map<std::string, std::string>> decodeFlat(std::string_view text) {
    try {
        const Json doc = json::parse(text);
        if (!doc.is_object()) return std::nullopt;
        return stringMap(doc, "");
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::string readPackText(const std::filesystem::path& file) {
    auto bytes = platform::FileSystem::real().readFile(file);
    if (!bytes) throw platform::systemError(ENOENT, "read " + file.string());
    // Only the last extension counts, so "de.json.lzfse" is decompressed and "de.json" is taken as
    // it is. Lowercasing lets ".LZFSE" work too.
    const std::string extension = text::asciiLowercased(file.extension().string());
    if (extension == ".lzfse") return decompressLanguagePack(*bytes);
    return std::string(bytes->begin(), bytes->end());
}

// Three parent steps lead from VaelKit/Localization/VaelText.cpp to the folder that holds VaelKit,
// where Resources is looked for.
std::filesystem::path developmentLocalizations() {
    // The kit's source tree as recorded at build time; absent in an installed program.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Resources" / "Localizations";
}

}  // namespace

std::string decompressLanguagePack(const std::vector<std::uint8_t>& compressed) {
    // The stream does not record its decoded size: grow the buffer until the output fits.
    constexpr std::size_t kMaximum = std::size_t(256) << 20;
    // Starts at four times the input but at least 64 KiB: 10,000 compressed bytes would give
    // 40,000, so the buffer starts at 65,536.
    std::size_t capacity = std::max<std::size_t>(compressed.size() * 4, 64 * 1024);
    for (;;) {
        std::vector<std::uint8_t> out(capacity);
        const std::size_t n = platform::lzfseDecodeBuffer(compressed, out);
        if (n == 0) throw VaelLocalizationError("The language pack is not a valid LZFSE stream.");
        // A completely filled buffer may mean that the output was cut off, so only a result
        // shorter than the buffer is accepted. Exactly 65,536 bytes in a 65,536-byte buffer are
        // decoded again with 131,072.
        if (n < capacity) return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        if (capacity >= kMaximum) throw VaelLocalizationError("The language pack is too large.");
        capacity = std::min(capacity * 2, kMaximum);
    }
}

// ---- pack record

VaelLocalizationPack VaelLocalizationPack::decode(std::string_view text) {
    // Missing keys leave defaults, so a flat document usually decodes here too, as a pack without
    // texts. loadCatalogFromDisk relies on that and then tries the flat form.
    const Json doc = json::parse(text);
    json::object(doc, "language pack");
    VaelLocalizationPack pack;
    pack.code = json::value<std::string>(doc, "code", "");
    pack.nativeName = json::value<std::string>(doc, "nativeName", "");
    pack.englishName = json::value<std::string>(doc, "englishName", "");
    pack.isRTL = json::value<bool>(doc, "isRTL", false);
    if (const Json* s = json::find(doc, "strings")) pack.strings = stringMap(*s, "strings");
    if (const Json* t = json::find(doc, "templates")) pack.templates = stringMap(*t, "templates");
    return pack;
}

std::string VaelLocalizationPack::encode() const {
    Json doc = Json::object();
    doc["code"] = code;
    doc["nativeName"] = nativeName;
    doc["englishName"] = englishName;
    doc["isRTL"] = isRTL;
    doc["strings"] = strings;
    doc["templates"] = templates;
    return json::encodePretty(doc);
}

// ---- templates

std::optional<CompiledTemplate> CompiledTemplate::compile(std::string_view sourceText, std::string_view target) {
    // Cuts the NFC source at its placeholders. "Moved {0} of {1} files" gives the literals "Moved
    // ", " of " and " files", two placeholders and a weight of 6 + 4 + 6 = 16.
    const std::string source = text::nfc(sourceText);
    CompiledTemplate t;
    std::size_t position = 0;
    for (std::int64_t n = 0;; ++n) {
        const std::string placeholder = "{" + std::to_string(n) + "}";
        // Each placeholder is looked for after the one before it, so they must appear in rising
        // order from "{0}". The first number not found ends the cutting, and whatever follows
        // stays literal text.
        const std::size_t at = source.find(placeholder, position);
        if (at == std::string::npos) break;
        t.sourceLiterals_.push_back(source.substr(position, at - position));
        position = at + placeholder.size();
        t.placeholderCount_ = n + 1;
    }
    if (t.placeholderCount_ == 0) return std::nullopt;
    t.sourceLiterals_.push_back(source.substr(position));
    for (const auto& literal : t.sourceLiterals_) t.literalWeight_ += text::graphemeCount(literal);
    // With fewer than two literal clusters a pattern would match nearly any text: "{0}" weighs 0
    // and "{0}:" weighs 1, and both are refused.
    if (t.literalWeight_ < 2) return std::nullopt;
    t.targetTemplate_ = std::string(target);
    return t;
}

// Matches the literals against the text, captures what lies between them and puts the captures
// into the target. For the source "Moved {0} of {1} files", the text "Moved 3 of 10 files"
// captures "3" and "10". The target may use them in another order or repeat them.
std::optional<std::string> CompiledTemplate::apply(std::string_view englishText) const {
    const Graphemes text = text::graphemes(text::nfc(englishText));
    // A cheap refusal before any literal is split: a text shorter than all the literals together
    // cannot match.
    if (static_cast<std::int64_t>(text.size()) < literalWeight_) return std::nullopt;

    std::vector<Graphemes> literals;
    for (const auto& l : sourceLiterals_) literals.push_back(text::graphemes(l));
    const Graphemes& first = literals.front();
    const Graphemes& last = literals.back();
    // The outer literals are anchored to the two ends of the text; only the middle ones are
    // searched for.
    if (!equalAt(text, 0, first)) return std::nullopt;
    if (last.size() > text.size() || !equalAt(text, text.size() - last.size(), last)) return std::nullopt;
    const std::size_t lastStart = text.size() - last.size();
    // The first and last literals may not share clusters; otherwise the last capture would run
    // backwards.
    if (lastStart < first.size()) return std::nullopt;

    std::vector<std::string> captures;
    std::size_t scan = first.size();
    for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
        // Two placeholders side by side, as in "{0}{1}", leave an empty literal between them, and
        // nothing tells where one capture ends and the next begins.
        if (literals[i].empty()) return std::nullopt;
        // Takes the leftmost match, so each capture is as short as it can be. The limit keeps a
        // middle literal out of the closing one. In the example above the search starts at 6,
        // finds " of " at 7, captures "3" and goes on at 11.
        auto at = find(text, literals[i], scan, lastStart);
        if (!at) return std::nullopt;
        captures.push_back(join(text.begin() + static_cast<std::ptrdiff_t>(scan), text.begin() + static_cast<std::ptrdiff_t>(*at)));
        scan = *at + literals[i].size();
    }
    // The last placeholder takes everything up to the closing literal: clusters 11 and 12, "10",
    // in the example.
    captures.push_back(join(text.begin() + static_cast<std::ptrdiff_t>(scan), text.begin() + static_cast<std::ptrdiff_t>(lastStart)));
    // A placeholder must stand for at least one cluster, so "Moved  of 10 files" is not a match.
    for (const auto& c : captures)
        if (c.empty()) return std::nullopt;

    std::string result = targetTemplate_;
    for (std::size_t i = 0; i < captures.size(); ++i) replaceAll(result, "{" + std::to_string(i) + "}", captures[i]);
    return result;
}

// ---- catalogue

LoadedLanguageCatalog::LoadedLanguageCatalog(const std::map<std::string, std::string>& strings,
                                             const std::map<std::string, std::string>& templates) {
    // Lookups normalise their key the same way. Two keys that become equal under NFC share one
    // entry, and the later one in map order wins.
    for (const auto& [key, value] : strings) strings_[text::nfc(key)] = value;
    for (const auto& [source, target] : templates) {
        // A template without a target would turn a translatable text into a blank one, so it is
        // left out and the English text can show.
        if (target.empty()) continue;
        auto compiled = CompiledTemplate::compile(source, target);
        if (!compiled) continue;
        const Graphemes first = text::graphemes(compiled->sourceLiterals().front());
        const Graphemes last = text::graphemes(compiled->sourceLiterals().back());
        // Files each template under up to three clusters of its opening literal, or of its closing
        // one when the opening is shorter than two: "Moved {0}" goes under "Mov", "{0} files"
        // under "les". A template with fewer than two clusters at both ends is not indexed and
        // takes no part in lookups.
        if (first.size() >= 2)
            byPrefix_[join(first.begin(), first.begin() + std::min<std::ptrdiff_t>(3, std::ssize(first)))].push_back(*compiled);
        else if (last.size() >= 2)
            bySuffix_[join(last.end() - std::min<std::ptrdiff_t>(3, std::ssize(last)), last.end())].push_back(*compiled);
    }
    // The first match wins, so the more specific template must come first: "Moved {0} files"
    // weighs 12 and is tried before "Moved {0}", which weighs 6 and would capture "3 files" whole.
    // Equal weights keep the order of their sources.
    const auto heaviestFirst = [](const CompiledTemplate& a, const CompiledTemplate& b) {
        return a.literalWeight() > b.literalWeight();
    };
    for (auto& [_, list] : byPrefix_) std::stable_sort(list.begin(), list.end(), heaviestFirst);
    for (auto& [_, list] : bySuffix_) std::stable_sort(list.begin(), list.end(), heaviestFirst);
}

std::optional<std::string> LoadedLanguageCatalog::applyList(
    const std::map<std::string, std::vector<CompiledTemplate>>& index, const std::string& indexKey,
    const std::string& english) const {
    auto it = index.find(indexKey);
    if (it == index.end()) return std::nullopt;
    // A shared index key only makes a template a candidate; apply() still checks the whole text,
    // so the list is walked until one matches.
    for (const auto& t : it->second)
        if (auto result = t.apply(english)) return result;
    return std::nullopt;
}

// Tries the exact text under the key, then under the English text, then the templates. Templates
// are matched against the English text alone. A result of nullopt sends resolve() on to the
// fallback parent or to English.
std::optional<std::string> LoadedLanguageCatalog::lookup(std::optional<std::string_view> key, std::string_view enText) const {
    const std::string en = text::nfc(enText);
    for (const auto& candidate : {key ? std::optional(text::nfc(*key)) : std::nullopt, std::optional(en)}) {
        if (!candidate) continue;
        auto it = strings_.find(*candidate);
        // An empty translation counts as missing, so the search goes on.
        if (it != strings_.end() && !it->second.empty()) return it->second;
    }
    if (byPrefix_.empty() && bySuffix_.empty()) return std::nullopt;
    const Graphemes g = text::graphemes(en);
    // A match needs at least two literal clusters and a captured one, and the three-cluster slices
    // below need as many to cut from.
    if (g.size() < 3) return std::nullopt;
    const auto head = [&](std::ptrdiff_t n) { return join(g.begin(), g.begin() + n); };
    const auto tail = [&](std::ptrdiff_t n) { return join(g.end() - n, g.end()); };
    // Two-cluster keys exist for templates whose outer literal is exactly two long, so both
    // lengths are tried, the longer first. A prefix match wins over a suffix match whatever their
    // weights.
    if (auto r = applyList(byPrefix_, head(3), en)) return r;
    if (auto r = applyList(byPrefix_, head(2), en)) return r;
    if (auto r = applyList(bySuffix_, tail(3), en)) return r;
    return applyList(bySuffix_, tail(2), en);
}

// ---- store

VaelLocalizationStore::VaelLocalizationStore(std::vector<std::filesystem::path> searchDirectories)
    : extraSearchDirectories_(std::move(searchDirectories)) {}

// The store is never destroyed, so texts can still be asked for while other static objects are
// being torn down.
VaelLocalizationStore& VaelLocalizationStore::shared() {
    static VaelLocalizationStore* store = new VaelLocalizationStore();  // lives for the process
    return *store;
}

std::filesystem::path VaelLocalizationStore::sharedSuiteLocalizationsDirectory() {
    return platform::applicationSupport() / "Zantheron" / "Localizations";
}

std::filesystem::path VaelLocalizationStore::customLanguagePacksDirectory() {
    return sharedSuiteLocalizationsDirectory() / "Custom";
}

// The order sets which text wins: registered folders, Custom, the bundle's resources if it has
// any, the suite's shared folder, then the source tree. The lock covers only the copy of the
// member, so the caller must not hold it.
std::vector<std::filesystem::path> VaelLocalizationStore::candidateDirectories() const {
    std::vector<std::filesystem::path> folders;
    {
        std::lock_guard guard(lock_);
        folders = extraSearchDirectories_;
    }
    folders.push_back(customLanguagePacksDirectory());
    if (auto resources = VaelBundle::main().resourceFolder) folders.push_back(*resources / "Localizations");
    folders.push_back(sharedSuiteLocalizationsDirectory());
    folders.push_back(developmentLocalizations());
    return folders;
}

std::shared_ptr<const LoadedLanguageCatalog> VaelLocalizationStore::loadCatalogFromDisk(std::string_view code) const {
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> templates;
    const auto folders = candidateDirectories();
    // Walks from the lowest precedence to the highest, so later folders overwrite earlier ones
    // text by text. If the shared folder and Custom both translate "Open", Custom's text stays,
    // while texts found only in the shared folder are kept.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        // The compressed file is preferred within a folder. The plain one is read only when the
        // first is absent, unreadable or in neither form.
        for (const auto& name : {std::string(code) + ".json.lzfse", std::string(code) + ".json"}) {
            const auto file = *folder / name;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec)) continue;
            std::string text;
            try {
                text = readPackText(file);
            } catch (const std::exception&) {
                continue;
            }
            try {
                const auto pack = VaelLocalizationPack::decode(text);
                if (!pack.strings.empty() || !pack.templates.empty()) {
                    // Skipping empty values keeps a blank entry in a higher folder from erasing a
                    // translation found lower down.
                    for (const auto& [k, v] : pack.strings)
                        if (!v.empty()) strings[k] = v;
                    for (const auto& [k, v] : pack.templates)
                        if (!v.empty()) templates[k] = v;
                    // Leaves only the loop over the two names; the next folder is still read.
                    break;
                }
            } catch (const JsonDecodeError&) {
            }
            // Reached when the pack form held no texts or failed to decode. The failure may come
            // from a flat file with a text keyed "strings", whose value is not an object, so the
            // flat form gets its turn.
            if (auto flat = decodeFlat(text)) {
                for (const auto& [k, v] : *flat)
                    if (!v.empty()) strings[k] = v;
                break;
            }
        }
    }
    // A language without packs gets an empty catalogue, not a null pointer. Callers dereference
    // the result unchecked, and the cached empty entry spares further disk reads.
    if (strings.empty() && templates.empty()) return std::make_shared<const LoadedLanguageCatalog>();
    return std::make_shared<const LoadedLanguageCatalog>(strings, templates);
}

// The disk is read between two short locks so that other threads are not held up. Two threads may
// load the same language at once; the later one replaces the entry, and the shared pointer keeps
// the earlier catalogue alive for whoever holds it.
std::shared_ptr<const LoadedLanguageCatalog> VaelLocalizationStore::catalog(VaelLanguage language) {
    const std::string key(code(language));
    {
        std::lock_guard guard(lock_);
        if (auto it = loadedCatalogs_.find(key); it != loadedCatalogs_.end()) return it->second;
    }
    auto loaded = loadCatalogFromDisk(key);
    std::lock_guard guard(lock_);
    loadedCatalogs_[key] = loaded;
    return loaded;
}

// Must be called without the lock, since both this method and catalog() take it and the mutex is
// not recursive.
std::string VaelLocalizationStore::resolve(std::optional<std::string_view> key, std::string_view en,
                                           std::string_view tr, VaelLanguage language) {
    {
        std::lock_guard guard(lock_);
        // Overrides come before the language is looked at, so they replace English and Turkish
        // texts as well. The key is tried before the English text, and the empty check spares the
        // normalising when no pack is installed.
        if (!customOverrides_.empty()) {
            for (const auto& candidate : {key ? std::optional(text::nfc(*key)) : std::nullopt,
                                                               std::optional(text::nfc(en))}) {
                if (!candidate) continue;
                auto it = customOverrides_.find(*candidate);
                if (it != customOverrides_.end() && !it->second.empty()) return it->second;
            }
        }
    }
    if (language == VaelLanguage::en) return std::string(en);
    // A pair without Turkish shows its English text.
    if (language == VaelLanguage::tr) return std::string(tr.empty() ? en : tr);
    try {
        if (auto text = catalog(language)->lookup(key, en)) return *text;
        // The parent is asked for each text the language lacks, not only when the language has no
        // pack.
        if (auto parent = fallbackParent(language))
            if (auto text = catalog(*parent)->lookup(key, en)) return *text;
    } catch (const std::exception&) {
        // A text is always shown: English is the last resort.
    }
    return std::string(en);
}

std::string VaelLocalizationStore::string(std::string_view key, std::string_view en, std::string_view tr,
                                          VaelLanguage language) {
    return resolve(key, en, tr, language);
}

VaelTextCoverage VaelLocalizationStore::coverage(VaelLanguage language) {
    if (language == VaelLanguage::en || language == VaelLanguage::tr) return VaelTextCoverage::complete;
    try {
        // Only catalogues count here; custom overrides do not change the coverage. The parent
        // counts because resolve() draws on it too.
        if (!catalog(language)->empty()) return VaelTextCoverage::languagePack;
        if (auto parent = fallbackParent(language))
            if (!catalog(*parent)->empty()) return VaelTextCoverage::languagePack;
    } catch (const std::exception&) {
        // A pack that cannot be read gives no texts.
    }
    return VaelTextCoverage::englishOnly;
}

VaelTextCoverage vaelTextCoverage(VaelLanguage language) { return VaelLocalizationStore::shared().coverage(language); }

std::optional<std::string> vaelTextCoverageNote(VaelLanguage language, VaelTextCoverage coverage,
                                                VaelLanguage uiLanguage) {
    // The name is already part of the text when it is looked up, so a pack translates these notes
    // with a template such as "{0} has no interface texts yet: the interface is shown in English."
    const std::string name(nativeName(language));
    switch (coverage) {
        case VaelTextCoverage::complete: return std::nullopt;
        case VaelTextCoverage::languagePack:
            return vaelText(name + " comes from a language pack: any text it lacks is shown in English.",
                            name + " bir dil paketinden geliyor: paketin içermediği metinler İngilizce gösterilir.",
                            uiLanguage);
        case VaelTextCoverage::englishOnly: break;
    }
    return vaelText(name + " has no interface texts yet: the interface is shown in English.",
                    name + " için henüz arayüz metni yok: arayüz İngilizce gösteriliyor.", uiLanguage);
}

std::string vaelCompleteLanguagesLine(VaelLanguage uiLanguage) {
    std::string names;
    // Going through the sorted list puts the two names in the order of their English names:
    // English, then Türkçe.
    for (VaelLanguage language : sortedLanguages()) {
        if (language != VaelLanguage::en && language != VaelLanguage::tr) continue;
        if (!names.empty()) names += ", ";
        names += nativeName(language);
    }
    return vaelText("Complete: " + names + ".", "Eksiksiz: " + names + ".", uiLanguage);
}

void VaelLocalizationStore::preloadIfNeeded(VaelLanguage language) {
    if (language == VaelLanguage::en || language == VaelLanguage::tr) return;
    catalog(language);
}

void VaelLocalizationStore::registerSearchDirectory(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    // A new folder goes in front and so outranks those registered before it; a known one keeps its
    // place. Paths are compared as written. The cache is emptied in both cases, because merged
    // catalogues may no longer fit the folders.
    if (std::find(extraSearchDirectories_.begin(), extraSearchDirectories_.end(), folder) == extraSearchDirectories_.end())
        extraSearchDirectories_.insert(extraSearchDirectories_.begin(), folder);
    loadedCatalogs_.clear();
}

void VaelLocalizationStore::loadJSONPack(const std::filesystem::path& file) {
    const std::string text = readPackText(file);
    std::map<std::string, std::string> overrides;
    // The flat form is tried first and a pack fails it through its nested objects. Of a pack only
    // "strings" is used; its templates are not installed.
    if (auto flat = decodeFlat(text)) {
        overrides = std::move(*flat);
    } else {
        overrides = VaelLocalizationPack::decode(text).strings;
    }
    std::map<std::string, std::string> normalised;
    for (auto& [k, v] : overrides) normalised[text::nfc(k)] = std::move(v);
    // Everything that can fail has been done by now, so an error leaves the earlier overrides in
    // force. The new set replaces the old one as a whole and is not merged with it.
    std::lock_guard guard(lock_);
    customOverrides_ = std::move(normalised);
}

void VaelLocalizationStore::clearCustomPack() {
    std::lock_guard guard(lock_);
    customOverrides_.clear();
}

// Catalogues are read from disk again at the next request. Those still in use elsewhere stay valid
// through their shared pointers, and the overrides are untouched.
void VaelLocalizationStore::reloadCatalogs() {
    std::lock_guard guard(lock_);
    loadedCatalogs_.clear();
}

std::string vaelCount(std::int64_t count, const VaelCountedNoun& noun, VaelLanguage language) {
    // Only exactly 1 takes the singular in English, so 0 and negative counts take the plural.
    const std::string_view word = language == VaelLanguage::tr ? noun.tr : count == 1 ? noun.en : noun.enPlural;
    return std::to_string(count) + " " + std::string(word);
}

std::string vaelText(std::string_view en, std::string_view tr, std::optional<std::string_view> key,
                     std::optional<VaelLanguage> language) {
    // Without a given language the stored preference is read on each call, so a changed choice
    // shows in the next text.
    return VaelLocalizationStore::shared().resolve(key, en, tr, language ? *language : currentLanguage());
}

}  // namespace vael
