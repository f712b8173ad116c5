/*
 * Builds the errors the chat client throws and words them in English or Turkish. The factories
 * share one constructor, and each fills only the fields its case needs; localizedDescription later
 * picks the sentence by case and works those fields in. The English wording is made once, during
 * construction, while errorDescription composes its text anew in the language current at the call.
 */
#include "VaelKit/AI/VaelAIClientError.hpp"

#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Credits/VaelCreditsRecords.hpp"
#include "VaelKit/Localization/VaelText.hpp"

namespace vael {

namespace {

// The trimmed text when there is one that is not blank.
std::optional<std::string> nonBlank(const std::optional<std::string>& value) {
    // Absent, empty and all-blank values come out alike as nullopt, so callers need a single test.
    if (!value) return std::nullopt;
    std::string trimmed = text::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string withDetail(std::string sentence, const std::optional<std::string>& detail) {
    // The detail is trimmed before it is put in brackets: "Low" with " quota " becomes "Low
    // (quota)". Without a usable detail the sentence stays as it was, with no empty brackets.
    if (const auto shown = nonBlank(detail)) sentence += " (" + *shown + ")";
    return sentence;
}

}  // namespace

// The English text is composed by a member function that reads the case, app, detail, status and
// message. Members are initialised in the order the class declares them, whatever the order here,
// so english_ must stay declared after all the fields it is made from.
VaelAIClientError::VaelAIClientError(Case c, std::optional<std::string> app, std::optional<std::string> detail,
                                     long statusCode, std::string message)
    : case_(c),
      app_(std::move(app)),
      detail_(std::move(detail)),
      statusCode_(statusCode),
      message_(std::move(message)),
      english_(localizedDescription(VaelLanguage::en)) {}

VaelAIClientError VaelAIClientError::appBudgetExceeded(std::optional<std::string> app,
                                                       std::optional<std::string> detail) {
    return VaelAIClientError(Case::appBudgetExceeded, std::move(app), std::move(detail));
}
VaelAIClientError VaelAIClientError::insufficientCredits(std::optional<std::string> detail) {
    return VaelAIClientError(Case::insufficientCredits, std::nullopt, std::move(detail));
}
// The server's text goes into the message, not the detail, because this case shows it directly
// after the status instead of in brackets.
VaelAIClientError VaelAIClientError::httpError(long statusCode, std::string message) {
    return VaelAIClientError(Case::httpError, std::nullopt, std::nullopt, statusCode, std::move(message));
}
VaelAIClientError VaelAIClientError::invalidEndpoint() { return VaelAIClientError(Case::invalidEndpoint); }
VaelAIClientError VaelAIClientError::missingAPIKey() { return VaelAIClientError(Case::missingAPIKey); }
VaelAIClientError VaelAIClientError::emptyResponse() { return VaelAIClientError(Case::emptyResponse); }
VaelAIClientError VaelAIClientError::insecureEndpoint() { return VaelAIClientError(Case::insecureEndpoint); }

std::string VaelAIClientError::localizedDescription(VaelLanguage language) const {
    const std::string host(VaelCreditsPortal::hostName);
    const auto text = [&](const std::string& en, const std::string& tr) { return vaelText(en, tr, language); };
    switch (case_) {
        case Case::invalidEndpoint: return text("Invalid AI endpoint URL.", "Geçersiz AI uç noktası adresi.");
        case Case::missingAPIKey:
            return text("API key or Zantheron credit token is required for this provider.",
                        "Bu sağlayıcı için API anahtarı veya Zantheron kredi jetonu gereklidir.");
        case Case::emptyResponse: return text("Provider returned an empty response.", "Sağlayıcı boş yanıt döndürdü.");
        case Case::insecureEndpoint:
            return text("An API key is sent only over https or to this computer; this endpoint uses plain http.",
                        "API anahtarı yalnızca https üzerinden ya da bu bilgisayara gönderilir; bu uç nokta düz "
                        "http kullanıyor.");
        case Case::insufficientCredits:
            // Only the sentence is translated; the detail is appended in whatever language it
            // came.
            return withDetail(text("Insufficient Zantheron Credits. Top up at " + host +
                                       "/en/credits or switch to your own API key / local Ollama.",
                                   "Zantheron Krediniz yetersiz. " + host +
                                       "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel "
                                       "Ollama'ya geçebilirsiniz."),
                              detail_);
        case Case::appBudgetExceeded: {
            // Both tails begin with a blank because a name goes in front: "Notes" gives "Notes
            // reached its Zantheron credit spending limit."
            const std::string englishTail =
                " reached its Zantheron credit spending limit. Increase or remove the "
                "limit from the Credits menu or " +
                host + "/en/usage, or switch to your own API key / local Ollama.";
            const std::string turkishTail =
                " için belirlediğiniz Zantheron kredi harcama limitine ulaşıldı. Üst "
                "çubuktaki Kredi menüsünden veya " +
                host +
                "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / "
                "yerel Ollama'ya geçebilirsiniz.";
            // A blank app name is treated like a missing one, so the sentence never starts with
            // nothing before the tail.
            const auto name = nonBlank(app_);
            const std::string sentence = name ? text(*name + englishTail, *name + turkishTail)
                                              : text("This app" + englishTail, "Bu uygulama" + turkishTail);
            return withDetail(sentence, detail_);
        }
        // The same in both languages: status 429 with "Too many" reads "HTTP 429: Too many". An
        // empty message leaves the text ending after the colon.
        case Case::httpError: return "HTTP " + std::to_string(statusCode_) + ": " + message_;
    }
    // Each case above returns, so this serves only a value outside the enumeration. Having no
    // default label lets the compiler warn when a new case lacks its text.
    return {};
}

// The language is looked up on each call, so one error object can be shown in another language
// after the setting changes.
std::string VaelAIClientError::errorDescription() const { return localizedDescription(currentLanguage()); }

}  // namespace vael
