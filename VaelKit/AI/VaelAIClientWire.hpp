#pragma once
// The chat endpoints' wire formats as the client reads them: answer texts, stream lines, billing
// values and error bodies. Include only from .cpp files: it brings in the JSON library.

#include "VaelKit/AI/VaelAIClientError.hpp"
#include "VaelKit/AI/VaelAIConfig.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Net/HttpSession.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vael::aiwire {

// The answer text of a one-shot reply: the first choice's message (a text, or its parts' texts
// joined by a line break), else a top-level message or response; trimmed. None when no rule fits.
std::optional<std::string> extractNonStreamingContent(const Json& object);
// The piece of one OpenAI-compatible event (its parts joined without a separator).
std::optional<std::string> extractOpenAIStreamDelta(const Json& object);
// The piece of one Ollama line.
std::optional<std::string> extractOllamaStreamDelta(const Json& object);
// A JSON number, or a text holding a decimal number; none for anything else, infinity or NaN.
std::optional<double> parseFiniteDouble(const Json& value);

struct BillingBalance {
    std::optional<double> availableUSD;
    std::optional<double> creditsAvailable;

    bool any() const { return availableUSD || creditsAvailable; }
};
// From "zantheron_billing" of the object, then from the reply's headers for what it lacks.
BillingBalance extractBillingBalance(const std::vector<std::pair<std::string, std::string>>* headers,
                                     const Json* object);

// What one line of a streamed body says.
struct StreamLine {
    std::optional<std::string> piece;  // a non-empty text to hand on
    bool endsStream = false;           // "[DONE]", or an Ollama line with "done" true
    BillingBalance billing;            // the credits gateway's event values
};
StreamLine parseStreamLine(VaelAIProvider provider, std::string_view line);

// Splits a body into lines at LF, dropping a CR before it. A line longer than `maxLineBytes`
// fails as a transport error: a server cannot make the client hold an endless line.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}
    void feed(ByteView bytes, const std::function<void(std::string_view line)>& onLine);
    // The last line, when the body did not end with a line break.
    void finish(const std::function<void(std::string_view line)>& onLine);

private:
    std::size_t maxLineBytes_;
    std::string pending_;
};

}  // namespace vael::aiwire
