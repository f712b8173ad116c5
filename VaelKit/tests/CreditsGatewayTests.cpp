/*
 * Drives the credits account manager against a fake gateway on the loopback interface and checks
 * both sides: the requests the gateway records and the results, errors and saved tokens the
 * manager ends with. Calls with a token, the device sign-in and the browser sign-in are covered. A
 * browser sign-in blocks until the portal redirects back, so it runs on its own thread and hands
 * its address to the test through a promise; the test then follows the address as a browser would.
 * Counts of open pipes and a probe of the redirect port show whether a sign-in released what it
 * had opened.
 */
#include "Platform/Desktop.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "testsupport/TestSupport.hpp"

#include "CreditsTestSupport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <future>

using namespace vael;
using test::FakeCreditsService;

namespace {

// Turns the error of a call into a value that can be compared. A call that succeeds gives nullopt.
// Other exceptions, such as HttpError or JsonDecodeError, are not caught and reach the test, so an
// error of the wrong kind does not pass as a match.
template <class Call>
std::optional<VaelCreditsError> creditsFailure(Call call) {
    try {
        call();
    } catch (const VaelCreditsError& e) {
        return e;
    }
    return std::nullopt;
}

// A missing header and an empty one both give "", so tests that need a header to be absent count
// it in the map instead.
std::string header(const FakeCreditsService::Seen& seen, const std::string& name) {
    const auto found = seen.headers.find(name);
    return found == seen.headers.end() ? std::string() : found->second;
}

// On Linux each entry in /proc/self/fd is a link, and that of a pipe reads "pipe:" and a number.
// The error code keeps a descriptor that closes during the walk from throwing. The count means
// something only in comparison with an earlier one.
int openPipes() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("pipe:")) ++count;
    }
    return count;
}

// A loopback connection succeeds only while something listens on the port, so false after a
// sign-in means that its listener is closed. The probe's own socket closes on return.
bool isListening(std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A manager over the fake gateway, with its account files in a temporary home.
class CreditsGateway : public ::testing::Test {
protected:
    // Error messages and the page shown in the browser depend on the language, and the tests
    // compare them with English text.
    void SetUp() override { platform::UserDefaults::standard().setString(kLanguageDefaultsKey, "en"); }

    std::optional<FakeCreditsService::Seen> lastSeen(std::string_view method) {
        const auto seen = gateway_.seen();
        // Walks from the newest request back, so earlier requests with the same method do not get
        // in the way.
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->method == method) return *it;
        return std::nullopt;
    }
    void signIn() { manager_.saveToken(FakeCreditsService::kToken); }

    // The order of these three members matters: the manager is built from the home folder and the
    // gateway's address, and it is destroyed before either of them.
    test::TestHome home_;
    FakeCreditsService gateway_;
    VaelCreditsAccountManager manager_{home_.home() / "account", std::nullopt, gateway_.endpoint()};
};

using CreditsBrowserSignIn = CreditsGateway;

}  // namespace

