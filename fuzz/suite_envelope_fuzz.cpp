// Suite command envelopes arrive in a mailbox any program of the user may write, and sibling
// tools print what they like. Any bytes must decode to an envelope or a JsonDecodeError, a
// decoded envelope must survive writing and reading back, its tool call may hold no empty
// argument, and a tool's output always gives a summary.
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Suite/VaelSuiteCLIBridge.hpp"
#include "VaelKit/Suite/VaelSuiteCommand.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (VaelSuiteCLIBridge::extractSummary(text, text, "tool", std::int32_t(size % 3)).empty()) std::abort();

    VaelSuiteCommandEnvelope envelope;
    try {
        envelope = VaelSuiteCommandEnvelope::decode(text);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    const auto written = envelope.encode();
    if (!written || VaelSuiteCommandEnvelope::decode(*written) != envelope) std::abort();
    if (const auto call = VaelSuiteCLIBridge::invocation(envelope))
        for (const auto& argument : call->arguments)
            if (argument.empty()) std::abort();
    return 0;
}
