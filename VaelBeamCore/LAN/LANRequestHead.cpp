/*
 * Turns the raw bytes of a request head into a method, a target, a path, a query and a map of
 * headers. Parsing works on views into one repaired UTF-8 copy, and what the result keeps is
 * copied out before that text goes. A head too short to have a target gives nothing, while an
 * ambiguous one is still returned with its refusal set, so callers must look at the refusal before
 * acting on it. The PIN lookup later reads the stored headers and query.
 */
#include "VaelBeamCore/LAN/LANRequestHead.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/UrlComponents.hpp"

#include <vector>

namespace vael {
namespace {

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of nothing but blanks ends here, so the search from the end below always finds a
    // character.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The result has at least one piece, even for empty text, which lets the parser take the first
// line unchecked. Empty pieces are kept: "a&&b" gives "a", "" and "b". The pieces are views, so
// the text must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + separator.size();
    }
}

// Characters no URL reference may hold unescaped: anything outside printable ASCII and the
// delimiters RFC 3986 excludes.
bool isURLCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
}

// The path and query of the target as a reference against a fixed origin, or nullopt when the
// target is not a well-formed reference.
std::optional<std::pair<std::string, std::optional<std::string>>> resolveTarget(std::string_view target) {
    for (char c : target)
        if (!isURLCharacter(c)) return std::nullopt;
    const std::string url = "http://127.0.0.1" + std::string(target);
    const auto parts = UrlComponents::split(url);
    if (!parts) return std::nullopt;
    const auto path = text::strictPercentDecoded(parts->path);
    // Both parts must decode strictly, so a broken escape such as "%zz" in either rejects the
    // target. The query is only tested, not replaced: decoding "%26" now would make it look like a
    // separator between items.
    if (!path || (parts->query && !text::strictPercentDecoded(*parts->query))) return std::nullopt;
    return std::pair{text::validUtf8(*path), parts->query ? std::optional<std::string>(*parts->query) : std::nullopt};
}

}  // namespace

const std::string* LANRequestHead::header(std::string_view lowerCaseName) const {
    // The pointer refers into the map and holds only while that header stays there.
    const auto it = headers.find(lowerCaseName);
    return it == headers.end() ? nullptr : &it->second;
}

std::string LANRequestHead::presentedPIN() const {
    if (const auto* pin = header("x-vaelbeam-pin")) return *pin;
    if (!query) return {};
    // The first item named "pin" settles it: "a=1&pin=42&pin=7" gives "42", and a bare "pin"
    // before them would give the empty text.
    for (const auto item : split(*query, "&")) {
        const auto equals = item.find('=');
        // The item is split while still encoded and its name decoded afterwards, so "p%69n" also
        // counts as "pin".
        if (text::percentDecoded(item.substr(0, equals)) != "pin") continue;
        if (equals == std::string_view::npos) return {};
        return text::percentDecoded(item.substr(equals + 1));
    }
    return {};
}

std::optional<LANRequestHead> parseLANRequestHead(std::string_view rawHead) {
    const std::string head = text::validUtf8(rawHead);
    const auto lines = split(head, "\r\n");

    std::vector<std::string_view> pieces;
    // Empty pieces are dropped, so a run of spaces separates like a single one.
    for (const auto piece : split(lines.front(), " "))
        if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() < 2) return std::nullopt;

    LANRequestHead request;
    for (char c : pieces[0]) request.method += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    request.target = std::string(pieces[1]);
    if (auto resolved = resolveTarget(request.target)) {
        request.path = std::move(resolved->first);
        request.query = std::move(resolved->second);
    } else {
        // A malformed target leaves the query unset, so a "?" in it remains part of the path.
        request.path = request.target;
    }

    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].starts_with(' ') || lines[i].starts_with('\t')) {
            // Parsing goes on after a refusal, so the result still has its other headers; a later
            // refusal replaces the text of an earlier one.
            request.refusal = "Folded header lines are not supported";
            continue;
        }
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        auto name = text::asciiLowercased(trimmedSpacesAndTabs(lines[i].substr(0, colon)));
        // The second Host still overwrites the first below; only the refusal shows that there were
        // two.
        if (name == "host" && request.headers.contains(name)) request.refusal = "More than one Host header";
        std::string value(trimmedSpacesAndTabs(lines[i].substr(colon + 1)));
        // A second length must not silently replace the first: the body's framing would then
        // depend on which one a reader believes.
        if (const auto known = request.headers.find(name); known != request.headers.end() && name == "content-length")
            value = known->second + (value.empty() ? "," : ", " + value);
        // Lengths "5" and "5" are stored as "5, 5", and "5" followed by an empty one as "5,", so a
        // repeated length never looks like a single plain number.
        request.headers.insert_or_assign(std::move(name), std::move(value));
    }
    return request;
}

}  // namespace vael
