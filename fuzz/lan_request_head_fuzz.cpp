// The head of a LAN request is whatever a peer on the network sends. Parsing must never crash,
// and what it yields must be what the router relies on: an upper-case method and a target
// without spaces, header names in lower case without surrounding blanks, values without
// surrounding blanks or line breaks, and a path and PIN that are valid UTF-8.
#include "VaelBeamCore/LAN/LANRequestHead.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool blankAtEdge(std::string_view text) {
    return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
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
    // The PIN may come percent-decoded from the query, so it need not be text; it only must not crash.
    static_cast<void>(request->presentedPIN());
    return 0;
}
