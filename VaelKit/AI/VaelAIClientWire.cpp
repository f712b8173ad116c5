/*
 * Turns replies from chat endpoints into answer text, stream pieces and billing values. A streamed
 * body passes through LineSplitter, and each finished line suits parseStreamLine, which picks the
 * Ollama or the OpenAI-compatible rules by provider. Lookups use helpers that give null for a
 * missing key or a wrong kind, so an unexpected shape falls through to the next rule instead of
 * throwing. The pointers they return lead into the caller's Json, which must outlive them. Only
 * LineSplitter keeps state between calls: feed it chunks in arrival order, then call finish.
 */
#include "VaelKit/AI/VaelAIClientWire.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <strings.h>
#include <charconv>
#include <cmath>

namespace vael::aiwire {

namespace {

// A key holding JSON null still gives a non-null pointer, so callers test the kind themselves.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* textMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const Json* objectMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

// A non-empty array whose elements are all objects, as the endpoints send choices and parts.
const Json* arrayOfObjects(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_array()) return nullptr;
    // One element of another kind rejects the whole array. An empty array passes this loop and is
    // returned, which is why firstChoice tests for it before calling front().
    for (const Json& element : *value)
        if (!element.is_object()) return nullptr;
    return value;
}

// Parts without a string "text" are skipped and add no separator. The flag, not joined.empty(),
// decides on the separator, so an empty first text still counts: "" and "a" joined by a line break
// give a line break and then "a".
std::string joinedTexts(const Json& parts, std::string_view separator) {
    std::string joined;
    bool first = true;
    for (const Json& part : parts) {
        const std::string* text = textMember(part, "text");
        if (!text) continue;
        if (!first) joined += separator;
        joined += *text;
        first = false;
    }
    return joined;
}

const Json* firstChoice(const Json& object) {
    const Json* choices = arrayOfObjects(object, "choices");
    return choices && !choices->empty() ? &choices->front() : nullptr;
}

// The first match wins. Sizes are compared first because strncasecmp looks only at the given
// length and would otherwise accept a longer header that merely begins with the name.
std::optional<std::string> headerValue(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    return std::nullopt;
}

std::optional<double> finiteNumberIn(std::string_view raw) {
    const std::string trimmed = text::trimmed(raw);
    std::string_view digits = trimmed;
    // std::from_chars rejects a leading plus, so "+5" is read as "5".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed, so "12.5 USD" gives none. from_chars also accepts "inf" and
    // "nan", which the finiteness test turns away.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Malformed JSON and valid JSON of another kind both give none, so one bad stream line is dropped
// and reading can go on.
std::optional<Json> objectIn(std::string_view text) {
    try {
        Json parsed = json::parse(text);
        if (parsed.is_object()) return parsed;
    } catch (const JsonDecodeError&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> extractNonStreamingContent(const Json& object) {
    if (const Json* choice = firstChoice(object)) {
        if (const Json* message = objectMember(*choice, "message")) {
            // A string content settles the answer even when it is empty; the top-level rules are
            // then not tried.
            if (const std::string* content = textMember(*message, "content")) return text::trimmed(*content);
            if (const Json* parts = arrayOfObjects(*message, "content")) {
                const std::string joined = joinedTexts(*parts, "\n");
                // Tested before trimming: parts without any text go on to the top-level rules,
                // while parts holding only blanks return an empty string.
                if (!joined.empty()) return text::trimmed(joined);
            }
        }
    }
    if (const Json* message = objectMember(object, "message"))
        if (const std::string* content = textMember(*message, "content")) return text::trimmed(*content);
    if (const std::string* response = textMember(object, "response")) return text::trimmed(*response);
    return std::nullopt;
}

// Pieces are not trimmed, since blanks at their edges belong to the answer: "Hello" and " world"
// must join with the space kept.
std::optional<std::string> extractOpenAIStreamDelta(const Json& object) {
    const Json* choice = firstChoice(object);
    if (!choice) return std::nullopt;
    if (const Json* delta = objectMember(*choice, "delta")) {
        if (const std::string* content = textMember(*delta, "content")) return *content;
        if (const Json* parts = arrayOfObjects(*delta, "content")) {
            std::string joined = joinedTexts(*parts, "");
            // Parts without text end the search here, whereas a delta with no usable content at
            // all, such as one holding only a role, falls through to "message" and "text".
            if (joined.empty()) return std::nullopt;
            return joined;
        }
    }
    if (const Json* message = objectMember(*choice, "message"))
        if (const std::string* content = textMember(*message, "content")) return *content;
    if (member(*choice, "text")) {
        if (const std::string* text = textMember(*choice, "text")) return *text;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> extractOllamaStreamDelta(const Json& object) {
    if (const Json* message = objectMember(object, "message"))
        if (const std::string* content = textMember(*message, "content")) return *content;
    if (const std::string* response = textMember(object, "response")) return *response;
    return std::nullopt;
}

std::optional<double> parseFiniteDouble(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (value.is_string()) return finiteNumberIn(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Either pointer may be null. Each value is filled on its own, so dollars may come from the body
// and credits from a header.
BillingBalance extractBillingBalance(const std::vector<std::pair<std::string, std::string>>* headers,
                                     const Json* object) {
    BillingBalance balance;
    if (const Json* billing = object ? objectMember(*object, "zantheron_billing") : nullptr) {
        const auto number = [&](std::string_view key) -> std::optional<double> {
            const Json* value = member(*billing, key);
            return value ? parseFiniteDouble(*value) : std::nullopt;
        };
        balance.availableUSD = number("available_usd");
        // The test is for presence, not for zero: a balance of 0 is kept and neither micros nor a
        // header replaces it. Micros are millionths, so 2500000 becomes 2.5.
        if (!balance.availableUSD)
            if (const auto micros = number("available_micros")) balance.availableUSD = *micros / 1'000'000.0;
        balance.creditsAvailable = number("credits_available");
    }
    if (headers) {
        const auto number = [&](std::string_view name) -> std::optional<double> {
            const auto value = headerValue(*headers, name);
            return value ? finiteNumberIn(*value) : std::nullopt;
        };
        if (!balance.availableUSD) balance.availableUSD = number("X-Zanther-Available-Usd");
        if (!balance.creditsAvailable) balance.creditsAvailable = number("X-Zanther-Credits-Available");
    }
    return balance;
}

// Each line is judged alone, and one that fits no rule gives an empty outcome rather than an
// error.
StreamLine parseStreamLine(VaelAIProvider provider, std::string_view line) {
    StreamLine outcome;
    const std::string trimmed = text::trimmed(line);
    if (trimmed.empty()) return outcome;
    const auto nonEmpty = [](std::optional<std::string> piece) {
        return piece && !piece->empty() ? piece : std::nullopt;
    };

    if (provider == VaelAIProvider::ollamaLocal) {
        const auto object = objectIn(trimmed);
        if (!object) return outcome;
        outcome.piece = nonEmpty(extractOllamaStreamDelta(*object));
        const Json* done = member(*object, "done");
        // The same line may carry a last piece and the end mark, so a caller should use the piece
        // before it stops.
        outcome.endsStream = done && done->is_boolean() && done->get<bool>();
        return outcome;
    }

    // Comment lines and the other fields of server-sent events carry no answer text.
    for (const std::string_view skipped : {":", "event:", "id:", "retry:"})
        if (trimmed.starts_with(skipped)) return outcome;
    std::string payload;
    if (trimmed.starts_with("data:"))
        payload = text::trimmed(std::string_view(trimmed).substr(5));
    else if (trimmed.starts_with('{'))
        payload = trimmed;
    else
        return outcome;
    // Must come before objectIn, which would discard this marker as a non-object and lose the end
    // of the stream.
    if (payload == "[DONE]") {
        outcome.endsStream = true;
        return outcome;
    }
    const auto object = objectIn(payload);
    if (!object) return outcome;
    // Billing is read whether or not the event also holds a piece. A line has no headers, hence
    // the null.
    if (provider == VaelAIProvider::zantherOnCredits) outcome.billing = extractBillingBalance(nullptr, &*object);
    outcome.piece = nonEmpty(extractOpenAIStreamDelta(*object));
    return outcome;
}

// Chunks may break a line anywhere, even between CR and LF: "ab" then "c", CR, LF, "d" reports
// "abc" and keeps "d" pending. The view handed to onLine is valid only during that call.
void LineSplitter::feed(ByteView bytes, const std::function<void(std::string_view line)>& onLine) {
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view head = rest.substr(0, newline);
        // Checked before appending, so pending_ never grows past the limit. A CR counts towards
        // it, as it is removed only once the LF arrives.
        if (pending_.size() + head.size() > maxLineBytes_)
            throw HttpError::transport("A streamed line is longer than " + std::to_string(maxLineBytes_) + " bytes.");
        pending_.append(head);
        if (newline == std::string_view::npos) return;
        rest.remove_prefix(newline + 1);
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        // The line is moved out and pending_ cleared before the callback, so a callback that
        // throws does not leave this line to be glued to the next.
        const std::string line = std::move(pending_);
        pending_.clear();
        onLine(line);
    }
}

// Does nothing when the body ended with LF or when called a second time.
void LineSplitter::finish(const std::function<void(std::string_view line)>& onLine) {
    if (pending_.empty()) return;
    if (pending_.back() == '\r') pending_.pop_back();
    const std::string line = std::move(pending_);
    pending_.clear();
    onLine(line);
}

}  // namespace vael::aiwire
