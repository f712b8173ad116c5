#pragma once
// The one error of the credits account: what the gateway refused, what went wrong while signing
// in, and the states that keep a request from being made at all. Its description is the English
// or Turkish sentence the interface shows; `what()` is the English one.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vael {

class VaelCreditsError : public std::exception {
public:
    enum class Case {
        insufficientCredits,
        serverError,
        signInFailed,
        invalidGatewayURL,
        notSignedIn,
        unauthorized,
        signInTimedOut,
        signInCancelled,
    };

    static VaelCreditsError insufficientCredits(std::optional<std::int64_t> availableMicros);
    static VaelCreditsError serverError(long status, std::string message);
    // `message` is shown as given: callers translate it first.
    static VaelCreditsError signInFailed(std::string message);
    static VaelCreditsError invalidGatewayURL();
    static VaelCreditsError notSignedIn();
    static VaelCreditsError unauthorized();
    static VaelCreditsError signInTimedOut();
    static VaelCreditsError signInCancelled();

    Case errorCase() const { return case_; }
    std::optional<std::int64_t> availableMicros() const { return availableMicros_; }  // insufficientCredits
    long status() const { return status_; }                                           // serverError
    const std::string& message() const { return message_; }                           // serverError, signInFailed

    // The sentence in `language`; the interface language current at the call when nullopt.
    std::string errorDescription(std::optional<VaelLanguage> language = std::nullopt) const;
    const char* what() const noexcept override { return english_.c_str(); }

    bool operator==(const VaelCreditsError& other) const {
        return case_ == other.case_ && availableMicros_ == other.availableMicros_ && status_ == other.status_ &&
               message_ == other.message_;
    }

private:
    explicit VaelCreditsError(Case c, std::optional<std::int64_t> availableMicros = std::nullopt, long status = 0,
                              std::string message = {});
    std::pair<std::string, std::string> englishAndTurkish() const;

    Case case_;
    std::optional<std::int64_t> availableMicros_;
    long status_;
    std::string message_;
    std::string english_;
};

}  // namespace vael
