/*
 * Converts the credits records between JSON text and C++ structs, and computes the figures that
 * follow from them: ratios, credits, dollars and the low-balance flag. On the way in, decode
 * parses the text and hands the object to that record's reader in creditsjson; on the way out,
 * encode runs the matching toJson overload and writes compact text. Readers nest, so profile calls
 * budget and warning, and modelsResponse calls provider; a malformed inner record therefore fails
 * the outer one. The functions share no mutable state, and updatingBalance returns a changed copy,
 * leaving the profile it is called on as it was.
 */
#include "VaelKit/Credits/VaelCreditsRecords.hpp"

#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Credits/CreditsJson.hpp"

#include <algorithm>
#include <cmath>

namespace vael {

namespace creditsjson {
namespace {

// Keeps an absent list apart from an empty one: a missing key gives nullopt, while [] gives a
// present, empty vector. Every element must be an object, and read turns it into a T.
template <class T, class Read>
std::optional<std::vector<T>> optionalArray(const Json& object, std::string_view key, Read read) {
    const Json* value = json::find(object, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) json::fail(key, "expected an array");
    std::vector<T> out;
    out.reserve(value->size());
    for (const auto& element : *value) out.push_back(read(json::object(element, key)));
    return out;
}

template <class T>
std::vector<T> requiredArray(const Json& object, std::string_view key) {
    const Json* value = json::find(object, key);
    if (!value) json::fail(key, "missing required key");
    return json::arrayOf<T>(*value, key);
}

// Signed overflow is undefined in C++, so the builtin detects it and the record fails instead of
// carrying a wrapped balance. The error names balance_micros because that is the value being
// derived.
std::int64_t availablePlusHeld(std::int64_t available, std::int64_t held) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(available, held, &sum))
        json::fail("balance_micros", "available and held micros add up beyond the 64-bit range");
    return sum;
}

}  // namespace

// The braces fill the struct by position, in the order the header declares its fields. The first
// four are all strings, so swapping two of them here or there would still compile and silently mix
// them up.
VaelDeviceSignInStart deviceSignInStart(const Json& object) {
    json::object(object, "device sign-in");
    return {
        json::required<std::string>(object, "device_code"),
        json::required<std::string>(object, "user_code"),
        json::required<std::string>(object, "verification_uri"),
        json::required<std::string>(object, "verification_uri_complete"),
        json::required<std::int64_t>(object, "expires_in"),
        json::required<std::int64_t>(object, "interval"),
    };
}

VaelAppBudgetStatus budget(const Json& object) {
    json::object(object, "app budget");
    VaelAppBudgetStatus b;
    b.app = json::required<std::string>(object, "app");
    // Limits and ratios stay optional so that an unset one can be told from a zero, whereas an
    // absent spend or flag simply reads as 0 or false. The nearLimit and exceeded flags are taken
    // as sent, not derived from the ratios.
    b.dailyLimitCredits = json::optional<double>(object, "daily_limit_credits");
    b.monthlyLimitCredits = json::optional<double>(object, "monthly_limit_credits");
    b.spentTodayCredits = json::value<double>(object, "spent_today_credits", 0);
    b.spentMonthCredits = json::value<double>(object, "spent_month_credits", 0);
    b.dailyRatio = json::optional<double>(object, "daily_ratio");
    b.monthlyRatio = json::optional<double>(object, "monthly_ratio");
    b.nearLimit = json::value<bool>(object, "near_limit", false);
    b.exceeded = json::value<bool>(object, "exceeded", false);
    b.lowBalanceThresholdCredits = json::optional<double>(object, "low_balance_threshold_credits");
    return b;
}

VaelBudgetWarning warning(const Json& object) {
    json::object(object, "budget warning");
    return {
        json::required<std::string>(object, "kind"),
        json::required<std::string>(object, "severity"),
        json::optional<std::string>(object, "app"),
        json::required<std::string>(object, "message"),
    };
}

VaelCreditAccountProfile profile(const Json& object) {
    json::object(object, "account profile");
    VaelCreditAccountProfile p;
    p.userId = json::optional<std::string>(object, "user_id");
    p.email = json::optional<std::string>(object, "email");
    p.name = json::optional<std::string>(object, "name");
    // Available and held first: an absent balance is their sum.
    p.availableMicros = json::value<std::int64_t>(object, "available_micros", 0);
    p.heldMicros = json::value<std::int64_t>(object, "held_micros", 0);
    // Read as an optional so that the sum, which can fail, is computed only when needed. With 700
    // available and 300 held, an absent balance becomes 1000; a balance sent as 900 is kept at
    // 900, with no check against the sum.
    const auto balance = json::optional<std::int64_t>(object, "balance_micros");
    p.balanceMicros = balance ? *balance : availablePlusHeld(p.availableMicros, p.heldMicros);
    const auto unit = json::optional<std::int64_t>(object, "credit_unit_micros");
    // The floor of 1 turns a zero or negative unit into a usable divisor, since credits are micros
    // divided by this value.
    p.creditUnitMicros = unit ? std::max<std::int64_t>(*unit, 1) : 1000;
    p.lowBalance = json::value<bool>(object, "low_balance", false);
    p.portalUrl = json::value<std::string>(object, "portal_url", std::string(VaelCreditsPortal::defaultURL));
    p.lowBalanceThresholdCredits = json::optional<double>(object, "low_balance_threshold_credits");
    p.appBudgets = optionalArray<VaelAppBudgetStatus>(object, "app_budgets", budget);
    if (const Json* current = json::find(object, "current_app_budget")) p.currentAppBudget = budget(*current);
    p.budgetWarnings = optionalArray<VaelBudgetWarning>(object, "budget_warnings", warning);
    return p;
}

