#pragma once
// One release of a suite application as a line of its "release-log.jsonl", and the reader that
// turns such a file into records, newest (last line) first.

#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct VaelReleaseLogRecord {
    std::string timestamp;
    std::string app;
    std::string fromVersion = "0.0.0";
    std::string toVersion = "1.0.0";
    std::int64_t fromBuild = 0;
    std::int64_t toBuild = 100;
    std::string bumpKind = "patch";
    std::string section = "Changed";
    std::string summary;
    std::vector<std::string> details;
    std::map<std::string, std::string> summaryI18n;               // "summary_i18n"
    std::map<std::string, std::vector<std::string>> detailsI18n;  // "details_i18n"
    std::string gitCommit;

    bool operator==(const VaelReleaseLogRecord&) const = default;

    std::string id() const;         // timestamp-app-toVersion-toBuild
    std::string shortDate() const;  // the first 10 characters of the timestamp

    std::string localizedSummary(VaelLanguage language) const;
    std::vector<std::string> localizedDetails(VaelLanguage language) const;

    // Missing or null keys take the defaults above; a wrong type throws JsonDecodeError.
    static VaelReleaseLogRecord decode(std::string_view jsonLine);
    // All thirteen keys, in record order, on one line.
    std::string encode() const;
};

namespace VaelReleaseLogReader {
// Never fails: an unreadable file gives an empty list and bad lines are skipped. With `app`,
// only records of that application (ignoring case) are kept.
std::vector<VaelReleaseLogRecord> load(const std::filesystem::path& file, std::optional<std::string_view> app);
// The bundle's "release-log.jsonl" resource, or an empty list without one.
std::vector<VaelReleaseLogRecord> loadBundled(std::optional<std::string_view> app, const VaelBundle& bundle);
}  // namespace VaelReleaseLogReader

}  // namespace vael
