// The credits gateway's REST calls: the four authenticated ones, sign-out, and the device and
// connection-code requests of signing in.

#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Credits/CreditsJson.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"

#include <cmath>
#include <stdexcept>

namespace vael {

namespace {

using std::chrono::seconds;

constexpr seconds kReadTimeout{12};
constexpr seconds kWriteTimeout{15};
constexpr seconds kSignOutTimeout{8};
constexpr seconds kSignInTimeout{15};

// A gateway's error page can be long; a message shows its beginning.
constexpr std::size_t kLongestShownMessage = 1024;
// Far above any of the gateway's JSON replies (a model list included): a longer one ends the
// call with HttpError::responseTooLarge instead of growing in memory while the gateway writes.
constexpr std::int64_t kLongestReply = 4 << 20;

std::string bodyString(const HttpResponse& response) { return std::string(response.body.begin(), response.body.end()); }

// The body as a serverError's message: its text, cut at a character boundary when long; empty
// when it is not UTF-8.
std::string messageText(const HttpResponse& response) {
    std::string body = bodyString(response);
    if (!text::isValidUtf8(body)) return {};
    if (body.size() <= kLongestShownMessage) return body;
    std::size_t cut = kLongestShownMessage;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    body.resize(cut);
    return body + "…";
}

[[noreturn]] void failWithReply(const HttpResponse& response) {
    throw VaelCreditsError::serverError(response.status, messageText(response));
}

// The mapping every call that carries a token shares.
void requireAuthorizedSuccess(const HttpResponse& response) {
    if (response.status == 401) throw VaelCreditsError::unauthorized();
    if (!isHttpSuccess(response.status)) failWithReply(response);
}

std::string trimmedApp(std::string_view app) {
    std::string trimmed = text::trimmed(app);
    if (trimmed.empty()) throw VaelCreditsError::serverError(400, "Missing app identifier.");
    return trimmed;
}

// A limit above 0 as a number, anything else as null. An infinite limit has no JSON form.
Json limitValue(std::optional<double> credits, std::string_view key) {
    if (!credits || !(*credits > 0)) return nullptr;
    if (!std::isfinite(*credits)) throw std::invalid_argument(std::string(key) + " is not a finite number");
    return *credits;
}

// The reply as a JSON object; anything else reads as an empty object.
Json objectOrEmpty(const HttpResponse& response) {
    try {
        Json document = json::parse(bodyString(response));
        if (document.is_object()) return document;
    } catch (const JsonDecodeError&) {
    }
    return Json::object();
}

// The non-empty text under "access_token" of a 2xx reply.
std::optional<std::string> issuedToken(const HttpResponse& response, const Json& reply) {
    if (!isHttpSuccess(response.status)) return std::nullopt;
    const auto found = reply.find("access_token");
    if (found == reply.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// A budget the gateway answered bare, or wrapped under "budget" or "app_budget"; none otherwise.
std::optional<VaelAppBudgetStatus> answeredBudget(const std::string& body) {
    Json document;
    try {
        document = json::parse(body);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    try {
        return creditsjson::budget(document);
    } catch (const JsonDecodeError&) {
    }
    auto wrapped = document.find("budget");
    if (wrapped == document.end()) wrapped = document.find("app_budget");
    if (wrapped == document.end() || !wrapped->is_object()) return std::nullopt;
    try {
        return creditsjson::budget(*wrapped);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

HttpResponse VaelCreditsAccountManager::send(const Call& call, std::stop_token stop) const {
    const std::string address = resolvedGatewayURL(gatewayURLOverride_) + call.path;
    // What goes to the gateway (a token, a code and its verifier) and what comes back (a token)
    // must not cross the network in the clear.
    const auto parsed = parseUrl(address);
    if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http") || !isSecureOrLoopbackURL(address))
        throw VaelCreditsError::invalidGatewayURL();

    HttpRequest request(address, call.method);
    if (call.bearer) {
        request.setHeader("Authorization", "Bearer " + *call.bearer);
        request.setHeader("X-Zanther-App", currentAppHeader());
    }
    if (call.jsonBody) {
        request.setHeader("Content-Type", "application/json");
        request.body = HttpBody::bytes(
            ByteView(reinterpret_cast<const std::uint8_t*>(call.jsonBody->data()), call.jsonBody->size()));
    }
    HttpSendOptions options;
    options.redirects = HttpRedirects::never;  // a redirect would carry the token elsewhere
    options.idleTimeout = call.idleTimeout;
    options.maxResponseBytes = kLongestReply;
    HttpResponse response = session_->send(request, options, stop);
    if (response.status == 0) throw VaelCreditsError::serverError(0, "No HTTP response");
    return response;
}

std::string VaelCreditsAccountManager::token(const std::optional<std::string>& tokenOverride) const {
    if (tokenOverride) return *tokenOverride;
    auto saved = savedToken();
    if (!saved) throw VaelCreditsError::notSignedIn();
    return std::move(*saved);
}

VaelCreditAccountProfile VaelCreditsAccountManager::fetchProfile(std::optional<std::string> tokenOverride,
                                                                 std::stop_token stop) const {
    const HttpResponse response = send({"GET", "/v1/me", token(tokenOverride), std::nullopt, kReadTimeout}, stop);
    requireAuthorizedSuccess(response);
    return VaelCreditAccountProfile::decode(bodyString(response));
}

std::optional<VaelAppBudgetStatus> VaelCreditsAccountManager::saveAppBudget(
    std::string_view app, std::optional<double> dailyLimitCredits, std::optional<double> monthlyLimitCredits,
    std::optional<double> lowBalanceThresholdCredits, std::optional<std::string> tokenOverride,
    std::stop_token stop) const {
    std::string bearer = token(tokenOverride);
    Json body{{"app", trimmedApp(app)},
              {"daily_limit_credits", limitValue(dailyLimitCredits, "daily_limit_credits")},
              {"monthly_limit_credits", limitValue(monthlyLimitCredits, "monthly_limit_credits")}};
    if (lowBalanceThresholdCredits)
        body["low_balance_threshold_credits"] = limitValue(lowBalanceThresholdCredits, "low_balance_threshold_credits");
    const HttpResponse response =
        send({"PUT", "/v1/app-budgets", std::move(bearer), json::encodeCompact(body), kWriteTimeout}, stop);
    requireAuthorizedSuccess(response);
    return answeredBudget(bodyString(response));
}

void VaelCreditsAccountManager::deleteAppBudget(std::string_view app, std::optional<std::string> tokenOverride,
                                                std::stop_token stop) const {
    std::string bearer = token(tokenOverride);
    const std::string path = "/v1/app-budgets/" + percentEncodedPathSegment(trimmedApp(app));
    requireAuthorizedSuccess(send({"DELETE", path, std::move(bearer), std::nullopt, kWriteTimeout}, stop));
}

VaelGatewayAIModelsResponse VaelCreditsAccountManager::fetchAvailableAIProviders(
    std::optional<std::string> tokenOverride, std::stop_token stop) const {
    const HttpResponse response =
        send({"GET", "/v1/ai/models", token(tokenOverride), std::nullopt, kReadTimeout}, stop);
    requireAuthorizedSuccess(response);
    return VaelGatewayAIModelsResponse::decode(bodyString(response));
}

void VaelCreditsAccountManager::signOut(std::stop_token stop) {
    if (auto saved = savedToken()) {
        try {
            send({"POST", "/v1/logout", std::move(*saved), std::nullopt, kSignOutTimeout}, stop);
        } catch (...) {
            // The gateway may not hear of it; the local token goes all the same.
        }
    }
    clearLocalToken();
}

VaelDeviceSignInStart VaelCreditsAccountManager::startDeviceSignIn(std::string_view clientName,
                                                                   std::stop_token stop) const {
    const Json body{{"client", std::string(clientName) + " " + std::string(platformName)}};
    const HttpResponse response =
        send({"POST", "/v1/device/code", std::nullopt, json::encodeCompact(body), kSignInTimeout}, stop);
    if (!isHttpSuccess(response.status)) failWithReply(response);
    return VaelDeviceSignInStart::decode(bodyString(response));
}

VaelDevicePollResult VaelCreditsAccountManager::pollDeviceSignIn(std::string_view deviceCode, std::stop_token stop) {
    const Json body{{"device_code", std::string(deviceCode)}};
    const HttpResponse response =
        send({"POST", "/v1/device/token", std::nullopt, json::encodeCompact(body), kSignInTimeout}, stop);
    const Json reply = objectOrEmpty(response);
    if (auto issued = issuedToken(response, reply)) {
        saveToken(*issued);
        return VaelDevicePollResult::approved(std::move(*issued));
    }
    // The error codes count whatever the status: a 400 "authorization_pending" is still pending.
    if (const auto error = reply.find("error"); error != reply.end() && error->is_string()) {
        const std::string& code = error->get_ref<const std::string&>();
        if (code == "authorization_pending") return VaelDevicePollResult::pending();
        if (code == "slow_down") return VaelDevicePollResult::slowDown();
        if (code == "access_denied") return VaelDevicePollResult::denied();
        if (code == "expired_token" || code == "invalid_grant") return VaelDevicePollResult::expired();
    }
    failWithReply(response);
}

std::string VaelCreditsAccountManager::redeemConnectCode(std::string_view code, std::string_view codeVerifier,
                                                         std::stop_token stop) {
    const Json body{{"code", std::string(code)}, {"code_verifier", std::string(codeVerifier)}};
    const HttpResponse response =
        send({"POST", "/v1/connect/token", std::nullopt, json::encodeCompact(body), kSignInTimeout}, stop);
    auto issued = issuedToken(response, objectOrEmpty(response));
    if (!issued) failWithReply(response);
    saveToken(*issued);
    return std::move(*issued);
}

}  // namespace vael