VaelGatewayAIProvider provider(const Json& object) {
    json::object(object, "AI provider");
    return {
        json::required<std::string>(object, "id"),          json::required<std::string>(object, "name"),
        json::required<std::string>(object, "description"), json::required<std::string>(object, "status"),
        json::required<double>(object, "price_multiplier"), json::required<double>(object, "hold_usd"),
        requiredArray<std::string>(object, "models"),
    };
}

// All three keys are required here. The credit unit is kept as sent, without the floor of 1 that
// profile applies.
VaelGatewayAIModelsResponse modelsResponse(const Json& object) {
    json::object(object, "AI models");
    VaelGatewayAIModelsResponse r;
    r.creditUnitMicros = json::required<std::int64_t>(object, "credit_unit_micros");
    const Json* providers = json::find(object, "providers");
    if (!providers) json::fail("providers", "missing required key");
    if (!providers->is_array()) json::fail("providers", "expected an array");
    for (const auto& element : *providers) r.providers.push_back(provider(element));
    r.aliases = requiredArray<std::string>(object, "aliases");
    return r;
}

Json toJson(const VaelDeviceSignInStart& v) {
    return Json{{"device_code", v.deviceCode},
                {"user_code", v.userCode},
                {"verification_uri", v.verificationURI},
                {"verification_uri_complete", v.verificationURIComplete},
                {"expires_in", v.expiresIn},
                {"interval", v.interval}};
}

// Spend and flags are always written, so a value that was absent on decoding comes out as an
// explicit 0 or false. Only the optionals can be left out.
Json toJson(const VaelAppBudgetStatus& v) {
    Json out{{"app", v.app},
             {"spent_today_credits", v.spentTodayCredits},
             {"spent_month_credits", v.spentMonthCredits},
             {"near_limit", v.nearLimit},
             {"exceeded", v.exceeded}};
    const auto same = [](double d) { return d; };
    json::putOptional(out, "daily_limit_credits", v.dailyLimitCredits, same);
    json::putOptional(out, "monthly_limit_credits", v.monthlyLimitCredits, same);
    json::putOptional(out, "daily_ratio", v.dailyRatio, same);
    json::putOptional(out, "monthly_ratio", v.monthlyRatio, same);
    json::putOptional(out, "low_balance_threshold_credits", v.lowBalanceThresholdCredits, same);
    return out;
}

Json toJson(const VaelBudgetWarning& v) {
    Json out{{"kind", v.kind}, {"severity", v.severity}, {"message", v.message}};
    json::putOptional(out, "app", v.app, [](const std::string& s) { return s; });
    return out;
}

// Writes the stored balance even if it was derived on decoding, so a later decode takes it as
// given and does not add up available and held again.
Json toJson(const VaelCreditAccountProfile& v) {
    Json out{{"balance_micros", v.balanceMicros},     {"held_micros", v.heldMicros},
             {"available_micros", v.availableMicros}, {"credit_unit_micros", v.creditUnitMicros},
             {"low_balance", v.lowBalance},           {"portal_url", v.portalUrl}};
    const auto text = [](const std::string& s) { return s; };
    json::putOptional(out, "user_id", v.userId, text);
    json::putOptional(out, "email", v.email, text);
    json::putOptional(out, "name", v.name, text);
    json::putOptional(out, "low_balance_threshold_credits", v.lowBalanceThresholdCredits, [](double d) { return d; });
    // One generic lambda serves both lists, as the element type picks the toJson overload.
    // Starting from an explicit array makes an empty list come out as [], which optionalArray
    // reads back as present and empty.
    const auto list = [](const auto& items) {
        Json array = Json::array();
        for (const auto& item : items) array.push_back(toJson(item));
        return array;
    };
    json::putOptional(out, "app_budgets", v.appBudgets, list);
    json::putOptional(out, "current_app_budget", v.currentAppBudget,
                      [](const VaelAppBudgetStatus& b) { return toJson(b); });
    json::putOptional(out, "budget_warnings", v.budgetWarnings, list);
    return out;
}

Json toJson(const VaelGatewayAIProvider& v) {
    return Json{{"id", v.id},
                {"name", v.name},
                {"description", v.description},
                {"status", v.status},
                {"price_multiplier", v.priceMultiplier},
                {"hold_usd", v.holdUSD},
                {"models", v.models}};
}

