#include "VaelDiskCore/Commands/DiskURLCommand.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace vael {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c < 0x80 ? char(std::tolower(c)) : char(c); });
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; a malformed escape makes the whole component unreadable, as the
// platform's URL components refuse such a query.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool isSchemeChar(char c, bool first) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::optional<std::string> query;
};

// RFC 3986 split: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
std::optional<UrlParts> split(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeChar(url[i], i == 0)) return std::nullopt;
    UrlParts parts;
    parts.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        parts.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        authority = authority.substr(0, authority.find('/'));
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
        auto host = percentDecode(authority);
        if (!host) return std::nullopt;
        parts.host = *host;
    }
    return parts;
}

std::map<std::string, std::string> queryItems(const std::optional<std::string>& query) {
    if (!query) return {};
    std::string_view rest = *query;
    std::map<std::string, std::string> parsed;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        if (const auto eq = item.find('='); eq != std::string_view::npos) {
            auto name = percentDecode(item.substr(0, eq));
            auto value = percentDecode(item.substr(eq + 1));
            if (!name || !value) return {};
            // The first of two items with the same name is kept.
            parsed.emplace(lower(*name), *value);
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return parsed;
}

std::optional<std::string> item(const std::map<std::string, std::string>& items, const std::string& name) {
    if (auto it = items.find(name); it != items.end()) return it->second;
    return std::nullopt;
}

}  // namespace

std::optional<DiskURLCommand> DiskURLCommand::parse(std::string_view url) {
    const auto parts = split(url);
    if (!parts || lower(parts->scheme) != "vaeldisk") return std::nullopt;
    const std::string word = lower(parts->host);
    const auto items = queryItems(parts->query);

    if (word == "eject-all" || word == "ejectall") return ejectAll();
    if (word == "locks" || word == "unlock") return inspectLocks(item(items, "path"));
    if (word == "benchmark" || word == "speed") return openBenchmark(item(items, "path"));
    if (word == "flash" || word == "flasher") {
        auto image = item(items, "image");
        return openFlasher(image ? image : item(items, "path"));
    }
    if (word == "vault" || word == "vaults") return openVaults();
    if (word == "refresh" || word == "drives" || word.empty()) return refresh();
    return std::nullopt;
}

}  // namespace vael