TEST_F(CreditsGateway, TokenCallsCarryTheTokenAndTheApplication) {
    signIn();
    EXPECT_EQ(manager_.fetchProfile().email, "ada@example.com");
    const auto seen = lastSeen("GET");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->target, "/v1/me");
    EXPECT_EQ(header(*seen, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(header(*seen, "X-Zanther-App"), VaelCreditsAccountManager::currentAppHeader());
    // A GET has no body, so it must not announce a type for one.
    EXPECT_FALSE(seen->headers.count("Content-Type"));
    EXPECT_EQ(manager_.fetchAvailableAIProviders().providers.at(0).id, "p1");

    // An override replaces the saved token for one call, even when empty.
    EXPECT_EQ(creditsFailure([&] { manager_.fetchProfile(""); })->errorCase(), VaelCreditsError::Case::unauthorized);
    manager_.clearLocalToken();
    // With the saved token gone, the override alone has to carry the call.
    EXPECT_EQ(manager_.fetchProfile(std::string(FakeCreditsService::kToken)).userId, "u1");
}

TEST_F(CreditsGateway, NothingIsSentWithoutATokenOrAnApplication) {
    // Requests are counted before and after, since a call refused locally must leave no trace at
    // the gateway.
    const auto before = gateway_.seen().size();
    EXPECT_EQ(creditsFailure([&] { manager_.fetchProfile(); })->errorCase(), VaelCreditsError::Case::notSignedIn);
    // The token is checked before the name: a blank name without a token reports the missing
    // sign-in.
    EXPECT_EQ(creditsFailure([&] { manager_.saveAppBudget("  ", 1, 1, 1); })->errorCase(),
              VaelCreditsError::Case::notSignedIn);
    signIn();
    for (const auto& failure : {creditsFailure([&] { manager_.saveAppBudget(" \n", 1, 1, 1); }),
                                creditsFailure([&] { manager_.deleteAppBudget(""); })}) {
        // The status 400 is made up locally in the form of a gateway error; no request has been
        // sent.
        EXPECT_EQ(failure, VaelCreditsError::serverError(400, "Missing app identifier."));
    }
    EXPECT_EQ(gateway_.seen().size(), before);
}

TEST_F(CreditsGateway, TheTokenGoesOnlyToASecureOrLoopbackGateway) {
    signIn();
    // Plain http to a host that is not loopback, a foreign scheme on loopback, and text that is no
    // address at all.
    for (const std::string address : {"http://gateway.example", "ftp://127.0.0.1", "not an address"}) {
        VaelCreditsAccountManager elsewhere(home_.home() / "account", std::nullopt, address);
        // The key depends on the address, so each one needs its own saved token; otherwise
        // fetchProfile could stop at the missing sign-in and never show the address check.
        elsewhere.saveToken("tok-1");
        EXPECT_EQ(creditsFailure([&] { elsewhere.fetchProfile(); }), VaelCreditsError::invalidGatewayURL()) << address;
        // Starting a device sign-in sends no saved token, yet it obeys the same address rule.
        EXPECT_EQ(creditsFailure([&] { elsewhere.startDeviceSignIn("x"); }), VaelCreditsError::invalidGatewayURL());
    }
}

TEST_F(CreditsGateway, RepliesMapToErrors) {
    signIn();
    const std::string longPage = "<html>" + std::string(3000, 'x') + "</html>";
    // 401 has an error of its own; other failures keep status and body. A body that is not valid
    // UTF-8 becomes an empty message. The long page is cut after 1024 characters, here "<html>"
    // and 1018 of the 3000 x's, and an ellipsis is added.
    const struct {
        FakeCreditsService::Reply reply;
        VaelCreditsError expected;
    } cases[] = {
        {{401, "{}"}, VaelCreditsError::unauthorized()},
        {{503, "<h1>Service Unavailable</h1>"}, VaelCreditsError::serverError(503, "<h1>Service Unavailable</h1>")},
        {{500, "\xff\xfe"}, VaelCreditsError::serverError(500, "")},
        {{502, longPage}, VaelCreditsError::serverError(502, longPage.substr(0, 1024) + "…")},
        {{302, ""}, VaelCreditsError::serverError(302, "")},  // a redirect is not followed
    };
    for (const auto& c : cases) {
        // The same reply goes to three endpoints, because reading a profile, listing models and
        // saving a budget must map failures alike.
        gateway_.configure([&](auto& config) { config.profile = config.models = config.budgetReply = c.reply; });
        EXPECT_EQ(creditsFailure([&] { manager_.fetchProfile(); }), c.expected) << c.reply.status;
        EXPECT_EQ(creditsFailure([&] { manager_.fetchAvailableAIProviders(); }), c.expected) << c.reply.status;
        EXPECT_EQ(creditsFailure([&] { manager_.saveAppBudget("VaelBackup", 1, 1, 1); }), c.expected);
    }
    // Status 200 with a body of the wrong shape is a decoding error, not a gateway error: first a
    // text where a number belongs, then a model list that has only its unit.
    gateway_.configure([](auto& config) { config.profile = {200, R"({"available_micros":"lots"})"}; });
    EXPECT_THROW(manager_.fetchProfile(), JsonDecodeError);
    gateway_.configure([](auto& config) { config.models = {200, R"({"credit_unit_micros":1000})"}; });
    EXPECT_THROW(manager_.fetchAvailableAIProviders(), JsonDecodeError);

    // A connection that fails gives HttpError, as there is no reply to map. The token is passed in
    // because none is saved for this address.
    const VaelCreditsAccountManager unreachable(home_.home() / "account", std::nullopt, "http://127.0.0.1:1");
    EXPECT_THROW(unreachable.fetchProfile("tok-1"), HttpError);
}

// The gateway decides how long its reply is: one that writes without end is read only up to a
// bound of a few MiB, for a call with a token and for one of signing in alike.
TEST_F(CreditsGateway, AReplyWithoutEndIsCutAtItsBound) {
    test::LoopbackHttpServer endless;
    const auto answer = [](const httplib::Request&, httplib::Response& res) { test::answerFarTooLong(res); };
    // Both methods are answered, since the profile is read with GET and the connect code is
    // exchanged with POST.
    endless.server().Get(".*", answer).Post(".*", answer);
    VaelCreditsAccountManager manager{home_.home() / "endless", std::nullopt, endless.endpoint()};
    manager.saveToken(FakeCreditsService::kToken);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"profile", [&] { manager.fetchProfile(); }},
        {"connect code", [&] { manager.redeemConnectCode("c", "v"); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            // Reached only when the call returned normally; without this line a reply that was
            // accepted would pass unnoticed.
            ADD_FAILURE() << "the endless reply was taken";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::responseTooLarge) << e.what();
        }
    }
    // The failed code exchange must not have touched the token saved before it.
    EXPECT_EQ(manager.savedToken(), FakeCreditsService::kToken);
}

