#include "VaelKit/Net/HttpRequest.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Net/CurlLibrary.hpp"

#include <strings.h>
#include <algorithm>
#include <charconv>
#include <memory>

namespace vael {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { libcurl::url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { libcurl::free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (libcurl::url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    CurlString owned(raw);
    return std::string(owned.get());
}

// A browser reads some spellings of an address otherwise than libcurl does: it takes "\" for "/",
// drops tabs and line breaks, and accepts "http:" with fewer slashes, so that
// "http://evil.example\@127.0.0.1" names user-info and a loopback host here but a plain-http page
// on evil.example there. Such spellings, and user-info, which none of our addresses carries, are
// refused rather than guessed at: the host checked here is then the host a browser goes to.
bool readsAlikeInABrowser(std::string_view url, std::string_view scheme) {
    const auto ambiguous = [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; };
    if (std::any_of(url.begin(), url.end(), ambiguous)) return false;
    const std::string prefix = std::string(scheme) + "://";
    if (text::asciiLowercased(url.substr(0, prefix.size())) != prefix) return false;
    const std::string_view rest = url.substr(prefix.size());
    return rest.substr(0, rest.find_first_of("/?#")).find('@') == std::string_view::npos;
}

}  // namespace

std::string percentEncodedQueryValue(std::string_view value) { return text::percentEncoded(value, "-._~!$'()*,;:@/?"); }

std::string percentEncodedPathSegment(std::string_view segment) {
    return text::percentEncoded(segment, "-._~!$&'()*+,;=:@");
}

void HttpRequest::setHeader(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return std::nullopt;
}

std::optional<ParsedUrl> parseUrl(const std::string& text) {
    std::unique_ptr<CURLU, UrlDeleter> url(libcurl::url());
    if (!url) return std::nullopt;
    // PATH_AS_IS keeps "/a//b/.." exactly as written: the signature covers the path the caller built.
    if (libcurl::url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    ParsedUrl parsed;
    parsed.scheme = urlPart(url.get(), CURLUPART_SCHEME).value_or("");
    parsed.host = urlPart(url.get(), CURLUPART_HOST).value_or("");
    if (auto port = urlPart(url.get(), CURLUPART_PORT)) {
        int value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec == std::errc() && end == port->data() + port->size()) parsed.port = value;
    }
    parsed.path = text::percentDecoded(urlPart(url.get(), CURLUPART_PATH).value_or(""));
    parsed.rawQuery = urlPart(url.get(), CURLUPART_QUERY);
    if (parsed.rawQuery && !parsed.rawQuery->empty()) {
        std::string_view rest = *parsed.rawQuery;
        while (true) {
            auto amp = rest.find('&');
            std::string_view item = rest.substr(0, amp);
            if (!item.empty()) {
                auto eq = item.find('=');
                std::string name = text::percentDecoded(item.substr(0, eq));
                std::string value =
                    eq == std::string_view::npos ? std::string() : text::percentDecoded(item.substr(eq + 1));
                parsed.queryItems.emplace_back(std::move(name), std::move(value));
            }
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    return parsed;
}

bool isSecureOrLoopbackURL(const std::string& url) {
    const auto parsed = parseUrl(url);
    if (!parsed || parsed->host.empty() || !readsAlikeInABrowser(url, parsed->scheme)) return false;
    if (parsed->scheme == "https") return true;
    const std::string host = text::asciiLowercased(parsed->host);
    return parsed->scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]");
}

}  // namespace vael
