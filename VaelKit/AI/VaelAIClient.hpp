#pragma once
// Sends one system prompt and one user prompt to a chat endpoint (a local Ollama server, an
// OpenAI-compatible endpoint with the user's key, or the credits gateway with the account token)
// and returns the answer whole or piece by piece. For the credits gateway the balance the reply
// reports goes to the caller's callback, else to the credits store on its thread, and that
// hand-over is finished before the answer returns or the stream ends.
//
// Credentials: a key is sent only as the caller gives it (trimmed), and only over https or to
// this machine's loopback (insecureEndpoint otherwise, before anything is sent); the saved
// account token only to the credits gateway's own origin (scheme, host and port of the gateway
// address), and only over https or to this machine's loopback. No request follows a redirect, so
// neither ever reaches another server.
//
// The calls block the calling thread: run them away from the GUI thread, whose executor must be
// free to take the credits store's update.

#include "VaelKit/AI/VaelAIClientError.hpp"
#include "VaelKit/AI/VaelAIConfig.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Credits/VaelCreditsAccountStore.hpp"
#include "VaelKit/Net/HttpSession.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vael {

// The pieces of one streamed answer, in the order the server sent them. Reading blocks until the
// next piece has arrived; the stream ends normally, or with the error that ended it. Cancelling
// (or destroying the stream) aborts the transfer at once and ends the stream normally.
class VaelAIChatStream {
public:
    VaelAIChatStream(VaelAIChatStream&&) noexcept = default;
    VaelAIChatStream& operator=(VaelAIChatStream&&) noexcept = default;
    ~VaelAIChatStream();

    // The next piece; nullopt once the stream has ended normally. Rethrows the error that ended it.
    std::optional<std::string> next();
    void cancel();

private:
    friend class VaelAIClient;
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> pieces;  // unbounded: the producer never waits for the reader
        bool ended = false;
        std::exception_ptr error;

        void push(std::string piece);
        void end(std::exception_ptr failure);
    };
    explicit VaelAIChatStream(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

    std::shared_ptr<Queue> queue_;
    std::jthread worker_;
};

class VaelAIClient {
public:
    using BillingUpdate =
        std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)>;

    static constexpr std::chrono::seconds oneShotIdleTimeout{90};
    static constexpr std::chrono::seconds streamingIdleTimeout{180};
    // Far above real answers; a larger one fails with HttpError::responseTooLarge.
    static constexpr std::int64_t maxAnswerBytes = 16 << 20;
    static constexpr std::size_t maxStreamLineBytes = 1 << 20;
    // How much of a failed stream's body is read before it is mapped.
    static constexpr std::size_t streamErrorBodyBytes = 8192;

    // Without `onBillingUpdate`, a balance goes to `creditsStore`, or when that is null to the
    // process's shared credits store.
    VaelAIClient(std::shared_ptr<const HttpSession> session, std::shared_ptr<VaelCreditsAccountManager> accountManager,
                 BillingUpdate onBillingUpdate, std::shared_ptr<VaelCreditsAccountStore> creditsStore = nullptr);

    // The answer text. Throws VaelAIClientError, HttpError (transport, time-out, cancellation) or
    // the JSON library's error for a body that cannot be written.
    std::string complete(const std::string& systemPrompt, const std::string& userPrompt, const VaelAIConfig& config,
                         const std::optional<std::string>& apiKey, std::stop_token stop = {}) const;
    // Starts the request on a thread of its own and returns at once.
    VaelAIChatStream completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                       const VaelAIConfig& config, const std::optional<std::string>& apiKey) const;

    // The error a failed reply stands for (402: the budget or the balance; else the status with
    // at most 300 characters of the reply's message, code or text).
    static VaelAIClientError parseHTTPError(long statusCode, ByteView data);

private:
    HttpRequest buildRequest(const std::string& systemPrompt, const std::string& userPrompt, const VaelAIConfig& config,
                             const std::optional<std::string>& apiKey, bool stream, std::string& body) const;
    std::optional<std::string> credential(const VaelAIConfig& config, const std::optional<std::string>& apiKey) const;
    void stream(const std::string& systemPrompt, const std::string& userPrompt, const VaelAIConfig& config,
                const std::optional<std::string>& apiKey, VaelAIChatStream::Queue& queue, std::stop_token stop) const;
    void notifyBillingUpdate(std::optional<double> availableUSD, std::optional<double> creditsAvailable,
                             std::stop_token stop) const;

    std::shared_ptr<const HttpSession> session_;
    std::shared_ptr<VaelCreditsAccountManager> accountManager_;
    BillingUpdate onBillingUpdate_;
    std::shared_ptr<VaelCreditsAccountStore> creditsStore_;
};

}  // namespace vael
