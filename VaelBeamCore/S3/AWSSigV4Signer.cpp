/*
 * Signs HTTP requests with AWS Signature Version 4, either through headers or as a presigned URL.
 * Both ways parse the URL, format one timestamp, derive the scope from it and build a canonical
 * request, which signature() hashes and signs with a key derived from the secret. The server
 * rebuilds the same text from what it receives, so the encoding, order and line breaks here must
 * match what is sent, byte for byte. No state changes in the signer; sign() returns a signed copy.
 */
#include "VaelBeamCore/S3/AWSSigV4Signer.hpp"

#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Core/AsciiText.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>

namespace vael {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

using Mac = std::array<std::uint8_t, 32>;

// Writes two lowercase digits per byte, high half first, so 0x0f becomes "0f". SigV4 compares
// lowercase hex, unlike the uppercase digits of percent-encoding.
std::string toHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// Returns the raw 32 bytes, not hex, because signature() feeds each result back in as the next
// key.
Mac hmac(ByteView key, std::string_view message) {
    Mac out{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

// Canonical form of a header value: blanks at the ends vanish and inner runs become one space. In
// "  a \t b " the leading blanks find out empty and set nothing, the middle run leaves one pending
// space that "b" releases, and the last one is never written, giving "a b".
std::string trimmedCollapsed(std::string_view value) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::string out;
    bool pendingSpace = false;
    for (char c : value) {
        if (isBlank(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

// The unsigned char parameter matters: std::toupper is undefined for negative values other than
// EOF, which a plain char may hold.
std::string upperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// The Host header value: the port appears only when it is not the scheme's default.
std::string hostValue(const ParsedUrl& url) {
    if (!url.port) return url.host;
    // HTTP clients leave a default port out of Host, and the signed value has to equal the one
    // sent. With https, 443 is dropped and 8443 is kept.
    const bool defaultPort = (url.scheme == "https" && *url.port == 443) || (url.scheme == "http" && *url.port == 80);
    return defaultPort ? url.host : fmt::format("{}:{}", url.host, *url.port);
}

// Encodes before sorting, since SigV4 orders the encoded names, then the encoded values. The items
// b=2 and "a c"=1 become "a%20c=1&b=2". An item with an empty value still gets its "=".
std::string encodedSortedQuery(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(items.size());
    for (const auto& [name, value] : items)
        encoded.emplace_back(AWSSigV4Signer::awsPercentEncode(name), AWSSigV4Signer::awsPercentEncode(value));
    std::stable_sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out += '&';
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

// Hashes the canonical request into the string to sign, then derives the key by chaining HMACs
// over date, region, service and "aws4_request". The chain's order is fixed by SigV4, and its
// parts must be the same as those in scope, or the signature will not verify.
std::string signature(const AWSSigV4Signer& signer, const std::string& timestamp, const std::string& scope,
                      const std::string& canonicalRequest) {
    const std::string stringToSign = fmt::format("{}\n{}\n{}\n{}", kAlgorithm, timestamp, scope,
                                                 AWSSigV4Signer::sha256Hex(toBytes(canonicalRequest)));
    const std::string seed = "AWS4" + signer.secretAccessKey;
    // The first eight characters of the timestamp are its date, YYYYMMDD, the same slice that both
    // callers put in the scope.
    Mac key = hmac(toBytes(seed), timestamp.substr(0, 8));
    for (std::string_view part : {std::string_view(signer.region), std::string_view(signer.service),
                                  std::string_view("aws4_request")})
        key = hmac(key, part);
    return toHex(hmac(key, stringToSign));
}

}  // namespace

std::string AWSSigV4Signer::sha256Hex(ByteView data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // Zero from EVP_Digest means failure; throwing keeps the zero-filled digest from being used as
    // a result.
    if (!EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    return toHex(digest);
}

// Leaves only the RFC 3986 unreserved characters alone and writes each other byte as "%" and two
// uppercase digits. A space becomes "%20", not "+", and "/" becomes "%2F", which is why paths are
// split before they are encoded.
std::string AWSSigV4Signer::awsPercentEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

// UTC in the fixed-width form SigV4 demands; the epoch gives "19700101T000000Z". The padding
// matters because callers cut the date out by position.
std::string AWSSigV4Signer::formatAMZDate(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Encodes the path piece by piece so that its slashes survive as separators. An unparsable URL or
// an empty path counts as "/".
std::string AWSSigV4Signer::canonicalURIPath(const std::string& url) {
    const auto parsed = parseUrl(url);
    const std::string path = parsed ? parsed->path : "/";
    if (path.empty() || path == "/") return "/";
    const bool trailingSlash = path.back() == '/';

    std::vector<std::string_view> pieces;
    std::string_view rest = path;
    while (true) {
        auto slash = rest.find('/');
        pieces.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // The leading and trailing slashes each yield an empty piece, which is dropped because both
    // slashes are written separately. Empty pieces inside stay: "/a//b/" leaves "a", "" and "b"
    // and comes out as "/a//b/" again.
    if (!pieces.empty() && pieces.front().empty()) pieces.erase(pieces.begin());
    if (trailingSlash && !pieces.empty() && pieces.back().empty()) pieces.pop_back();

    std::string out = "/";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '/';
        out += awsPercentEncode(pieces[i]);
    }
    if (trailingSlash && out.back() != '/') out += '/';
    return out;
}

std::string AWSSigV4Signer::canonicalQueryString(const std::string& url) {
    const auto parsed = parseUrl(url);
    if (!parsed) return "";
    return encodedSortedQuery(parsed->queryItems);
}

// Works on a copy, so the caller's request stays unsigned. payloadSHA256Hex is used as given and
// is not checked against the body. Headers added or changed after this call are outside the
// signature or break it.
HttpRequest AWSSigV4Signer::sign(const HttpRequest& request, std::string_view payloadSHA256Hex,
                                 std::chrono::system_clock::time_point date) const {
    const auto url = parseUrl(request.url);
    if (!url || url->host.empty()) throw BeamError::invalidProfile("Missing request host");

    const std::string timestamp = formatAMZDate(date);
    const std::string scope = fmt::format("{}/{}/{}/aws4_request", timestamp.substr(0, 8), region, service);

    HttpRequest signed_ = request;
    // These three are set before the canonical list is built, so that they are signed with the
    // rest; Authorization comes last because it carries the result.
    signed_.setHeader("Host", hostValue(*url));
    signed_.setHeader("x-amz-date", timestamp);
    signed_.setHeader("x-amz-content-sha256", std::string(payloadSHA256Hex));

    std::vector<std::pair<std::string, std::string>> canonical;
    for (const auto& [name, value] : signed_.headers) canonical.emplace_back(text::asciiLowercased(name), trimmedCollapsed(value));
    // Names are already lowercase, so the order ignores the caller's letter case. Stability keeps
    // headers of the same name in their given order.
    std::stable_sort(canonical.begin(), canonical.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string headerBlock;
    std::string signedHeaders;
    for (const auto& [name, value] : canonical) {
        headerBlock += fmt::format("{}:{}\n", name, value);
        if (!signedHeaders.empty()) signedHeaders += ';';
        signedHeaders += name;
    }

    const std::string method = request.method.empty() ? "GET" : upperAscii(request.method);
    // headerBlock already ends in a newline, and the format adds another, which makes the empty
    // line SigV4 expects before the signed header names.
    const std::string canonicalRequest =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", method, canonicalURIPath(request.url), canonicalQueryString(request.url),
                    headerBlock, signedHeaders, payloadSHA256Hex);

    signed_.setHeader("Authorization",
                      fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm, accessKeyID, scope,
                                  signedHeaders, signature(*this, timestamp, scope, canonicalRequest)));
    return signed_;
}

std::string AWSSigV4Signer::presignedURL(const std::string& url, std::string_view httpMethod,
                                         std::int64_t expiresInSeconds,
                                         std::chrono::system_clock::time_point date) const {
    const auto parsed = parseUrl(url);
    if (!parsed || parsed->host.empty()) throw BeamError::invalidProfile("Missing request host");

    // Zero or a negative lifetime becomes 1 second, and one above the maximum is cut to it, rather
    // than failing.
    const std::int64_t lifetime = std::clamp<std::int64_t>(expiresInSeconds, 1, maxPresignedLifetime);
    const std::string timestamp = formatAMZDate(date);
    const std::string scope = fmt::format("{}/{}/{}/aws4_request", timestamp.substr(0, 8), region, service);

    // Existing query items are kept and signed along with the X-Amz ones, so the recipient cannot
    // alter them without breaking the signature.
    auto items = parsed->queryItems;
    items.emplace_back("X-Amz-Algorithm", std::string(kAlgorithm));
    items.emplace_back("X-Amz-Credential", accessKeyID + "/" + scope);
    items.emplace_back("X-Amz-Date", timestamp);
    items.emplace_back("X-Amz-Expires", fmt::format("{}", lifetime));
    items.emplace_back("X-Amz-SignedHeaders", "host");
    const std::string query = encodedSortedQuery(items);

    // Only the host is signed, and "UNSIGNED-PAYLOAD" stands where a body hash would, as the body
    // is unknown when the URL is made. The empty line closes the header block.
    const std::string canonicalRequest = fmt::format("{}\n{}\n{}\nhost:{}\n\nhost\nUNSIGNED-PAYLOAD",
                                                     upperAscii(httpMethod), canonicalURIPath(url), query,
                                                     hostValue(*parsed));
    const std::string sig = signature(*this, timestamp, scope, canonicalRequest);

    // The query is replaced textually so that the encoded form reaches the caller unchanged.
    std::string base = url;
    // The fragment goes first, because a "?" inside it would not start a query.
    if (auto hash = base.find('#'); hash != std::string::npos) base.erase(hash);
    const auto authority = base.find("//");
    const auto question = base.find('?', authority == std::string::npos ? 0 : authority + 2);
    if (question != std::string::npos) base.erase(question);
    std::string result = base + "?" + query + "&X-Amz-Signature=" + sig;
    if (!parseUrl(result)) throw BeamError::invalidProfile("Could not assemble presigned URL");
    return result;
}

}  // namespace vael