Json toJson(const VaelGatewayAIModelsResponse& v) {
    Json providers = Json::array();
    for (const auto& p : v.providers) providers.push_back(toJson(p));
    return Json{{"credit_unit_micros", v.creditUnitMicros}, {"providers", providers}, {"aliases", v.aliases}};
}

}  // namespace creditsjson

namespace {

// A given ratio wins even where it differs from spend over limit. Otherwise 150 spent of 200 gives
// 0.75, and 300 of 200 gives 1.5, as nothing caps it. A limit of 0 or below gives no ratio, which
// also keeps the division away from zero.
std::optional<double> ratio(std::optional<double> given, double spent, std::optional<double> limit) {
    if (given) return given;
    if (limit && *limit > 0) return spent / *limit;
    return std::nullopt;
}

std::optional<double> finite(std::optional<double> value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

}  // namespace

// For example, 1.5 credits at 1000 micros each give 1500, while -2 credits round to -2000 and are
// then raised to 0.
std::int64_t clampedMicros(double units, double microsPerUnit) {
    return std::max<std::int64_t>(roundedToInt64(units * microsPerUnit), 0);
}

std::optional<double> VaelAppBudgetStatus::effectiveDailyRatio() const {
    return ratio(dailyRatio, spentTodayCredits, dailyLimitCredits);
}

std::optional<double> VaelAppBudgetStatus::effectiveMonthlyRatio() const {
    return ratio(monthlyRatio, spentMonthCredits, monthlyLimitCredits);
}

// A limit of 0 counts as no limit, as it does in ratio. A budget may still have an effective ratio
// when this is false, if the ratio itself was given.
bool VaelAppBudgetStatus::hasAnyLimit() const {
    return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

// An absent app and an empty one give the same id: kind a, severity b and message c make a|b||c in
// both cases.
std::string VaelBudgetWarning::id() const { return kind + "|" + severity + "|" + app.value_or("") + "|" + message; }

bool VaelBudgetWarning::isCritical() const { return text::lowercased(severity) == "critical"; }

double VaelCreditAccountProfile::creditsAvailable() const {
    return double(availableMicros) / double(std::max<std::int64_t>(creditUnitMicros, 1));
}

double VaelCreditAccountProfile::creditsHeld() const {
    return double(heldMicros) / double(std::max<std::int64_t>(creditUnitMicros, 1));
}

// Dollars do not depend on the credit unit: 2,500,000 micros are always 2.5 dollars, but 2500
// credits only at a unit of 1000.
double VaelCreditAccountProfile::availableUSD() const { return double(availableMicros) / 1'000'000.0; }

VaelCreditAccountProfile VaelCreditAccountProfile::updatingBalance(std::optional<double> usd,
                                                                   std::optional<double> credits) const {
    const std::int64_t unit = std::max<std::int64_t>(creditUnitMicros, 1);
    // Non-finite amounts are dropped before the choice below, so a NaN in dollars falls back to
    // the credits instead of winning and becoming 0.
    usd = finite(usd);
    credits = finite(credits);
    if (!usd && !credits) return *this;
    // Reading credits without a test is valid here, because the return above has ruled out both
    // being absent.
    const std::int64_t available = usd ? clampedMicros(*usd, 1'000'000.0) : clampedMicros(*credits, double(unit));
    VaelCreditAccountProfile updated = *this;
    updated.availableMicros = available;
    // The held micros carry over from the old profile. Unlike the sum made in decoding, this one
    // stops at the 64-bit limit instead of failing.
    updated.balanceMicros = saturatingAdd(available, heldMicros);
    updated.creditUnitMicros = unit;
    const double threshold = lowBalanceThresholdCredits.value_or(kDefaultLowBalanceCredits);
    // The test for 0 matters when the threshold is 0 or less, where the comparison alone would not
    // flag an empty account. The comparison is strict: at a unit of 1000 and the default
    // threshold, 1,500,000 micros are 1500 credits and low, while exactly 2000 credits are not.
    updated.lowBalance = available == 0 || double(available) / double(unit) < threshold;
    return updated;
}

// Defines decode and encode for one record. The second argument names its reader in creditsjson,
// while toJson is found by overload, so a new record needs both functions as well as a line below.
#define VAEL_CREDITS_RECORD_CODING(Type, read)                                                        \
    Type Type::decode(std::string_view jsonText) { return creditsjson::read(json::parse(jsonText)); } \
    std::string Type::encode() const { return json::encodeCompact(creditsjson::toJson(*this)); }

VAEL_CREDITS_RECORD_CODING(VaelDeviceSignInStart, deviceSignInStart)
VAEL_CREDITS_RECORD_CODING(VaelAppBudgetStatus, budget)
VAEL_CREDITS_RECORD_CODING(VaelBudgetWarning, warning)
VAEL_CREDITS_RECORD_CODING(VaelCreditAccountProfile, profile)
VAEL_CREDITS_RECORD_CODING(VaelGatewayAIProvider, provider)
VAEL_CREDITS_RECORD_CODING(VaelGatewayAIModelsResponse, modelsResponse)

#undef VAEL_CREDITS_RECORD_CODING

}  // namespace vael
