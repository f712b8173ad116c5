/*
 * Feeds JSON text to the credit records and compares the decoded fields, the derived amounts and
 * the encoded round trips with fixed values. Money is held in 64-bit integer micros, so the case
 * tables go to the edges of that range and to doubles that are not finite. The balance tests build
 * their profiles by hand instead, so that the starting amounts and the threshold are known. The
 * last test compares error texts word for word in several languages. The tests share no state and
 * can run in any order.
 */
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Credits/VaelCreditsError.hpp"
#include "VaelKit/Credits/VaelCreditsRecords.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vael;

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Sets the balance to available plus held, the same sum that decoding makes when the JSON sends no
// balance. The addition is unchecked, so callers must pass amounts whose sum fits in 64 bits. The
// credit unit stays at the record's default of 1000 micros.
VaelCreditAccountProfile profileWith(std::int64_t available, std::int64_t held, std::optional<double> threshold) {
    VaelCreditAccountProfile p;
    p.availableMicros = available;
    p.heldMicros = held;
    p.balanceMicros = available + held;
    p.lowBalanceThresholdCredits = threshold;
    return p;
}

}  // namespace

TEST(CreditsRecords, EmptyProfileTakesEveryDefault) {
    const auto p = VaelCreditAccountProfile::decode("{}");
    // Ties the decoder's defaults to those of a default-constructed record: changing a default in
    // one place without the other fails here.
    EXPECT_EQ(p, VaelCreditAccountProfile{});
    EXPECT_EQ(p.creditUnitMicros, 1000);
    EXPECT_EQ(p.portalUrl, VaelCreditsPortal::defaultURL);
    EXPECT_FALSE(p.userId || p.appBudgets || p.currentAppBudget || p.budgetWarnings || p.lowBalanceThresholdCredits);
    // Null counts as absent, for optionals and for defaulted values alike.
    EXPECT_EQ(VaelCreditAccountProfile::decode(
                  R"({"email":null,"available_micros":null,"portal_url":null,"app_budgets":null,"low_balance":null})"),
              p);
}

TEST(CreditsRecords, ProfileBalanceUnitAndDerivedAmounts) {
    struct Case {
        const char* json;
        std::int64_t balance;
        std::int64_t unit;
    };
    // Without balance_micros the balance is the sum, 5,000,000 + 250,000 = 5,250,000. A balance
    // that was sent wins even when it disagrees with the sum, hence 7. A unit below 1 is raised to
    // 1, so 0 and -40 both give 1, while 1 and 2500 pass unchanged.
    const Case cases[] = {
        {R"({"available_micros":5000000,"held_micros":250000})", 5'250'000, 1000},
        {R"({"available_micros":5000000,"held_micros":250000,"balance_micros":7})", 7, 1000},
        {R"({"credit_unit_micros":0})", 0, 1},
        {R"({"credit_unit_micros":-40})", 0, 1},
        {R"({"credit_unit_micros":1})", 0, 1},
        {R"({"credit_unit_micros":2500})", 0, 2500},
    };
    for (const auto& c : cases) {
        const auto p = VaelCreditAccountProfile::decode(c.json);
        EXPECT_EQ(p.balanceMicros, c.balance) << c.json;
        EXPECT_EQ(p.creditUnitMicros, c.unit) << c.json;
    }
    // With the default unit of 1000 micros, 1,234,567 micros are 1234.567 credits and the held
    // 2000 are 2 credits. Dollars are micros divided by one million, which gives 1.234567.
    const auto p = VaelCreditAccountProfile::decode(R"({"available_micros":1234567,"held_micros":2000})");
    EXPECT_DOUBLE_EQ(p.creditsAvailable(), 1234.567);
    EXPECT_DOUBLE_EQ(p.creditsHeld(), 2.0);
    EXPECT_DOUBLE_EQ(p.availableUSD(), 1.234567);
}

TEST(CreditsRecords, MalformedValuesFailTheWholeRecord) {
    // Values are not converted between types: "5" is no number and 1 is no boolean. One bad entry
    // in a nested list fails the whole profile instead of being dropped. The second overflow row
    // sums to one below the smallest 64-bit value, so both ends of the range are covered.
    const char* profiles[] = {
        R"({"available_micros":"5"})",
        R"({"low_balance":1})",
        R"({"app_budgets":[{"app":"a"},{"daily_limit_credits":3}]})",  // one budget without "app"
        R"({"budget_warnings":[{"kind":"k","severity":"s"}]})",        // a warning without "message"
        R"({"current_app_budget":"VaelBackup"})",
        R"({"available_micros":9223372036854775807,"held_micros":1})",  // a sum beyond 64 bits
        R"({"available_micros":-9223372036854775807,"held_micros":-2})",
        R"({"balance_micros":9223372036854775808})",
        R"([])",
        R"(not json)",
    };
    for (const char* json : profiles) EXPECT_THROW(VaelCreditAccountProfile::decode(json), JsonDecodeError) << json;

    // Everything but the interval is present, so the exception can be put down to that one key.
    // The provider list below leaves out one key in the same way.
    const char* device = R"({"device_code":"d","user_code":"U","verification_uri":"https://v",
                             "verification_uri_complete":"https://v?u=U","expires_in":600})";
    EXPECT_THROW(VaelDeviceSignInStart::decode(device), JsonDecodeError);  // no "interval"
    const char* models = R"({"credit_unit_micros":1000,"aliases":[],"providers":[
        {"id":"p","name":"P","description":"d","status":"up","price_multiplier":1,"models":[]}]})";
    EXPECT_THROW(VaelGatewayAIModelsResponse::decode(models), JsonDecodeError);  // no "hold_usd"
}