TEST_F(CreditsGateway, BudgetSaveSendsLimitsOrNull) {
    signIn();
    const double nan = std::nan("");
    // Zero, negative and NaN limits are sent as null, and so is a daily or monthly limit that is
    // not given. The threshold differs: when not given its key is left out, and when given as -1
    // it is sent as null. So the first row has two keys besides the app's name missing a value,
    // and no threshold key.
    const struct {
        std::optional<double> daily, monthly, threshold;
        const char* body;
    } cases[] = {
        {0, std::nullopt, std::nullopt,
         R"({"app":"VaelBackup","daily_limit_credits":null,"monthly_limit_credits":null})"},
        {25, 400.5, -1,
         R"({"app":"VaelBackup","daily_limit_credits":25,"low_balance_threshold_credits":null,"monthly_limit_credits":400.5})"},
        {nan, -3, 50,
         R"({"app":"VaelBackup","daily_limit_credits":null,"low_balance_threshold_credits":50,"monthly_limit_credits":null})"},
    };
    for (const auto& c : cases) {
        manager_.saveAppBudget("  VaelBackup\n", c.daily, c.monthly, c.threshold);
        const auto seen = lastSeen("PUT");
        ASSERT_TRUE(seen);
        // Both sides are parsed first, so neither the order of keys nor the spelling of 25 or 25.0
        // decides the result.
        EXPECT_EQ(json::parse(seen->body), json::parse(c.body));
        EXPECT_EQ(header(*seen, "Content-Type"), "application/json");
    }
    const auto before = gateway_.seen().size();
    // Infinity is no way to say "no limit": unlike NaN it throws, and it does so before a request
    // goes out.
    EXPECT_THROW(manager_.saveAppBudget("VaelBackup", std::numeric_limits<double>::infinity(), 1, 1), std::exception);
    EXPECT_EQ(gateway_.seen().size(), before);
}

