/*
 * Turns a URL into a command value, or into nothing when it cannot be read or names no known
 * command. The host is the command word, and the query supplies a path or an image. Scheme,
 * command word and query names ignore ASCII case, while query values keep theirs.
 */
#include "VaelDiskCore/Commands/DiskURLCommand.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Core/UrlComponents.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace vael {
namespace {

// Owns its text, unlike the views it is filled from. The host is already decoded, but the query
// stays encoded: decoding it before the split would turn an escaped "&" inside a value into a
// separator.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::optional<std::string> query;
};

std::optional<UrlParts> split(std::string_view url) {
    const auto components = UrlComponents::split(url);
    if (!components) return std::nullopt;
    UrlParts parts;
    parts.scheme = std::string(components->scheme);
    if (components->query) parts.query = std::string(*components->query);
    if (components->host) {
        // A malformed escape makes the whole component unreadable, as the platform's URL components
        // refuse such a query.
        auto host = text::strictPercentDecoded(*components->host);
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
        // Splits at the first "=", so "path=a=b" has the value "a=b". An item without "=" is
        // skipped.
        if (const auto eq = item.find('='); eq != std::string_view::npos) {
            auto name = text::strictPercentDecoded(item.substr(0, eq));
            auto value = text::strictPercentDecoded(item.substr(eq + 1));
            // One malformed escape discards all items, so a command does not run with half of its
            // query.
            if (!name || !value) return {};
            // The first of two items with the same name is kept.
            parsed.emplace(text::asciiLowercased(*name), *value);
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return parsed;
}

// An item written as "path=" returns an empty string, which differs from an absent item.
std::optional<std::string> item(const std::map<std::string, std::string>& items, const std::string& name) {
    if (auto it = items.find(name); it != items.end()) return it->second;
    return std::nullopt;
}

}  // namespace

std::optional<DiskURLCommand> DiskURLCommand::parse(std::string_view url) {
    const auto parts = split(url);
    if (!parts || text::asciiLowercased(parts->scheme) != "vaeldisk") return std::nullopt;
    const std::string word = text::asciiLowercased(parts->host);
    const auto items = queryItems(parts->query);

    if (word == "eject-all" || word == "ejectall") return ejectAll();
    if (word == "locks" || word == "unlock") return inspectLocks(item(items, "path"));
    if (word == "benchmark" || word == "speed") return openBenchmark(item(items, "path"));
    if (word == "flash" || word == "flasher") {
        auto image = item(items, "image");
        // An image item wins over path even when its value is empty.
        return openFlasher(image ? image : item(items, "path"));
    }
    if (word == "vault" || word == "vaults") return openVaults();
    // A URL without a host leaves the word empty and counts as a refresh.
    if (word == "refresh" || word == "drives" || word.empty()) return refresh();
    return std::nullopt;
}

}  // namespace vael
