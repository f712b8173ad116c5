/*
 * Turns two prompts into one HTTP POST and the reply into text. Both ways of asking go through
 * buildRequest, which settles endpoint and credential before anything is sent. The one-shot call
 * waits for the whole body and reads it as a JSON object. The streaming call runs the transfer on
 * a worker thread, which cuts the body into lines and puts text pieces into a mutex-guarded queue
 * that the reader empties. The worker must end that queue on every path, since a waiting reader
 * wakes only for a piece or the end.
 */
#include "VaelKit/AI/VaelAIClient.hpp"

#include "VaelKit/AI/VaelAIClientWire.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

namespace vael {

namespace {

// A chat endpoint must be an absolute http or https address with a host.
std::optional<ParsedUrl> endpointOf(const std::string& url) {
    auto parsed = parseUrl(url);
    if (!parsed || parsed->host.empty() || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
    return parsed;
}

int effectivePort(const ParsedUrl& url) { return url.port.value_or(url.scheme == "https" ? 443 : 80); }

bool sameOrigin(const ParsedUrl& a, const ParsedUrl& b) {
    return a.scheme == b.scheme && text::asciiLowercased(a.host) == text::asciiLowercased(b.host) &&
           effectivePort(a) == effectivePort(b);
}

std::string bytesText(ByteView data) { return std::string(reinterpret_cast<const char*>(data.data()), data.size()); }

// Counts user-perceived characters rather than bytes, so the cut never falls inside a multi-byte
// character or between a letter and its combining mark. A text shorter than the limit comes back
// whole.
std::string firstGraphemes(const std::string& text, std::size_t count) {
    std::string out;
    std::size_t taken = 0;
    for (const std::string& grapheme : text::graphemes(text)) {
        if (taken++ == count) break;
        out += grapheme;
    }
    return out;
}

// Thrown from the body callback to end the transfer once the stream has said its last word.
struct StreamFinished {};

}  // namespace

void VaelAIChatStream::Queue::push(std::string piece) {
    {
        std::lock_guard lock(mutex);
        pieces.push_back(std::move(piece));
    }
    // Notified after the lock is released, so that the woken reader does not at once block on the
    // mutex.
    changed.notify_all();
}

// A null failure means a normal end. The flag and the error change under one lock, so the reader
// never sees the end without its cause.
void VaelAIChatStream::Queue::end(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex);
        ended = true;
        error = std::move(failure);
    }
    changed.notify_all();
}

// Only asks for the stop; the std::jthread member then joins as it is destroyed, so destruction
// waits until the worker has returned. On a moved-from stream the request does nothing.
VaelAIChatStream::~VaelAIChatStream() { cancel(); }

void VaelAIChatStream::cancel() { worker_.request_stop(); }

std::optional<std::string> VaelAIChatStream::next() {
    std::unique_lock lock(queue_->mutex);
    queue_->changed.wait(lock, [&] { return !queue_->pieces.empty() || queue_->ended; });
    // Queued pieces come before the end or the error, so text that arrived ahead of a failure is
    // still delivered. Once the queue is empty and ended, each further call gives the same outcome
    // again.
    if (!queue_->pieces.empty()) {
        std::string piece = std::move(queue_->pieces.front());
        queue_->pieces.pop_front();
        return piece;
    }
    if (queue_->error) std::rethrow_exception(queue_->error);
    return std::nullopt;
}

VaelAIClient::VaelAIClient(std::shared_ptr<const HttpSession> session,
                           std::shared_ptr<VaelCreditsAccountManager> accountManager, BillingUpdate onBillingUpdate,
                           std::shared_ptr<VaelCreditsAccountStore> creditsStore)
    : session_(std::move(session)),
      accountManager_(std::move(accountManager)),
      onBillingUpdate_(std::move(onBillingUpdate)),
      creditsStore_(std::move(creditsStore)) {}

