#pragma once
// The one error of the chat-completion client, with the English or Turkish sentence the interface
// shows; `what()` is the English one.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vael {

class VaelAIClientError : public std::exception {
public:
    enum class Case {
        appBudgetExceeded,    // the credits gateway refused: the application's budget is used up
        insufficientCredits,  // any other 402
        httpError,            // any other status outside 2xx
        invalidEndpoint,
        missingAPIKey,
        emptyResponse,
        insecureEndpoint,  // a key was to go to a plain-http endpoint on another machine
    };

    static VaelAIClientError appBudgetExceeded(std::optional<std::string> app, std::optional<std::string> detail);
    static VaelAIClientError insufficientCredits(std::optional<std::string> detail);
    static VaelAIClientError httpError(long statusCode, std::string message);
    static VaelAIClientError invalidEndpoint();
    static VaelAIClientError missingAPIKey();
    static VaelAIClientError emptyResponse();
    static VaelAIClientError insecureEndpoint();

    Case errorCase() const { return case_; }
    const std::optional<std::string>& app() const { return app_; }        // appBudgetExceeded
    const std::optional<std::string>& detail() const { return detail_; }  // appBudgetExceeded, insufficientCredits
    long statusCode() const { return statusCode_; }                       // httpError
    const std::string& message() const { return message_; }               // httpError

    std::string localizedDescription(VaelLanguage language) const;
    // The sentence in the interface language current at the call.
    std::string errorDescription() const;
    const char* what() const noexcept override { return english_.c_str(); }

    bool operator==(const VaelAIClientError& other) const {
        return case_ == other.case_ && app_ == other.app_ && detail_ == other.detail_ &&
               statusCode_ == other.statusCode_ && message_ == other.message_;
    }

private:
    explicit VaelAIClientError(Case c, std::optional<std::string> app = std::nullopt,
                               std::optional<std::string> detail = std::nullopt, long statusCode = 0,
                               std::string message = {});

    Case case_;
    std::optional<std::string> app_;
    std::optional<std::string> detail_;
    long statusCode_;
    std::string message_;
    std::string english_;
};

}  // namespace vael
