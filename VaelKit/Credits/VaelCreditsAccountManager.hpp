#pragma once
// The credits account of this user: the account token kept in a private account file, the
// address of the credits gateway, the account portal's pages, and every call to the gateway
// (profile, budgets, AI providers, sign-out and the three ways to sign in).
//
// The token lives only in the account files and is read afresh by every call, so a token another
// program of the suite saved in the same folder is seen at once. One mutex serialises the file
// work; it is never held across a network wait, so several calls may be in flight at once.
// The network calls block the calling thread: run them away from the GUI thread. A stop request
// ends a call's wait (HttpError::cancelled, or signInCancelled while waiting for the browser).
//
// The token travels only over https, or over http to this machine's loopback: any other gateway
// address is invalidGatewayURL. No call follows a redirect, and no token is ever logged.

#include "Platform/FileSystem.hpp"
#include "VaelKit/Credits/VaelCreditsError.hpp"
#include "VaelKit/Credits/VaelCreditsRecords.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Net/HttpSession.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class VaelCreditsAccountManager {
public:
    static constexpr std::string_view defaultGatewayURL = "https://api.zantheron.com";
    static constexpr std::string_view defaultPortalURL = VaelCreditsPortal::defaultURL;
    static constexpr std::string_view gatewayURLDefaultsKey = "com.zantheron.creditsGatewayURL";
    static constexpr std::string_view gatewayURLEnvironmentVariable = "ZANTHERON_API_URL";
    static constexpr std::string_view accountDirectoryVariable = "ZANTHERON_ACCOUNT_DIR";
    static constexpr std::string_view legacyAccountDirectoryVariable = "CORVANE_ACCOUNT_DIR";
    // The application's name when the program names none.
    static constexpr std::string_view fallbackAppName = "Zantheron";
    // The system the application header and a device sign-in name.
    static constexpr std::string_view platformName = "Linux";
    // The browser sign-in's wait for the browser, as the account store asks for it.
    static constexpr double browserSignInTimeoutSeconds = 180;

    // The account folder is `accountDirectory` (with the legacy folder only when given too); else
    // ZANTHERON_ACCOUNT_DIR, or CORVANE_ACCOUNT_DIR when the first is not set at all, when not
    // blank (the folder exactly as given, without a legacy folder); else "Zantheron" under the
    // user's data folder, with "com.corvane.corvane" beside it as the legacy folder. Nothing is
    // created until a token is saved. A null session is the kit's shared one.
    explicit VaelCreditsAccountManager(std::optional<std::filesystem::path> accountDirectory = std::nullopt,
                                       std::optional<std::filesystem::path> legacyCorvaneDirectory = std::nullopt,
                                       std::optional<std::string> gatewayURLOverride = std::nullopt,
                                       std::shared_ptr<const HttpSession> session = nullptr,
                                       platform::FileSystem& fileSystem = platform::FileSystem::real());

    VaelCreditsAccountManager(const VaelCreditsAccountManager&) = delete;
    VaelCreditsAccountManager& operator=(const VaelCreditsAccountManager&) = delete;

    // The process's instance, with every default.
    static std::shared_ptr<VaelCreditsAccountManager> shared();

    const std::filesystem::path& primaryAccountFile() const { return primaryAccountFile_; }
    const std::optional<std::filesystem::path>& legacyCorvaneAccountFile() const { return legacyCorvaneAccountFile_; }
    const std::optional<std::string>& gatewayURLOverride() const { return gatewayURLOverride_; }

    // The gateway's base address: the first non-blank of `override`, ZANTHERON_API_URL and the
    // user default, trimmed of blanks and of "/" at both ends; defaultGatewayURL otherwise.
    static std::string resolvedGatewayURL(std::optional<std::string_view> override);
    // The portal's page for buying credits and its usage and budgets page ("/kredi" and
    // "/kullanim" in Turkish, "/en/credits" and "/en/usage" otherwise); none when the address
    // is not https, or http to this machine.
    static std::optional<std::string> topUpURL(std::string_view portalBase, VaelLanguage language);
    static std::optional<std::string> budgetsURL(std::string_view portalBase, VaelLanguage language);
    // "<application name>/<version> Linux": the "X-Zanther-App" header and the browser sign-in's
    // "client".
    static std::string currentAppHeader();

    // The token for the current gateway: the primary file's, else the legacy file's; none for
    // every kind of trouble.
    std::optional<std::string> savedToken() const;
    // Stores the trimmed token in every account file; a blank one writes nothing. Never fails
    // outwardly: a failed write leaves the file as it was.
    void saveToken(std::string_view token);
    void clearLocalToken();

    // The gateway calls. `tokenOverride` replaces the saved token for one call, as given (an
    // empty one is sent empty); without either, notSignedIn before anything is sent.
    VaelCreditAccountProfile fetchProfile(std::optional<std::string> tokenOverride = std::nullopt,
                                          std::stop_token stop = {}) const;
    // Limits and threshold above 0 are sent as numbers, others as null (a threshold is left out
    // when not given). The gateway may answer the budget, wrap it, or answer nothing usable (none).
    std::optional<VaelAppBudgetStatus> saveAppBudget(std::string_view app, std::optional<double> dailyLimitCredits,
                                                     std::optional<double> monthlyLimitCredits,
                                                     std::optional<double> lowBalanceThresholdCredits,
                                                     std::optional<std::string> tokenOverride = std::nullopt,
                                                     std::stop_token stop = {}) const;
    void deleteAppBudget(std::string_view app, std::optional<std::string> tokenOverride = std::nullopt,
                         std::stop_token stop = {}) const;
    VaelGatewayAIModelsResponse fetchAvailableAIProviders(std::optional<std::string> tokenOverride = std::nullopt,
                                                          std::stop_token stop = {}) const;
    // Tells the gateway when it can and removes the local token in every case; never fails.
    void signOut(std::stop_token stop = {});

    // The browser sign-in: opens the portal's connect page with a proof key and a loopback
    // address (the address first goes to `onConnectURLReady`, on this thread), waits up to
    // `timeoutSeconds` for the browser to come back, exchanges the code for the token, saves it,
    // answers the browser with a result page and returns the token. With `syncSharedStore` the
    // shared account store is refreshed on the GUI thread before this returns, so never call it
    // with that flag on the GUI thread. Every socket and pipe is released on every path.
    std::string startOneClickSignIn(std::string_view portalBase, double timeoutSeconds, bool openBrowser,
                                    bool syncSharedStore,
                                    std::function<void(const std::string& connectURL)> onConnectURLReady,
                                    std::stop_token stop = {});
    // One device-code request; the client is named `clientName` + " Linux".
    VaelDeviceSignInStart startDeviceSignIn(std::string_view clientName, std::stop_token stop = {}) const;
    // One device-token poll; an approval's token is saved before it is returned.
    VaelDevicePollResult pollDeviceSignIn(std::string_view deviceCode, std::stop_token stop = {});
    // Exchanges a connection code and its verifier for the token, saves it and returns it.
    std::string redeemConnectCode(std::string_view code, std::string_view codeVerifier, std::stop_token stop = {});

private:
    // One request to the gateway. Calls that carry a token also name the application.
    struct Call {
        std::string method;
        std::string path;
        std::optional<std::string> bearer;
        std::optional<std::string> jsonBody;
        std::chrono::seconds idleTimeout;
    };
    HttpResponse send(const Call& call, std::stop_token stop) const;
    std::string token(const std::optional<std::string>& tokenOverride) const;
    std::string tokenKey() const;
    // The primary file, then the legacy one when there is one.
    std::vector<std::filesystem::path> accountFiles() const;
    std::optional<std::map<std::string, std::string>> readMap(const std::filesystem::path& file) const;
    void persistPrivateMap(const std::map<std::string, std::string>& map, const std::filesystem::path& file);

    std::filesystem::path primaryAccountFile_;
    std::optional<std::filesystem::path> legacyCorvaneAccountFile_;
    std::optional<std::string> gatewayURLOverride_;
    std::shared_ptr<const HttpSession> session_;
    platform::FileSystem& fileSystem_;
    mutable std::mutex fileLock_;
};

}  // namespace vael