TEST_F(CreditsGateway, BudgetSaveReadsBareOrWrappedReplies) {
    signIn();
    // The reply names only the app and a daily limit of 10, so the remaining fields show the
    // defaults: zero spending, false flags and no optional values.
    const VaelAppBudgetStatus budget{"VaelBackup", 10,           std::nullopt, 0,     0,
                                     std::nullopt, std::nullopt, false,        false, std::nullopt};
    // A budget may stand bare or under "budget" or "app_budget". A null "budget" gives no result
    // even with an object in "app_budget", and an entry without the app's name gives none either.
    // A body that cannot be read is no error here: with status 200 the call returns without a
    // budget and does not throw.
    const struct {
        const char* body;
        std::optional<VaelAppBudgetStatus> expected;
    } cases[] = {
        {R"({"app":"VaelBackup","daily_limit_credits":10})", budget},
        {R"({"budget":{"app":"VaelBackup","daily_limit_credits":10},"ok":true})", budget},
        {R"({"app_budget":{"app":"VaelBackup","daily_limit_credits":10}})", budget},
        {R"({"budget":null,"app_budget":{"app":"VaelBackup"}})", std::nullopt},
        {R"({"budget":{"daily_limit_credits":10}})", std::nullopt},
        {R"({"budget":"VaelBackup"})", std::nullopt},
        {R"({"ok":true})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        gateway_.configure([&](auto& config) { config.budgetReply = {200, c.body}; });
        EXPECT_EQ(manager_.saveAppBudget("VaelBackup", 10, std::nullopt, std::nullopt), c.expected) << c.body;
    }
}

TEST_F(CreditsGateway, BudgetDeleteEncodesTheNameAsOneSegment) {
    signIn();
    // The outer blanks are trimmed. "/" must become %2F, or the name would split into two path
    // segments, and "?" or "#" would end the path. The characters "-", ".", "_" and "~" stay as
    // they are, and "Ğ" is encoded as its two UTF-8 bytes, C4 and 9E.
    manager_.deleteAppBudget(" a/b c?d#e%f-g.h_i~Ğ ");
    const auto seen = lastSeen("DELETE");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->target, "/v1/app-budgets/a%2Fb%20c%3Fd%23e%25f-g.h_i~%C4%9E");
}

