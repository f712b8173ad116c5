/*
 * Decides from a parsed head alone whether a request names this machine, comes from its own page,
 * or is of a kind a browser would preflight. The three checks are independent and keep no state,
 * so a caller may ask them in any order. They rely on the parser having put header names in lower
 * case; header values arrive as sent and are normalized here where case must not matter.
 */
#include "VaelBeamCore/LAN/LANRequestGuards.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>

namespace vael::LANRequestGuards {
namespace {

// The limit of five digits comes before the conversion, so std::stoul cannot overflow: "65535"
// passes, "65536" and "123456" fail, and so does an empty port.
bool isPort(std::string_view text) {
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos &&
           std::stoul(std::string(text)) <= 65535;
}

bool isAddress(int family, std::string_view text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two families; inet_pton returns 1 only
    // for a complete, valid literal.
    unsigned char buffer[16];
    return ::inet_pton(family, std::string(text).c_str(), buffer) == 1;
}

std::string withoutFinalDot(std::string name) {
    if (name.ends_with('.')) name.pop_back();
    return text::asciiLowercased(name);
}

// "http://" + host, lower case, without the default port, so that equal origins compare equal.
std::string normalizedOrigin(std::string origin) {
    origin = text::asciiLowercased(origin);
    if (origin.ends_with(":80")) origin.resize(origin.size() - 3);
    return origin;
}

}  // namespace

bool isOwnHost(const LANRequestHead& request, const std::vector<std::string>& ownNames) {
    const auto* host = request.header("host");
    if (!host) return true;
    std::string_view value(*host);
    // The bracketed form goes first because an IPv6 address has colons of its own. In
    // "[fe80::1]:8080" the closing bracket ends the address, and only ":8080" is left to check as
    // a port.
    if (value.starts_with('[')) {
        const auto close = value.find(']');
        if (close == std::string_view::npos) return false;
        const auto rest = value.substr(close + 1);
        return isAddress(AF_INET6, value.substr(1, close - 1)) &&
               (rest.empty() || (rest[0] == ':' && isPort(rest.substr(1))));
    }
    if (const auto colon = value.find(':'); colon != std::string_view::npos) {
        // An IPv6 address without brackets fails here: "::1" splits at its first colon and leaves
        // ":1", which is no port.
        if (!isPort(value.substr(colon + 1))) return false;
        value = value.substr(0, colon);
    }
    if (value.empty()) return false;
    if (isAddress(AF_INET, value)) return true;
    const auto name = withoutFinalDot(std::string(value));
    // Empty own names are skipped, since a Host of "." is also empty once its dot is gone and
    // would match one.
    return std::any_of(ownNames.begin(), ownNames.end(),
                       [&](const std::string& own) { return !own.empty() && withoutFinalDot(own) == name; });
}

bool isSameOrigin(const LANRequestHead& request) {
    // Passing this test is not enough: an Origin, when there is one, is still compared below.
    if (const auto* site = request.header("sec-fetch-site"); site && *site != "same-origin" && *site != "none")
        return false;
    const auto* origin = request.header("origin");
    if (!origin) return true;
    const auto* host = request.header("host");
    return host && normalizedOrigin(*origin) == normalizedOrigin("http://" + *host);
}

bool needsPreflight(const LANRequestHead& request) {
    for (const auto& [name, value] : request.headers)
        if (name.starts_with("x-vaelbeam-")) return true;
    const auto* type = request.header("content-type");
    if (!type) return false;
    // Parameters are cut off, so "application/json; charset=utf-8" counts as JSON; without a
    // semicolon the whole value is taken.
    const std::string_view mediaType = std::string_view(*type).substr(0, type->find(';'));
    return text::asciiLowercased(text::trimmed(mediaType)) == "application/json";
}

}  // namespace vael::LANRequestGuards
