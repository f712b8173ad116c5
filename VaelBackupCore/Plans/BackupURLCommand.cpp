/*
 * Turns a URL into one command value without carrying it out. split cuts the URL and decodes host
 * and path, queryArguments turns the query into a map, and parse lets the host choose the command
 * and the map fill it. A host that names no command is taken as the name of a tab to open.
 */
#include "VaelBackupCore/Plans/BackupURLCommand.hpp"

#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/UrlComponents.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace vael {
namespace {

std::string lower(std::string_view s) { return text::lowercased(s); }

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string path;
    std::optional<std::string> query;
};

// Escapes are decoded leniently: a malformed one stays as written.
std::optional<UrlParts> split(std::string_view url) {
    const auto components = UrlComponents::split(url);
    if (!components) return std::nullopt;
    UrlParts parts;
    parts.scheme = std::string(components->scheme);
    // The query stays encoded until queryArguments has cut it at "&" and "=". Decoding it here
    // would let an escaped "&" in a plan name split the name: plan=A%26B must give "A&B".
    if (components->query) parts.query = std::string(*components->query);
    if (components->host) parts.host = text::percentDecoded(*components->host);
    parts.path = text::percentDecoded(components->path);
    return parts;
}

// name (lower-cased) -> value; items without "=" are skipped and the last occurrence wins.
std::map<std::string, std::string> queryArguments(const std::optional<std::string>& query) {
    std::map<std::string, std::string> args;
    if (!query) return args;
    std::string_view q = *query;
    while (true) {
        const auto amp = q.find('&');
        const std::string_view item = q.substr(0, amp);
        // Cut at the first "=", so plan=a=b gives the value "a=b". Names are lower-cased, which is
        // why parse looks them up in lower case; values keep their case.
        if (const auto eq = item.find('='); eq != std::string_view::npos)
            args[lower(text::percentDecoded(item.substr(0, eq)))] = text::percentDecoded(item.substr(eq + 1));
        // Without a further "&" the item above was the whole rest, so the loop ends after handling
        // it.
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return args;
}

std::string trimmedSlashes(const std::string& s) {
    const auto first = s.find_first_not_of('/');
    if (first == std::string::npos) return "";
    // Only the outer slashes go. For "/drives/" the first other character is at 1 and the last at
    // 6, so 6 - 1 + 1 = 6 characters remain.
    return s.substr(first, s.find_last_not_of('/') - first + 1);
}

}  // namespace

std::optional<BackupURLCommand> BackupURLCommand::parse(std::string_view url) {
    const auto parts = split(url);
    if (!parts || lower(parts->scheme) != "vaelbackup") return std::nullopt;
    const std::string host = lower(parts->host);
    const auto args = queryArguments(parts->query);
    auto arg = [&](const char* name) -> std::optional<std::string> {
        const auto it = args.find(name);
        if (it == args.end()) return std::nullopt;
        return it->second;
    };

    if (host == "run") {
        // A plan named by nothing is a plan that does not exist, never every plan: a link built
        // from an empty field must not start runs nobody chose.
        if (const auto plan = arg("plan")) return BackupURLCommand(RunPlan{*plan});
        return BackupURLCommand(RunAll{});
    }
    if (host == "run-all" || host == "runall") return BackupURLCommand(RunAll{});
    if (host == "verify") {
        // A missing "deep" reads as empty text and so as an ordinary verification; deep=YES counts
        // as set, deep=on does not.
        const std::string deep = lower(arg("deep").value_or(""));
        return BackupURLCommand(Verify{arg("plan"), deep == "1" || deep == "true" || deep == "yes"});
    }
    if (host == "timetravel" || host == "restore") return BackupURLCommand(OpenTimeTravel{arg("plan")});
    if (host == "bind") {
        const auto path = arg("path");
        // A missing or empty path names no volume, so the link opens the drives tab instead, which
        // keeps BindVolume's path non-empty.
        if (path && !path->empty()) return BackupURLCommand(BindVolume{*path});
        return BackupURLCommand(OpenTab{"drives"});
    }
    if (host == "tab") {
        const std::string tab = lower(trimmedSlashes(parts->path));
        return BackupURLCommand(OpenTab{tab.empty() ? "dashboard" : tab});
    }
    // The name is not checked against known screens, so whoever acts on the command must expect
    // one that does not exist.
    return BackupURLCommand(OpenTab{host.empty() ? "dashboard" : host});
}

}  // namespace vael