TEST(CreditsRecords, RecordsDecodeAndEncodeUnderTheirKeys) {
    // Unknown keys are skipped, even with nested content, so a gateway that adds fields does not
    // break decoding.
    const auto profile = VaelCreditAccountProfile::decode(R"({
        "user_id":"u1","email":"ada@example.com","name":"Ada","available_micros":3000000,"held_micros":1,
        "credit_unit_micros":1000,"low_balance":true,"portal_url":"https://portal.test",
        "low_balance_threshold_credits":500.5,"ignored":{"deep":[1,2]},
        "app_budgets":[{"app":"VaelBackup","daily_limit_credits":50,"spent_today_credits":10,"near_limit":true}],
        "current_app_budget":{"app":"VaelBackup","monthly_ratio":0.5,"exceeded":true},
        "budget_warnings":[{"kind":"budget","severity":"Critical","message":"Near limit","app":"VaelBackup"}]})");
    EXPECT_EQ(profile.userId, "u1");
    EXPECT_EQ(profile.balanceMicros, 3'000'001);
    ASSERT_TRUE(profile.appBudgets && profile.appBudgets->size() == 1);
    EXPECT_EQ((*profile.appBudgets)[0].dailyLimitCredits, 50.0);
    EXPECT_EQ(profile.currentAppBudget->monthlyRatio, 0.5);
    EXPECT_TRUE(profile.currentAppBudget->exceeded);
    EXPECT_EQ((*profile.budgetWarnings)[0].app, "VaelBackup");
    // Compares records, not text: key order and the dropped unknown key do not matter, but a field
    // that is decoded and not encoded would show up as a difference.
    EXPECT_EQ(VaelCreditAccountProfile::decode(profile.encode()), profile);
    EXPECT_EQ(json::parse(VaelCreditAccountProfile{}.encode()).count("email"), 0u);  // absent optionals left out

    const auto models = VaelGatewayAIModelsResponse::decode(R"({"credit_unit_micros":1000,"aliases":["fast"],
        "providers":[{"id":"p","name":"P","description":"d","status":"up","price_multiplier":1.5,"hold_usd":0.02,
                      "models":["m1","m2"]}]})");
    EXPECT_EQ(models.providers.at(0).models, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(models.providers.at(0).holdUSD, 0.02);
    EXPECT_EQ(VaelGatewayAIModelsResponse::decode(models.encode()), models);

    const auto start = VaelDeviceSignInStart::decode(R"({"device_code":"d","user_code":"ABCD-EFGH",
        "verification_uri":"https://v","verification_uri_complete":"https://v?u=1","expires_in":600,"interval":5})");
    EXPECT_EQ(start.interval, 5);
    EXPECT_EQ(VaelDeviceSignInStart::decode(start.encode()), start);
}

TEST(CreditsRecords, BudgetRatiosAndWarningIdentity) {
    // A limit of zero counts as no limit. The ratio is then empty, which also avoids a division by
    // zero.
    auto budget = VaelAppBudgetStatus::decode(R"({"app":"a","daily_limit_credits":0})");
    EXPECT_EQ(budget.effectiveDailyRatio(), std::nullopt);
    EXPECT_FALSE(budget.hasAnyLimit());
    budget = VaelAppBudgetStatus::decode(R"({"app":"a","daily_limit_credits":50,"spent_today_credits":10})");
    EXPECT_DOUBLE_EQ(*budget.effectiveDailyRatio(), 0.2);
    EXPECT_TRUE(budget.hasAnyLimit());
    // A ratio that is set wins over the computed one: spent 10 of 50 would give 0.2, yet 0.9 is
    // returned.
    budget.dailyRatio = 0.9;
    EXPECT_EQ(budget.effectiveDailyRatio(), 0.9);
    budget = VaelAppBudgetStatus::decode(R"({"app":"a","monthly_limit_credits":200,"spent_month_credits":50})");
    EXPECT_DOUBLE_EQ(*budget.effectiveMonthlyRatio(), 0.25);

    const auto warning = VaelBudgetWarning::decode(R"({"kind":"budget","severity":"Critical","message":"Near limit"})");
    // The identity joins kind, severity, app and message with bars. A missing app keeps its empty
    // place, which is why two bars stand side by side.
    EXPECT_EQ(warning.id(), "budget|Critical||Near limit");
    EXPECT_TRUE(warning.isCritical());
    // Severity is compared as a whole word without regard to case: "Critical" counts, "critical!"
    // does not.
    EXPECT_FALSE(VaelBudgetWarning({"budget", "critical!", std::nullopt, "x"}).isCritical());
}