TEST_F(CreditsGateway, SignOutTellsTheGatewayAndAlwaysDropsTheToken) {
    // Without a saved token there is nothing to end, so no request is made.
    manager_.signOut();
    EXPECT_TRUE(gateway_.seen().empty());

    signIn();
    manager_.signOut();
    const auto seen = lastSeen("POST");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->target, "/v1/logout");
    EXPECT_EQ(header(*seen, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(manager_.savedToken(), std::nullopt);

    VaelCreditsAccountManager unreachable(home_.home() / "account", std::nullopt, "http://127.0.0.1:1");
    unreachable.saveToken("tok-1");
    // The logout request cannot arrive, but no exception escapes and the local token goes all the
    // same.
    unreachable.signOut();
    EXPECT_EQ(unreachable.savedToken(), std::nullopt);
}

TEST_F(CreditsGateway, DeviceStartNamesTheClient) {
    const auto start = manager_.startDeviceSignIn("   ");
    EXPECT_EQ(start.userCode, "ABCD-EFGH");
    const auto seen = lastSeen("POST");
    // The client name is the given text, untrimmed, followed by " Linux": three blanks and one
    // more before the word.
    EXPECT_EQ(json::parse(seen->body), json::parse(R"({"client":"    Linux"})"));
    // The sign-in has no token yet, and the application is named in the body and not in a header.
    EXPECT_FALSE(seen->headers.count("Authorization"));
    EXPECT_FALSE(seen->headers.count("X-Zanther-App"));

    gateway_.configure([](auto& config) { config.deviceStart = {429, "slow down"}; });
    EXPECT_EQ(creditsFailure([&] { manager_.startDeviceSignIn("x"); }),
              VaelCreditsError::serverError(429, "slow down"));
    // A start reply needs more than a device code; with fields missing it is refused and not half
    // filled.
    gateway_.configure([](auto& config) { config.deviceStart = {200, R"({"device_code":"d"})"}; });
    EXPECT_THROW(manager_.startDeviceSignIn("x"), JsonDecodeError);
}

TEST_F(CreditsGateway, DevicePollsMapEveryReply) {
    using Result = VaelDevicePollResult;
    // A known error code decides the result whatever the status, so "authorization_pending" means
    // pending with 400 and with 200. Codes are matched with their exact case, and "invalid_grant"
    // counts as expired. A token is taken only when it is not empty and the status is 200;
    // everything else becomes a serverError with status and body.
    const struct {
        FakeCreditsService::Reply reply;
        std::optional<Result> result;  // else a serverError with the reply
    } cases[] = {
        {{400, R"({"error":"authorization_pending"})"}, Result::pending()},
        {{200, R"({"error":"authorization_pending"})"}, Result::pending()},
        {{429, R"({"error":"slow_down"})"}, Result::slowDown()},
        {{403, R"({"error":"access_denied"})"}, Result::denied()},
        {{400, R"({"error":"expired_token"})"}, Result::expired()},
        {{400, R"({"error":"invalid_grant"})"}, Result::expired()},
        {{400, R"({"error":"Authorization_Pending"})"}, std::nullopt},
        {{400, R"({"error":"server_on_fire"})"}, std::nullopt},
        {{200, R"({})"}, std::nullopt},
        {{200, R"({"access_token":""})"}, std::nullopt},
        {{400, R"({"access_token":"tok"})"}, std::nullopt},
        {{500, "<html>down</html>"}, std::nullopt},
    };
    for (const auto& c : cases) {
        gateway_.configure([&](auto& config) { config.pollScript = {c.reply}; });
        if (c.result) {
            EXPECT_EQ(manager_.pollDeviceSignIn("dev-1"), *c.result) << c.reply.body;
        } else {
            EXPECT_EQ(creditsFailure([&] { manager_.pollDeviceSignIn("dev-1"); }),
                      VaelCreditsError::serverError(c.reply.status, c.reply.body));
        }
        // None of these replies may save a token, least of all the 400 that carries one.
        EXPECT_EQ(manager_.savedToken(), std::nullopt) << c.reply.body;
    }
    gateway_.configure([](auto& config) { config.pollScript = {{200, R"({"access_token":"  tok-9 "})"}}; });
    // The result hands over the token exactly as it was sent; only the saved copy is trimmed.
    EXPECT_EQ(manager_.pollDeviceSignIn("dev-1"), Result::approved("  tok-9 "));
    EXPECT_EQ(manager_.savedToken(), "tok-9");
    EXPECT_EQ(json::parse(lastSeen("POST")->body), json::parse(R"({"device_code":"dev-1"})"));
}

TEST_F(CreditsGateway, ConnectCodeExchangeSavesOnlyAnIssuedToken) {
    // An empty token is a failure even with status 200, and the error keeps the body. Nothing is
    // saved until the second reply brings a real token.
    gateway_.configure([](auto& config) { config.connectTokenOverride = {{200, R"({"access_token":""})"}}; });
    EXPECT_EQ(creditsFailure([&] { manager_.redeemConnectCode("c", "v"); }),
              VaelCreditsError::serverError(200, R"({"access_token":""})"));
    gateway_.configure([](auto& config) { config.connectTokenOverride = {{200, R"({"access_token":"tok-5"})"}}; });
    EXPECT_EQ(manager_.redeemConnectCode("c", "v"), "tok-5");
    EXPECT_EQ(manager_.savedToken(), "tok-5");
    EXPECT_EQ(json::parse(lastSeen("POST")->body), json::parse(R"({"code":"c","code_verifier":"v"})"));
}

TEST_F(CreditsBrowserSignIn, PortalRedirectCodeExchangeAndPage) {
    // Taken before the sign-in starts, so that the comparison at the end covers what it opens.
    const int pipesBefore = openPipes();
    std::promise<std::string> shown;
    // The call returns only after the redirect has arrived, so it needs a thread of its own; on
    // this one it would wait for a redirect that nobody sends.
    auto signingIn = std::async(std::launch::async, [&] {
        return manager_.startOneClickSignIn(gateway_.endpoint() + "/", 30, false, false,
                                            [&](const std::string& url) { shown.set_value(url); });
    });
    const std::string connectURL = shown.get_future().get();
    // The base ends in "/" here, yet the address must not contain "//baglan".
    EXPECT_TRUE(connectURL.starts_with(gateway_.endpoint() + "/baglan?redirect_uri=http://127.0.0.1:"));
    const auto page = test::followConnectPage(connectURL);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("✓ Zantheron Account Connected"), std::string::npos);
    EXPECT_EQ(signingIn.get(), FakeCreditsService::kToken);
    EXPECT_EQ(manager_.savedToken(), FakeCreditsService::kToken);

    auto query = gateway_.lastConnectQuery();
    const std::string redirect = query["redirect_uri"];
    EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:"));
    EXPECT_EQ(redirect.find('/', 7), std::string::npos);  // no path, no trailing "/"
    EXPECT_EQ(query["code_challenge_method"], "S256");
    // An S256 challenge is a SHA-256 hash of 32 bytes, which takes 43 characters in Base64 without
    // padding.
    EXPECT_EQ(query["code_challenge"].size(), 43u);
    EXPECT_EQ(query["state"].size(), 22u);
    EXPECT_EQ(query["client"], VaelCreditsAccountManager::currentAppHeader());
    // Items in their order, values that cannot split the query.
    const auto at = [&](const char* name) { return connectURL.find(std::string(name) + "="); };
    EXPECT_LT(at("?redirect_uri"), at("&code_challenge"));
    EXPECT_LT(at("&code_challenge"), at("&code_challenge_method"));
    EXPECT_LT(at("&code_challenge_method"), at("&state"));
    EXPECT_LT(at("&state"), at("&client"));
    EXPECT_EQ(connectURL.find(' '), std::string::npos);

    EXPECT_FALSE(isListening(std::uint16_t(std::stoi(redirect.substr(17)))));
    EXPECT_EQ(openPipes(), pipesBefore);
}

