// Anything on this machine may connect to the sign-in listener and send any bytes. The request
// line reader takes at most one request line's worth, and what it finds is a stray request, a
// refusal or a usable code: a code is never empty and never surrounded by white space, and every
// text that reaches a page or a message is valid UTF-8 and shown escaped.
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Credits/VaelLoopbackHTTP.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    if (size > 16384) return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    const platform::UniqueFd browser(ends[0]), listener(ends[1]);
    if (size > 0 && ::send(browser.get(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(size)) return 0;
    ::shutdown(browser.get(), SHUT_WR);

    VaelLoopbackCancelSignal signal;
    const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const auto target = VaelLoopbackHTTP::readRequestTarget(listener.get(), later, later, signal);
    if (!target) return 0;
    if (target->empty() || target->size() > VaelLoopbackHTTP::maxRequestBytes || !text::isValidUtf8(*target))
        std::abort();
    const auto outcome = VaelLoopbackHTTP::classifyRequestTarget(*target, "expected-state-value");
    using Kind = VaelLoopbackRequestOutcome::Kind;
    if (outcome.kind == Kind::callback && (outcome.text.empty() || text::trimmed(outcome.text) != outcome.text))
        std::abort();
    if (!text::isValidUtf8(outcome.text)) std::abort();
    if (outcome.kind == Kind::declined) {
        const std::string page = VaelLoopbackHTTP::htmlResponse(400, "Bad Request", "t", outcome.text, "#ff647c");
        const auto body = page.find("<p style=");
        if (body == std::string::npos || page.find('<', page.find('>', body) + 1) != page.find("</p>", body))
            std::abort();
    }
    return 0;
}
