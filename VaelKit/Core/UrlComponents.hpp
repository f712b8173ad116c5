#pragma once
// The generic syntax of a URL, split without decoding or resolving anything:
// scheme ":" ["//" authority] path ["?" query] ["#" fragment]. The views point into the text
// that was split.

#include <optional>
#include <string_view>

namespace vael {

struct UrlComponents {
    std::string_view scheme;
    std::optional<std::string_view> authority;  // without the leading "//"
    // The authority's host, still encoded: user information ("user@") and port (":8080") left
    // out, an IP literal with its brackets ("[::1]"). Present exactly when `authority` is.
    std::optional<std::string_view> host;
    std::string_view path;
    std::optional<std::string_view> query;  // without the "?"; the fragment is dropped

    // nullopt when there is no scheme: a letter, then letters, digits, '+', '-' or '.'
    // (ASCII only), then ':'.
    static std::optional<UrlComponents> split(std::string_view url);
};

}  // namespace vael
