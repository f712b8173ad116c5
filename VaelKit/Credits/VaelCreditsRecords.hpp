#pragma once
// What the credits gateway and the account portal exchange with the kit: the account profile
// with its wallet, budgets and warnings, the AI providers on offer, a device sign-in, and the
// account's health as the interface shows it.
//
// Money is counted in micros (millionths of a US dollar) as signed 64-bit integers; a credit is
// worth the account's credit unit in micros, 1000 unless the gateway says otherwise.
//
// Decoding reads one JSON object as the gateway sends it: keys not named here are ignored, a key
// that is null counts as absent, a present value of the wrong type fails the record
// (JsonDecodeError). Encoding writes the same keys, leaving out absent optionals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vael {

// The maker's account portal: where the profile points the user by default, and the host name
// the account's error messages name.
namespace VaelCreditsPortal {
inline constexpr std::string_view defaultURL = "https://account.zantheron.com";
inline constexpr std::string_view hostName = "account.zantheron.com";
}  // namespace VaelCreditsPortal

// The reply to a device-code request; every key is required.
struct VaelDeviceSignInStart {
    std::string deviceCode;               // "device_code"
    std::string userCode;                 // "user_code"
    std::string verificationURI;          // "verification_uri"
    std::string verificationURIComplete;  // "verification_uri_complete"
    std::int64_t expiresIn = 0;           // "expires_in", seconds
    std::int64_t interval = 0;            // "interval", seconds

    bool operator==(const VaelDeviceSignInStart&) const = default;

    static VaelDeviceSignInStart decode(std::string_view jsonText);
    std::string encode() const;
};

// One poll of a device sign-in. Only `approved` carries a token.
struct VaelDevicePollResult {
    enum class Case { approved, pending, slowDown, denied, expired };

    Case kind = Case::pending;
    std::string token;

    static VaelDevicePollResult approved(std::string token) { return {Case::approved, std::move(token)}; }
    static VaelDevicePollResult pending() { return {Case::pending, {}}; }
    static VaelDevicePollResult slowDown() { return {Case::slowDown, {}}; }
    static VaelDevicePollResult denied() { return {Case::denied, {}}; }
    static VaelDevicePollResult expired() { return {Case::expired, {}}; }

    bool operator==(const VaelDevicePollResult&) const = default;
};

// The spending limits and spend of one application; `app` is its identity.
struct VaelAppBudgetStatus {
    std::string app;  // required
    std::optional<double> dailyLimitCredits;
    std::optional<double> monthlyLimitCredits;
    double spentTodayCredits = 0;
    double spentMonthCredits = 0;
    std::optional<double> dailyRatio;
    std::optional<double> monthlyRatio;
    bool nearLimit = false;
    bool exceeded = false;
    std::optional<double> lowBalanceThresholdCredits;

    bool operator==(const VaelAppBudgetStatus&) const = default;

    const std::string& id() const { return app; }
    // The gateway's ratio, else spend over a limit above 0, else none.
    std::optional<double> effectiveDailyRatio() const;
    std::optional<double> effectiveMonthlyRatio() const;
    // A daily or monthly limit above 0.
    bool hasAnyLimit() const;

    static VaelAppBudgetStatus decode(std::string_view jsonText);
    std::string encode() const;
};

struct VaelBudgetWarning {
    std::string kind;      // required
    std::string severity;  // required
    std::optional<std::string> app;
    std::string message;  // required

    bool operator==(const VaelBudgetWarning&) const = default;

    // kind|severity|app|message, the app empty when absent.
    std::string id() const;
    // Severity "critical" in any letter case.
    bool isCritical() const;

    static VaelBudgetWarning decode(std::string_view jsonText);
    std::string encode() const;
};

enum class VaelCreditsHealthStatus { disconnected, healthy, warning, critical };

// The account as the gateway reports it. Every key is optional: an absent balance is available
// plus held (a sum beyond the 64-bit range fails the profile), the credit unit is 1000 when
// absent and at least 1 when present, and the portal is the maker's default one.
struct VaelCreditAccountProfile {
    std::optional<std::string> userId;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::int64_t balanceMicros = 0;
    std::int64_t heldMicros = 0;
    std::int64_t availableMicros = 0;
    std::int64_t creditUnitMicros = 1000;
    bool lowBalance = false;
    std::string portalUrl = std::string(VaelCreditsPortal::defaultURL);
    std::optional<double> lowBalanceThresholdCredits;
    std::optional<std::vector<VaelAppBudgetStatus>> appBudgets;
    std::optional<VaelAppBudgetStatus> currentAppBudget;
    std::optional<std::vector<VaelBudgetWarning>> budgetWarnings;

    bool operator==(const VaelCreditAccountProfile&) const = default;

    double creditsAvailable() const;  // available over the unit (at least 1)
    double creditsHeld() const;
    double availableUSD() const;

    // The profile after a reply reported the live balance, in dollars or in credits (dollars win);
    // an absent or non-finite amount counts as absent, and with neither the profile is returned
    // unchanged. The available micros are rounded half away from zero and held between 0 and the
    // largest 64-bit value; the balance is available plus held, the low-balance flag is computed
    // afresh against the profile's threshold (2000 credits without one).
    VaelCreditAccountProfile updatingBalance(std::optional<double> availableUSD,
                                             std::optional<double> creditsAvailable) const;

    static VaelCreditAccountProfile decode(std::string_view jsonText);
    std::string encode() const;
};

// The credits fewer than which an account without a threshold of its own has a low balance.
inline constexpr double kDefaultLowBalanceCredits = 2000;

// Micros for an amount in `units` of `microsPerUnit` each: rounded half away from zero, 0 for a
// negative or non-number amount, the largest 64-bit value beyond it.
std::int64_t clampedMicros(double units, double microsPerUnit);

struct VaelGatewayAIProvider {
    std::string id;
    std::string name;
    std::string description;
    std::string status;
    double priceMultiplier = 0;  // "price_multiplier"
    double holdUSD = 0;          // "hold_usd"
    std::vector<std::string> models;

    bool operator==(const VaelGatewayAIProvider&) const = default;

    static VaelGatewayAIProvider decode(std::string_view jsonText);
    std::string encode() const;
};

struct VaelGatewayAIModelsResponse {
    std::int64_t creditUnitMicros = 0;
    std::vector<VaelGatewayAIProvider> providers;
    std::vector<std::string> aliases;

    bool operator==(const VaelGatewayAIModelsResponse&) const = default;

    static VaelGatewayAIModelsResponse decode(std::string_view jsonText);
    std::string encode() const;
};

}  // namespace vael
