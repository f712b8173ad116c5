#include "VaelBackupCore/Plans/BackupURLCommand.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace vael {
namespace {

std::string lower(std::string_view s) { return text::lowercased(s); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes "A"; a malformed escape is kept as written. "+" stays a plus sign.
std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string path;
    std::optional<std::string> query;
};

bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Splits "scheme:[//authority]path[?query][#fragment]" without resolving anything.
std::optional<UrlParts> split(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::nullopt;
    if (!std::all_of(url.begin(), url.begin() + colon, isSchemeChar)) return std::nullopt;
    UrlParts parts;
    parts.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        parts.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        if (!authority.starts_with('[')) {
            if (const auto port = authority.rfind(':'); port != std::string_view::npos)
                authority = authority.substr(0, port);
        }
        parts.host = percentDecoded(authority);
    }
    parts.path = percentDecoded(rest);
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
        if (const auto eq = item.find('='); eq != std::string_view::npos)
            args[lower(percentDecoded(item.substr(0, eq)))] = percentDecoded(item.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return args;
}

std::string trimmedSlashes(const std::string& s) {
    const auto first = s.find_first_not_of('/');
    if (first == std::string::npos) return "";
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
        const auto plan = arg("plan");
        if (plan && !plan->empty()) return BackupURLCommand(RunPlan{*plan});
        return BackupURLCommand(RunAll{});
    }
    if (host == "run-all" || host == "runall") return BackupURLCommand(RunAll{});
    if (host == "verify") {
        const std::string deep = lower(arg("deep").value_or(""));
        return BackupURLCommand(Verify{arg("plan"), deep == "1" || deep == "true" || deep == "yes"});
    }
    if (host == "timetravel" || host == "restore") return BackupURLCommand(OpenTimeTravel{arg("plan")});
    if (host == "bind") {
        const auto path = arg("path");
        if (path && !path->empty()) return BackupURLCommand(BindVolume{*path});
        return BackupURLCommand(OpenTab{"drives"});
    }
    if (host == "tab") {
        const std::string tab = lower(trimmedSlashes(parts->path));
        return BackupURLCommand(OpenTab{tab.empty() ? "dashboard" : tab});
    }
    return BackupURLCommand(OpenTab{host.empty() ? "dashboard" : host});
}

}  // namespace vael
