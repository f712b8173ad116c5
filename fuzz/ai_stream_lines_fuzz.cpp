// A chat endpoint's streamed body and error replies are outside bytes. Split at any point, a body
// must give the same lines as in one piece; no line may pass the bound; each line of each
// provider must parse to a piece, an end or nothing, and any reply must map to an error.
#include "VaelKit/AI/VaelAIClient.hpp"
#include "VaelKit/AI/VaelAIClientWire.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(vael::ByteView body, std::size_t cut) {
    vael::aiwire::LineSplitter splitter(4096);
    std::vector<std::string> out;
    const auto onLine = [&](std::string_view line) {
        if (line.size() > 4096) std::abort();
        out.emplace_back(line);
    };
    try {
        splitter.feed(body.subspan(0, cut), onLine);
        splitter.feed(body.subspan(cut), onLine);
        splitter.finish(onLine);
    } catch (const vael::HttpError&) {
        out.push_back("<too long>");
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const ByteView body(data, size);
    const auto whole = lines(body, size);
    const auto split = lines(body, size / 2);
    if (whole != split) std::abort();
    for (const auto& line : whole)
        for (const auto provider : allAIProviders()) {
            const auto outcome = aiwire::parseStreamLine(provider, line);
            if (outcome.piece && outcome.piece->empty()) std::abort();
        }
    for (const long status : {402L, 500L}) {
        const auto error = VaelAIClient::parseHTTPError(status, body);
        if (error.errorCase() == VaelAIClientError::Case::httpError && text::graphemeCount(error.message()) > 300)
            std::abort();
    }
    try {
        const Json object = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        aiwire::extractNonStreamingContent(object);
        aiwire::extractBillingBalance(nullptr, &object);
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
