#pragma once
// The head of one request to the LAN service, as its reader understands it: lenient by design
// (a lower-case method and a request line without a version are accepted), since browsers,
// phones and hand-written peers all talk to it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

struct LANRequestHead {
    std::string method;  // upper case
    std::string target;  // as sent
    // The target's path, percent-decoded; the target itself when it is not a well-formed URL
    // reference.
    std::string path;
    std::optional<std::string> query;  // still encoded; none without a "?"
    // Names in lower case; of two headers with one name the later wins, but for Content-Length,
    // whose values are joined into one list ("5, 5").
    std::map<std::string, std::string, std::less<>> headers;
    // Why the head is refused though it was read: the host it names, or a header, would depend
    // on which reading of it one believes (two Host headers, a header line folded onto the one
    // before it).
    std::optional<std::string> refusal;

    const std::string* header(std::string_view lowerCaseName) const;
    // The header "x-vaelbeam-pin" when present (even empty), else the first query item "pin"
    // when it has a value, else the empty text.
    std::string presentedPIN() const;
};

// The head is the bytes before the blank line. Invalid UTF-8 is replaced, not refused. nullopt
// when the request line has fewer than two space-separated pieces.
std::optional<LANRequestHead> parseLANRequestHead(std::string_view head);

}  // namespace vael
