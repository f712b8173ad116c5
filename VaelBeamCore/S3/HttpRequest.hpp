#pragma once
// A prepared HTTP request as the object-store code builds, signs and sends it. Header names
// are case-insensitive: setting a header replaces every earlier value under any spelling.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vael {

struct HttpRequest {
    std::string url;
    std::string method;  // empty means GET
    std::vector<std::pair<std::string, std::string>> headers;

    void setHeader(std::string_view name, std::string value);
    std::optional<std::string> header(std::string_view name) const;

    bool operator==(const HttpRequest&) const = default;
};

// The parts of an absolute URL the object-store code needs. Parsing never changes the text:
// `path` and the query items are percent-decoded copies.
struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;
    std::optional<int> port;  // only when the URL names one
    std::string path;         // decoded
    std::optional<std::string> rawQuery;
    std::vector<std::pair<std::string, std::string>> queryItems;  // decoded; no value = ""
};

// nullopt when the text is not an absolute URL.
std::optional<ParsedUrl> parseUrl(const std::string& url);

}  // namespace vael
