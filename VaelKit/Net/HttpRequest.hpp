#pragma once
// An HTTP request as callers build, sign and send it, and the URL parts they need. Header names
// are case-insensitive: setting a header replaces every earlier value under any spelling.

#include "VaelKit/Core/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vael {

// What a request sends: nothing, bytes in memory that outlive the send, a file streamed from
// disk, or a stream the caller produces. Bytes and files go with their size as Content-Length,
// so an empty one sends an empty body; a stream of unknown length goes chunked.
struct HttpBody {
    // Fills `buffer` with the next bytes and returns how many; 0 ends the body. An exception
    // ends the transfer and reaches the sender's caller unchanged.
    using Reader = std::function<std::size_t(std::span<std::uint8_t> buffer)>;
    struct Stream {
        Reader reader;
        std::optional<std::int64_t> length;
    };

    std::variant<std::monostate, ByteView, std::filesystem::path, Stream> source;

    static HttpBody bytes(ByteView data) { return {data}; }
    static HttpBody file(std::filesystem::path path) { return {std::move(path)}; }
    static HttpBody stream(Reader reader, std::optional<std::int64_t> length = std::nullopt) {
        return {Stream{std::move(reader), length}};
    }

    bool isEmpty() const { return std::holds_alternative<std::monostate>(source); }
    // Bytes and files can be sent again (after a redirect); a stream cannot.
    bool isReplayable() const { return !std::holds_alternative<Stream>(source); }
};

struct HttpRequest {
    HttpRequest() = default;
    HttpRequest(std::string url, std::string method, std::vector<std::pair<std::string, std::string>> headers = {},
                HttpBody body = {})
        : url(std::move(url)), method(std::move(method)), headers(std::move(headers)), body(std::move(body)) {}

    std::string url;
    std::string method;  // empty means GET
    std::vector<std::pair<std::string, std::string>> headers;
    HttpBody body;

    void setHeader(std::string_view name, std::string value);
    std::optional<std::string> header(std::string_view name) const;
};

// The parts of an absolute URL. Parsing never changes the text: `path` and the query items are
// percent-decoded copies.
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

// An https address, or an http one whose host is this machine's loopback ("localhost",
// "127.0.0.1", "::1"): the only addresses a program sends personal data to or hands to the
// browser. An address a browser could read with another host is none: one with user-info, a
// backslash, white space or a control character, or without "//" after its scheme.
bool isSecureOrLoopbackURL(const std::string& url);

// A query item's value: what a URL's query allows stays, except "&", "=", "+" and "#", which
// would split the item, or end the query, where a server reads it.
std::string percentEncodedQueryValue(std::string_view value);
// One path segment: what a path allows stays, except "/", which would start another segment.
std::string percentEncodedPathSegment(std::string_view segment);

}  // namespace vael