// The bearer value for this request, or nullopt when the request goes out without an Authorization
// header. Throws when the provider needs a credential and none may be used.
std::optional<std::string> VaelAIClient::credential(const VaelAIConfig& config,
                                                    const std::optional<std::string>& apiKey) const {
    // A key of nothing but blanks counts as no key.
    const std::string key = text::trimmed(apiKey.value_or(""));
    // Anyone on the way reads what plain http carries: a key goes only over https, or to this
    // machine's loopback, where a local server may listen without TLS.
    const auto userKey = [&] {
        if (!isSecureOrLoopbackURL(config.endpointURL)) throw VaelAIClientError::insecureEndpoint();
        return key;
    };
    switch (config.provider) {
        // A key passed along for the local server is ignored, not sent.
        case VaelAIProvider::ollamaLocal: return std::nullopt;
        case VaelAIProvider::openAI:
            if (key.empty()) throw VaelAIClientError::missingAPIKey();
            return userKey();
        case VaelAIProvider::zantherOnCredits: {
            // The user's own key takes precedence over the account token. It is not tied to the
            // gateway's origin, only to the transport rule in userKey.
            if (!key.empty()) return userKey();
            // The account token belongs to the gateway: it goes nowhere else, and never in the clear.
            const auto endpoint = endpointOf(config.endpointURL);
            const auto gateway =
                endpointOf(VaelCreditsAccountManager::resolvedGatewayURL(accountManager_->gatewayURLOverride()));
            // The origin is checked before the saved token is read. An endpoint that may not have
            // the token is reported as a missing key, because from here only a key of the user's
            // own could serve it.
            if (!endpoint || !gateway || !sameOrigin(*endpoint, *gateway) || !isSecureOrLoopbackURL(config.endpointURL))
                throw VaelAIClientError::missingAPIKey();
            auto token = accountManager_->savedToken();
            if (!token || token->empty()) throw VaelAIClientError::missingAPIKey();
            return token;
        }
    }
    return std::nullopt;
}

HttpRequest VaelAIClient::buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                       const VaelAIConfig& config, const std::optional<std::string>& apiKey,
                                       bool stream, std::string& body) const {
    // Comes before the credential check, so a malformed address is reported as such even when the
    // key is missing too.
    if (!endpointOf(config.endpointURL)) throw VaelAIClientError::invalidEndpoint();
    const auto bearer = credential(config, apiKey);

    HttpRequest request(config.endpointURL, "POST");
    request.setHeader("Content-Type", "application/json");
    // Ollama's own API streams one JSON object per line, not server-sent events, so it is not
    // asked for them.
    if (stream && config.provider != VaelAIProvider::ollamaLocal) request.setHeader("Accept", "text/event-stream");
    if (bearer) request.setHeader("Authorization", "Bearer " + *bearer);
    if (config.provider == VaelAIProvider::zantherOnCredits)
        request.setHeader("X-Zanther-App", VaelCreditsAccountManager::currentAppHeader());

    Json document{{"model", config.model},
                  {"messages", Json::array({{{"role", "system"}, {"content", systemPrompt}},
                                            {{"role", "user"}, {"content", userPrompt}}})}};
    // Ollama streams unless told otherwise, so it needs an explicit false for a one-shot answer.
    // For the other providers the field is left out when not streaming.
    if (stream || config.provider == VaelAIProvider::ollamaLocal) document["stream"] = stream;
    body = document.dump();
    // The request is given a view into the caller's string. Both callers declare that string
    // before the request, so it outlives the request and stays unchanged during the send.
    request.body = HttpBody::bytes(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    return request;
}

std::string VaelAIClient::complete(const std::string& systemPrompt, const std::string& userPrompt,
                                   const VaelAIConfig& config, const std::optional<std::string>& apiKey,
                                   std::stop_token stop) const {
    std::string body;
    const HttpRequest request = buildRequest(systemPrompt, userPrompt, config, apiKey, false, body);
    HttpSendOptions options;
    options.idleTimeout = oneShotIdleTimeout;
    options.maxResponseBytes = maxAnswerBytes;
    const HttpResponse response = session_->send(request, options, stop);
    // A failed status throws before the body is searched for a balance, so an error reply updates
    // no credits.
    if (!isHttpSuccess(response.status)) throw parseHTTPError(response.status, response.body);

    // Stays empty for malformed JSON and for valid JSON that is no object, such as an array. The
    // parse error is swallowed here so that a balance in the headers is still reported before
    // emptyResponse is thrown.
    std::optional<Json> object;
    try {
        Json parsed = json::parse(bytesText(response.body));
        if (parsed.is_object()) object = std::move(parsed);
    } catch (const JsonDecodeError&) {
    }
    if (config.provider == VaelAIProvider::zantherOnCredits) {
        const auto balance = aiwire::extractBillingBalance(&response.headers, object ? &*object : nullptr);
        if (balance.any()) notifyBillingUpdate(balance.availableUSD, balance.creditsAvailable, stop);
    }
    if (!object) throw VaelAIClientError::emptyResponse();
    auto content = aiwire::extractNonStreamingContent(*object);
    if (!content) throw VaelAIClientError::emptyResponse();
    return std::move(*content);
}

VaelAIChatStream VaelAIClient::completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                                 const VaelAIConfig& config,
                                                 const std::optional<std::string>& apiKey) const {
    auto queue = std::make_shared<VaelAIChatStream::Queue>();
    VaelAIChatStream stream(queue);
    // The thread holds copies of everything it reads, so it outlives neither client nor caller.
    stream.worker_ =
        std::jthread([client = *this, systemPrompt, userPrompt, config, apiKey, queue](std::stop_token stop) {
            // An exception leaving a thread function would terminate the process, so each one is
            // caught and handed to the reader. Even a missing key or a bad endpoint therefore
            // surfaces from next(), not from completeStreaming. Cancellation counts as a normal
            // end.
            try {
                client.stream(systemPrompt, userPrompt, config, apiKey, *queue, stop);
                queue->end(nullptr);
            } catch (const HttpError& error) {
                queue->end(error.kind() == HttpError::Kind::cancelled ? nullptr : std::current_exception());
            } catch (...) {
                queue->end(std::current_exception());
            }
        });
    return stream;
}