TEST_F(CreditsBrowserSignIn, FailuresLeaveNoTokenAndReleaseEverything) {
    const int pipesBefore = openPipes();
    // Sets the portal's answer, runs one whole sign-in and returns its error. The answer has to be
    // set before the address is followed, and the port is probed only after the sign-in has ended,
    // when its listener must be gone.
    const auto failedFlow = [&](FakeCreditsService::PortalAnswer answer, int expectedStatus) {
        gateway_.configure([&](auto& config) { config.portalAnswer = answer; });
        std::promise<std::string> shown;
        auto signingIn = std::async(std::launch::async, [&] {
            return manager_.startOneClickSignIn(gateway_.endpoint(), 30, false, false,
                                                [&](const std::string& url) { shown.set_value(url); });
        });
        const std::string connectURL = shown.get_future().get();
        const auto page = test::followConnectPage(connectURL);
        EXPECT_TRUE(page && page->status == expectedStatus);
        const auto failure = creditsFailure([&] { signingIn.get(); });
        EXPECT_FALSE(isListening(std::uint16_t(std::stoi(gateway_.lastConnectQuery()["redirect_uri"].substr(17)))));
        return failure;
    };
    const auto declined = failedFlow(FakeCreditsService::PortalAnswer::decline, 400);
    EXPECT_EQ(declined, VaelCreditsError::signInFailed("Declined."));
    // This setting stays in force, because failedFlow changes only the portal's answer. The portal
    // issues a code, the gateway then refuses the exchange, and the browser still gets status 400:
    // its page depends on the outcome of the exchange, not just on the redirect.
    gateway_.configure([](auto& config) { config.connectTokenOverride = {{400, R"({"error":"invalid_grant"})"}}; });
    const auto refused = failedFlow(FakeCreditsService::PortalAnswer::code, 400);
    EXPECT_EQ(refused, VaelCreditsError::serverError(400, R"({"error":"invalid_grant"})"));

    EXPECT_EQ(manager_.savedToken(), std::nullopt);
    EXPECT_EQ(openPipes(), pipesBefore);
    // This address is refused as a gateway address before any browser step, and the pipe count
    // below must not have grown.
    EXPECT_EQ(creditsFailure([&] { manager_.startOneClickSignIn("javascript:alert(1)", 30, false, false, {}); }),
              VaelCreditsError::invalidGatewayURL());
    EXPECT_EQ(openPipes(), pipesBefore);
}

