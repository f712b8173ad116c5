/*
 * Converts release log lines to records and back, and picks the texts of a record for a language.
 * load splits a file into lines, passes each to decode, drops those that don't decode or belong to
 * another application, and returns the rest in reverse. encode writes the same keys that decode
 * reads, in a fixed order. loadBundled only finds the file in a bundle and hands it to load.
 */
#include "VaelKit/Release/VaelReleaseLogRecord.hpp"

#include "Platform/FileIO.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <fmt/format.h>

namespace vael {
namespace {

// A missing key gives an empty map, while a value of another type fails. `read` converts each
// entry, so one entry of the wrong type makes the whole record fail.
template <class Value, class Read>
std::map<std::string, Value> mapOf(const Json& doc, std::string_view key, Read read) {
    std::map<std::string, Value> out;
    const Json* v = json::find(doc, key);
    if (!v) return out;
    if (!v->is_object()) json::fail(key, "expected an object");
    for (auto it = v->begin(); it != v->end(); ++it) out[it.key()] = read(it.value());
    return out;
}

// The first translation present and not empty for the language, its parent and English.
template <class Value>
const Value* pickTranslation(const std::map<std::string, Value>& map, VaelLanguage language) {
    // An empty translation counts as missing and the search goes on. The pointer returned points
    // into the record's own map, so the callers copy the value out.
    std::vector<std::string> codes{std::string(code(language))};
    if (auto parent = fallbackParent(language)) codes.emplace_back(code(*parent));
    codes.emplace_back("en");
    for (const auto& c : codes) {
        auto it = map.find(c);
        if (it != map.end() && !it->second.empty()) return &it->second;
    }
    return nullptr;
}

}  // namespace

// Records that agree in these four fields share an id, whatever their other fields hold. With the
// default version and build it ends in "-1.0.0-100".
std::string VaelReleaseLogRecord::id() const {
    return timestamp + "-" + app + "-" + toVersion + "-" + fmt::format("{}", toBuild);
}

std::string VaelReleaseLogRecord::shortDate() const {
    // Counts whole visible characters, not bytes, so the cut never splits one; a shorter timestamp
    // is returned as it is.
    const auto clusters = text::graphemes(timestamp);
    std::string out;
    for (std::size_t i = 0; i < clusters.size() && i < 10; ++i) out += clusters[i];
    return out;
}

std::string VaelReleaseLogRecord::localizedSummary(VaelLanguage language) const {
    const std::string* chosen = pickTranslation(summaryI18n, language);
    // The untranslated summary is the last resort, after the language, its parent and English.
    return chosen ? *chosen : summary;
}

std::vector<std::string> VaelReleaseLogRecord::localizedDetails(VaelLanguage language) const {
    const std::vector<std::string>* chosen = pickTranslation(detailsI18n, language);
    return chosen ? *chosen : details;
}

VaelReleaseLogRecord VaelReleaseLogRecord::decode(std::string_view line) {
    const Json doc = json::parse(line);
    json::object(doc, "release log record");
    // The new record already holds the defaults, and each read below passes the field's own value
    // as the fallback, so the defaults stand in one place, the struct.
    VaelReleaseLogRecord r;
    r.timestamp = json::value<std::string>(doc, "timestamp", r.timestamp);
    r.app = json::value<std::string>(doc, "app", r.app);
    r.fromVersion = json::value<std::string>(doc, "fromVersion", r.fromVersion);
    r.toVersion = json::value<std::string>(doc, "toVersion", r.toVersion);
    r.fromBuild = json::value<std::int64_t>(doc, "fromBuild", r.fromBuild);
    r.toBuild = json::value<std::int64_t>(doc, "toBuild", r.toBuild);
    r.bumpKind = json::value<std::string>(doc, "bumpKind", r.bumpKind);
    r.section = json::value<std::string>(doc, "section", r.section);
    r.summary = json::value<std::string>(doc, "summary", r.summary);
    if (const Json* d = json::find(doc, "details")) r.details = json::arrayOf<std::string>(*d, "details");
    r.summaryI18n = mapOf<std::string>(doc, "summary_i18n",
                                       [](const Json& v) { return json::as<std::string>(v, "summary_i18n"); });
    r.detailsI18n = mapOf<std::vector<std::string>>(
        doc, "details_i18n", [](const Json& v) { return json::arrayOf<std::string>(v, "details_i18n"); });
    r.gitCommit = json::value<std::string>(doc, "gitCommit", r.gitCommit);
    return r;
}

std::string VaelReleaseLogRecord::encode() const {
    // Written by hand to keep the record's key order.
    const auto str = [](const std::string& s) { return json::encodeCompact(Json(s)); };
    const auto list = [&](const std::vector<std::string>& items) {
        std::string out = "[";
        for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + str(items[i]);
        return out + "]";
    };
    // The text starts as "{", so a length above 1 means an entry is already there and a comma is
    // due. The closing braces are added in the return below. The map sorts its keys, so "de" comes
    // before "en".
    std::string summaries = "{";
    for (const auto& [k, v] : summaryI18n) summaries += (summaries.size() > 1 ? "," : "") + str(k) + ":" + str(v);
    std::string detailLists = "{";
    for (const auto& [k, v] : detailsI18n) detailLists += (detailLists.size() > 1 ? "," : "") + str(k) + ":" + list(v);
    // gitCommit comes before the two translation maps here, unlike in the struct. Of the last two
    // braces, the first closes details_i18n and the second the record.
    return "{\"timestamp\":" + str(timestamp) + ",\"app\":" + str(app) + ",\"fromVersion\":" + str(fromVersion) +
           ",\"toVersion\":" + str(toVersion) + ",\"fromBuild\":" + fmt::format("{}", fromBuild) +
           ",\"toBuild\":" + fmt::format("{}", toBuild) + ",\"bumpKind\":" + str(bumpKind) +
           ",\"section\":" + str(section) + ",\"summary\":" + str(summary) + ",\"details\":" + list(details) +
           ",\"gitCommit\":" + str(gitCommit) + ",\"summary_i18n\":" + summaries + "},\"details_i18n\":" +
           detailLists + "}}";
}

namespace VaelReleaseLogReader {

std::vector<VaelReleaseLogRecord> load(const std::filesystem::path& file, std::optional<std::string_view> app) {
    std::optional<std::string> content;
    try {
        content = platform::readFileText(platform::FileSystem::real(), file);
    } catch (const std::exception&) {
        return {};
    }
    // A single invalid byte rejects the whole file, whereas a line that fails to decode costs only
    // that line.
    if (!content || content->empty() || !text::isValidUtf8(*content)) return {};
    const std::optional<std::string> filter = app ? std::optional(text::lowercased(*app)) : std::nullopt;
    std::vector<VaelReleaseLogRecord> records;
    std::string_view rest = *content;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        // The last line may lack a line break. Then `newline` is npos, and npos + 1 would wrap to
        // 0 and yield the same line forever, so the rest is set to empty.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.empty()) continue;
        try {
            auto record = VaelReleaseLogRecord::decode(line);
            // The filter was lowercased once before the loop; each record's application is
            // lowercased here to match.
            if (filter && text::lowercased(record.app) != *filter) continue;
            records.push_back(std::move(record));
        } catch (const JsonDecodeError&) {
        }
    }
    // The file has its newest record last, so lines A, B, C come back as C, B, A.
    return {records.rbegin(), records.rend()};
}

std::vector<VaelReleaseLogRecord> loadBundled(std::optional<std::string_view> app, const VaelBundle& bundle) {
    auto file = bundle.resource("release-log", "jsonl");
    if (!file) return {};
    return load(*file, app);
}

}  // namespace VaelReleaseLogReader
}  // namespace vael