TEST(CreditsRecords, UpdatingTheBalance) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> usd, credits, threshold;
        std::int64_t available;
        bool low;
    };
    // Dollars are multiplied by 1,000,000 and credits by the unit, so 1500.4 credits become
    // 1,500,400 micros. A threshold of 500 credits is 500,000 micros, and 499,999 is the first
    // amount below it. Dollars that are not a number count as absent and let the credits in;
    // negative amounts become 0 and huge ones stop at the 64-bit maximum.
    const Case cases[] = {
        {2.5, std::nullopt, std::nullopt, 2'500'000, false},
        {1.9999, std::nullopt, std::nullopt, 1'999'900, true},
        {-3, std::nullopt, std::nullopt, 0, true},
        {std::nullopt, 1500.4, std::nullopt, 1'500'400, true},
        {2.5, 1.0, std::nullopt, 2'500'000, false},  // dollars win
        {nan, 2500.0, std::nullopt, 2'500'000, false},
        {0.6, std::nullopt, 500.0, 600'000, false},
        {0.499999, std::nullopt, 500.0, 499'999, true},
        {0.5, std::nullopt, 500.0, 500'000, false},  // exactly the threshold is not low
        {1e300, std::nullopt, std::nullopt, kInt64Max, false},
        {std::nullopt, 1e300, std::nullopt, kInt64Max, false},
    };
    for (const auto& c : cases) {
        // The starting 5 micros match no expected amount, so an update that was not applied would
        // be noticed. The 100 held micros must survive every row.
        const auto before = profileWith(5, 100, c.threshold);
        const auto after = before.updatingBalance(c.usd, c.credits);
        EXPECT_EQ(after.availableMicros, c.available) << c.usd.value_or(-1) << " " << c.credits.value_or(-1);
        EXPECT_EQ(after.lowBalance, c.low) << c.usd.value_or(-1);
        EXPECT_EQ(after.heldMicros, 100);
        // The balance stops at the maximum too. The test must not add 100 to that maximum itself,
        // because signed overflow is undefined.
        EXPECT_EQ(after.balanceMicros, c.available == kInt64Max ? kInt64Max : c.available + 100);
    }

    auto stored = profileWith(0, 0, std::nullopt);
    stored.lowBalance = false;  // as the gateway sent it, though the wallet is empty
    // With no usable amount the record comes back unchanged, and the low flag is not worked out
    // again: an empty wallet would otherwise turn it to true. NaN and infinity are treated like
    // missing values.
    EXPECT_EQ(stored.updatingBalance(std::nullopt, std::nullopt), stored);
    EXPECT_EQ(stored.updatingBalance(nan, inf), stored);
    // Setting the field directly bypasses the decoder's lower bound, so the update has to raise
    // the unit to 1 itself.
    stored.creditUnitMicros = 0;
    EXPECT_EQ(stored.updatingBalance(std::nullopt, 3.0).creditUnitMicros, 1);
}

TEST(CreditsRecords, ErrorMessagesNameThePortalHost) {
    const std::string host(VaelCreditsPortal::hostName);
    EXPECT_EQ(VaelCreditsError::notSignedIn().errorDescription(VaelLanguage::en),
              "Connect your " + host + " account first to use Zantheron Credits.");
    EXPECT_EQ(VaelCreditsError::unauthorized().errorDescription(VaelLanguage::tr),
              "Zantheron oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın.");
    EXPECT_EQ(VaelCreditsError::insufficientCredits(42).errorDescription(VaelLanguage::en),
              "Insufficient Zantheron Credits. Top up at " + host + " or switch to your own API key / local Ollama.");
    // These two errors carry text from outside, which is passed on untranslated; the result must
    // be the same in each language.
    for (const auto language : {VaelLanguage::en, VaelLanguage::tr, VaelLanguage::de}) {
        EXPECT_EQ(VaelCreditsError::serverError(503, "Service Unavailable").errorDescription(language),
                  "HTTP 503: Service Unavailable");
        EXPECT_EQ(VaelCreditsError::signInFailed("access_denied").errorDescription(language), "access_denied");
    }
    EXPECT_EQ(VaelCreditsError::signInCancelled().errorDescription(VaelLanguage::tr), "Hesap bağlantısı iptal edildi.");
    EXPECT_STREQ(VaelCreditsError::signInTimedOut().what(), "Browser sign-in timed out. Please try connecting again.");
}
