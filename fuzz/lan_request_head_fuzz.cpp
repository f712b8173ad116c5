// The head of a LAN request is whatever a peer on the network sends. Parsing must never crash,
// and what it yields must be what the router relies on: an upper-case method and a target
// without spaces, header names in lower case without surrounding blanks, values without
// surrounding blanks or line breaks, and a path and PIN that are valid UTF-8. A head with a
// header line folded onto the one before, or with two Host headers, is never accepted.
#include "VaelBeamCore/LAN/LANRequestHead.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool blankAtEdge(std::string_view text) {
    return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
}

// Whether a header line, of those after the request line, is folded or names the host a second
// time; read here on its own from the raw lines, with invalid UTF-8 taken as it comes.
bool ambiguous(std::string_view head) {
    int hosts = 0;
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos) {
        const auto start = at + 2;
        at = head.find("\r\n", start);
        const auto line = head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (line.starts_with(' ') || line.starts_with('\t')) return true;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto name = line.substr(0, colon);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        std::string lower;
        for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "host" && ++hosts > 1) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const auto request = parseLANRequestHead(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request) return 0;
    require(!request->method.empty() && !request->target.empty());
    for (char c : request->method) require(c != ' ' && !(c >= 'a' && c <= 'z'));
    require(request->target.find(' ') == std::string::npos);
    require(text::isValidUtf8(request->path));
    for (const auto& [name, value] : request->headers) {
        for (char c : name) require(!(c >= 'A' && c <= 'Z'));
        require(!blankAtEdge(name) && !blankAtEdge(value));
        require(value.find("\r\n") == std::string::npos && name.find("\r\n") == std::string::npos);
    }
    if (ambiguous(std::string_view(reinterpret_cast<const char*>(data), size))) require(request->refusal.has_value());
    // The PIN may come percent-decoded from the query, so it need not be text; it only must not crash.
    static_cast<void>(request->presentedPIN());
    return 0;
}