// A redirect that is not this sign-in's own, with another state or with a refusal that does not
// carry the state, is refused with a page, and the sign-in goes on to the real one.
TEST_F(CreditsBrowserSignIn, ForeignRedirectsAreRefusedAndTheRealOneStillSignsIn) {
    std::promise<std::string> shown;
    auto signingIn = std::async(std::launch::async, [&] {
        return manager_.startOneClickSignIn(gateway_.endpoint(), 30, false, false,
                                            [&](const std::string& url) { shown.set_value(url); });
    });
    const std::string connectURL = shown.get_future().get();
    // The same address is followed again and again while one sign-in waits. If a refused redirect
    // ended it or closed its listener, the later visits would get no page.
    for (const auto answer :
         {FakeCreditsService::PortalAnswer::wrongState, FakeCreditsService::PortalAnswer::foreignDecline}) {
        gateway_.configure([&](auto& config) { config.portalAnswer = answer; });
        const auto page = test::followConnectPage(connectURL);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400);
        EXPECT_NE(page->body.find("Connection verification failed"), std::string::npos);
    }
    // The portal now answers with this sign-in's own state and a code, which completes the call
    // that has been waiting since the start.
    gateway_.configure([](auto& config) { config.portalAnswer = FakeCreditsService::PortalAnswer::code; });
    const auto page = test::followConnectPage(connectURL);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(signingIn.get(), FakeCreditsService::kToken);
}

TEST_F(CreditsBrowserSignIn, OpensTheBrowserAfterShowingTheAddress) {
    std::vector<std::string> events;
    // The callbacks may run on the sign-in's thread, so the shared list is guarded while they
    // append to it.
    std::mutex eventsLock;
    std::promise<std::string> opened;
    // Replaces the hand-off to the desktop for the whole process, so no real browser opens and the
    // target address reaches the test instead.
    platform::setDesktopHandoffForTesting([&](const platform::DesktopRequest& request) {
        std::lock_guard guard(eventsLock);
        events.push_back("open " + request.target);
        opened.set_value(request.target);
        return true;
    });
    auto signingIn = std::async(std::launch::async, [&] {
        return manager_.startOneClickSignIn(gateway_.endpoint(), 30, true, false, [&](const std::string& url) {
            std::lock_guard guard(eventsLock);
            events.push_back("show " + url);
        });
    });
    const std::string url = opened.get_future().get();
    test::followConnectPage(url);
    // Waits for the sign-in to end before the hand-off is reset; the replacement refers to local
    // variables and must not be called after they are gone.
    signingIn.get();
    platform::setDesktopHandoffForTesting(nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"show " + url, "open " + url}));
}

TEST_F(CreditsBrowserSignIn, ConcurrentCancelEndsTheWaitPromptly) {
    const int pipesBefore = openPipes();
    std::stop_source stop;
    std::promise<void> shown;
    auto signingIn = std::async(std::launch::async, [&] {
        return manager_.startOneClickSignIn(
            gateway_.endpoint(), 180, false, false, [&](const std::string&) { shown.set_value(); }, stop.get_token());
    });
    // Waits until the address has been shown, so the stop reaches a sign-in that is under way and
    // not one that has yet to begin.
    shown.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    stop.request_stop();
    // Nobody follows the address in this test, so only the stop token can end the wait this soon.
    EXPECT_EQ(creditsFailure([&] { signingIn.get(); }), VaelCreditsError::signInCancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A cancelled sign-in must close its pipes just as a finished one does.
    EXPECT_EQ(openPipes(), pipesBefore);
}
