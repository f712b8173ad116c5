/*
 * Builds the credits errors and turns each into its English and Turkish sentence. The named
 * factories pass a case and just the values it carries to one private constructor, which renders
 * the English sentence once for `what()`. `errorDescription` renders the pair again at each call
 * and picks a language then, so a language change shows in it but not in `what()`.
 */
#include "VaelKit/Credits/VaelCreditsError.hpp"

#include "VaelKit/Credits/VaelCreditsRecords.hpp"
#include "VaelKit/Localization/VaelText.hpp"

namespace vael {

// `english_` is computed from `case_`, `status_` and `message_`, so it must stay declared after
// them: members initialise in declaration order, and an earlier place would read them unset.
VaelCreditsError::VaelCreditsError(Case c, std::optional<std::int64_t> availableMicros, long status,
                                   std::string message)
    : case_(c),
      availableMicros_(availableMicros),
      status_(status),
      message_(std::move(message)),
      english_(englishAndTurkish().first) {}

// The amount takes part in equality but not in the sentence; nullopt means it is not known.
VaelCreditsError VaelCreditsError::insufficientCredits(std::optional<std::int64_t> availableMicros) {
    return VaelCreditsError(Case::insufficientCredits, availableMicros);
}
VaelCreditsError VaelCreditsError::serverError(long status, std::string message) {
    return VaelCreditsError(Case::serverError, std::nullopt, status, std::move(message));
}
VaelCreditsError VaelCreditsError::signInFailed(std::string message) {
    return VaelCreditsError(Case::signInFailed, std::nullopt, 0, std::move(message));
}
VaelCreditsError VaelCreditsError::invalidGatewayURL() { return VaelCreditsError(Case::invalidGatewayURL); }
VaelCreditsError VaelCreditsError::notSignedIn() { return VaelCreditsError(Case::notSignedIn); }
VaelCreditsError VaelCreditsError::unauthorized() { return VaelCreditsError(Case::unauthorized); }
VaelCreditsError VaelCreditsError::signInTimedOut() { return VaelCreditsError(Case::signInTimedOut); }
VaelCreditsError VaelCreditsError::signInCancelled() { return VaelCreditsError(Case::signInCancelled); }

// Both languages are built together so that the constructor and `errorDescription` share one set
// of texts.
std::pair<std::string, std::string> VaelCreditsError::englishAndTurkish() const {
    const std::string host(VaelCreditsPortal::hostName);
    switch (case_) {
        case Case::insufficientCredits:
            return {
                "Insufficient Zantheron Credits. Top up at " + host + " or switch to your own API key / local Ollama.",
                "Zantheron Krediniz yetersiz. " + host +
                    " üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz."};
        case Case::serverError: {
            // Status 503 with "busy" gives "HTTP 503: busy"; a reply without a status gives "HTTP
            // 0: No HTTP response".
            const std::string text = "HTTP " + std::to_string(status_) + ": " + message_;
            return {text, text};
        }
        // The raiser's text fills both places, so `what()` is in whatever language the raiser
        // chose.
        case Case::signInFailed: return {message_, message_};
        case Case::invalidGatewayURL:
            return {"Invalid Zantheron API gateway URL.", "Geçersiz Zantheron API geçit adresi."};
        case Case::notSignedIn:
            return {"Connect your " + host + " account first to use Zantheron Credits.",
                    "Zantheron Kredisi kullanmak için önce " + host + " hesabınızı bağlayın."};
        // Raised for a 401 reply to a token, whereas `notSignedIn` means no token was saved to
        // send.
        case Case::unauthorized:
            return {"Your Zantheron session expired. Please reconnect your " + host + " account.",
                    "Zantheron oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın."};
        case Case::signInTimedOut:
            return {"Browser sign-in timed out. Please try connecting again.",
                    "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin."};
        case Case::signInCancelled: return {"Sign-in was cancelled.", "Hesap bağlantısı iptal edildi."};
    }
    // Reached only if `case_` holds no listed enumerator.
    return {message_, message_};
}

std::string VaelCreditsError::errorDescription(std::optional<VaelLanguage> language) const {
    // The gateway's and the portal's own words, and texts the raiser already translated.
    if (case_ == Case::serverError || case_ == Case::signInFailed) return englishAndTurkish().first;
    const auto [en, tr] = englishAndTurkish();
    return vaelText(en, tr, std::nullopt, language);
}

}  // namespace vael