void VaelAIClient::stream(const std::string& systemPrompt, const std::string& userPrompt, const VaelAIConfig& config,
                          const std::optional<std::string>& apiKey, VaelAIChatStream::Queue& queue,
                          std::stop_token stop) const {
    std::string body;
    const HttpRequest request = buildRequest(systemPrompt, userPrompt, config, apiKey, true, body);

    // Set as soon as the headers arrive, because a stream that finishes early leaves send by an
    // exception and never reaches the assignment after it.
    std::optional<std::vector<std::pair<std::string, std::string>>> head;
    aiwire::BillingBalance fromEvents;
    const auto onLine = [&](std::string_view line) {
        // Checked for each line, so lines still waiting in a received chunk are not delivered
        // after a cancel.
        if (stop.stop_requested()) throw HttpError::cancelled();
        const aiwire::StreamLine outcome = aiwire::parseStreamLine(config.provider, line);
        // A later event's value replaces an earlier one, and any event's value the head's.
        if (outcome.billing.availableUSD) fromEvents.availableUSD = outcome.billing.availableUSD;
        if (outcome.billing.creditsAvailable) fromEvents.creditsAvailable = outcome.billing.creditsAvailable;
        // The piece is queued before the end is acted on, so a last line that carries both loses
        // no text.
        if (outcome.piece) queue.push(*outcome.piece);
        if (outcome.endsStream) throw StreamFinished{};
    };
    // Lives outside the body callback because a chunk may end in the middle of a line; the rest
    // arrives with a later chunk.
    aiwire::LineSplitter splitter(maxStreamLineBytes);

    HttpSendOptions options;
    options.idleTimeout = streamingIdleTimeout;
    options.onResponseHead = [&](const auto& headers) { head = headers; };
    options.onBody = [&](ByteView chunk) { splitter.feed(chunk, onLine); };
    try {
        const HttpResponse response = session_->send(request, options, stop);
        if (!isHttpSuccess(response.status)) {
            // Keeps the view inside the body: 200 bytes stay 200, while 20000 are cut to the first
            // 8192.
            const std::size_t kept = std::min(response.body.size(), streamErrorBodyBytes);
            throw parseHTTPError(response.status, ByteView(response.body.data(), kept));
        }
        head = response.headers;
        // Handles a last line that came without a line break. It stays inside the try because that
        // line, too, may end the stream by throwing.
        splitter.finish(onLine);
    } catch (const StreamFinished&) {
    }
    if (config.provider != VaelAIProvider::zantherOnCredits) return;
    aiwire::BillingBalance balance = head ? aiwire::extractBillingBalance(&*head, nullptr) : aiwire::BillingBalance{};
    // The two figures are merged separately. If the headers report 5.00 USD and 40 credits and an
    // event only 4.90 USD, the result is 4.90 USD and 40 credits.
    if (fromEvents.availableUSD) balance.availableUSD = fromEvents.availableUSD;
    if (fromEvents.creditsAvailable) balance.creditsAvailable = fromEvents.creditsAvailable;
    if (balance.any()) notifyBillingUpdate(balance.availableUSD, balance.creditsAvailable, stop);
}

