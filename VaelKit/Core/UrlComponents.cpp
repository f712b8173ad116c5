/*
 * Cuts a URL into views of the caller's text by looking for one delimiter at a time, so the text
 * must outlive the result. The scheme is checked first; then the fragment, the query and the
 * authority are taken off the remainder, and what is left is the path.
 */
#include "VaelKit/Core/UrlComponents.hpp"

namespace vael {
namespace {

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isSchemeChar(char c, bool first) {
    if (isAsciiLetter(c)) return true;
    return !first && (isAsciiDigit(c) || c == '+' || c == '-' || c == '.');
}

// The host of an authority: after the last "@", up to the port's ":", which an IP literal may
// hold inside its brackets.
std::string_view hostOf(std::string_view authority) {
    // The last "@" counts, so "u@v@h:80" leaves "h:80" and the first "@" stays with the user
    // information.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

}  // namespace

std::optional<UrlComponents> UrlComponents::split(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeChar(url[i], i == 0)) return std::nullopt;
    UrlComponents parts;
    parts.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);
    // The fragment goes before the query is looked for, since it may hold a "?" of its own:
    // "a:b#c?d" has no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        parts.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        // Without a slash, npos makes substr take everything left, so "//h" gives the authority
        // "h" and an empty path.
        parts.authority = rest.substr(0, slash);
        parts.host = hostOf(*parts.authority);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    parts.path = rest;
    return parts;
}

}  // namespace vael