void VaelAIClient::notifyBillingUpdate(std::optional<double> availableUSD, std::optional<double> creditsAvailable,
                                       std::stop_token stop) const {
    // The callback runs on the thread that made the request, which for a stream is its worker, and
    // it replaces the store entirely.
    if (onBillingUpdate_) {
        onBillingUpdate_(availableUSD, creditsAvailable);
        return;
    }
    auto store = creditsStore_ ? creditsStore_ : VaelCreditsAccountStore::shared();
    // Waits for the store's thread to take the balance, unless the caller gives up first.
    struct Handover {
        std::mutex mutex;
        std::condition_variable_any done;
        bool applied = false;
    };
    // Shared with the posted task, because a stop can end the wait below while the task has yet to
    // run and still needs the mutex and the flag.
    auto handover = std::make_shared<Handover>();
    store->executor()->post([store, handover, availableUSD, creditsAvailable] {
        // The store is updated before the lock is taken, so the waiter cannot see the flag until
        // the balance is in place.
        store->applyLiveBillingBalance(availableUSD, creditsAvailable);
        std::lock_guard lock(handover->mutex);
        handover->applied = true;
        handover->done.notify_all();
    });
    std::unique_lock lock(handover->mutex);
    // A stop ends only the waiting: the posted task stays queued and can still apply the balance.
    // With a default token, only the task itself ends the wait.
    handover->done.wait(lock, stop, [&] { return handover->applied; });
}

VaelAIClientError VaelAIClient::parseHTTPError(long statusCode, ByteView data) {
    const std::string raw = bytesText(data);
    // Bytes that are not valid UTF-8 count as no text, so they never reach an error message.
    const std::string bodyText = text::isValidUtf8(raw) ? text::trimmed(raw) : std::string();

    std::optional<std::string> code, message, app;
    try {
        const Json document = json::parse(raw);
        if (document.is_object()) {
            // A value of another type, such as a numeric code, counts as absent, so the search
            // moves on to the next place.
            const auto textAt = [](const Json* object, const char* key) -> std::optional<std::string> {
                if (!object || !object->is_object()) return std::nullopt;
                const auto found = object->find(key);
                if (found == object->end() || !found->is_string()) return std::nullopt;
                return found->get<std::string>();
            };
            // Accepts "error" as a string or as an object, besides fields at the top level; the
            // first text found wins. With status 429, {"error":{"type":"quota","message":"Too
            // many"}} gives the code "quota" and the message "Too many", and the message is what
            // gets shown.
            const auto errorValue = document.find("error");
            const Json* error = errorValue != document.end() && errorValue->is_object() ? &*errorValue : nullptr;
            if (errorValue != document.end() && errorValue->is_string()) code = errorValue->get<std::string>();
            if (!code) code = textAt(error, "code");
            if (!code) code = textAt(error, "type");
            if (!code) code = textAt(&document, "code");
            message = textAt(&document, "message");
            if (!message) message = textAt(error, "message");
            app = textAt(&document, "app");
            if (!app) app = textAt(error, "app");
        }
    } catch (const JsonDecodeError&) {
    }

    if (statusCode == 402) {
        // Searching the text as well recognises the budget case when the body is not JSON or has
        // the code in some other field.
        const bool budget = (code && text::lowercased(*code) == "app_budget_exceeded") ||
                            text::lowercased(bodyText).find("app_budget_exceeded") != std::string::npos;
        if (budget) return VaelAIClientError::appBudgetExceeded(app, message);
        return VaelAIClientError::insufficientCredits(message);
    }
    // An empty message or code is passed over: with message "" and code "rate_limited" the code is
    // shown. The whole body text is the last resort and may itself be empty.
    const std::string& shown = message && !message->empty() ? *message : code && !code->empty() ? *code : bodyText;
    return VaelAIClientError::httpError(statusCode, firstGraphemes(shown, 300));
}

}  // namespace vael
