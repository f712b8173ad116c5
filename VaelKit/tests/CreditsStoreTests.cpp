/*
 * Drives the credits account store against a fake gateway and checks the state it shows after
 * refreshes, budget changes, balance updates and sign-ins. The store's background work reports
 * back through an executor that the test turns by hand with runUntil, so a test starts an
 * operation and then runs the queue until a callback or a state says it has ended. Time comes from
 * a manual clock, from one that jumps ahead on every sleep, or from the system. The fixture holds
 * the gateway, the account manager and the current queue, and records web addresses instead of
 * opening them.
 */
#include "Platform/Desktop.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Credits/VaelCreditsAccountStore.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/TestSupport.hpp"

#include "CreditsTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

using namespace vael;
using namespace std::chrono_literals;
using test::FakeCreditsService;

namespace {

// The store's thread, run by hand; it counts what was posted to it.
class CountingQueue final : public VaelMainExecutor {
public:
    explicit CountingQueue(const Clock& clock) : queue_(clock) {}
    void post(Task task) override {
        // Counted before the task is handed on, so a task that has run is already part of the
        // count.
        ++posted_;
        queue_.post(std::move(task));
    }
    void postAfter(std::chrono::nanoseconds delay, Task task) override {
        ++posted_;
        queue_.postAfter(delay, std::move(task));
    }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return queue_.runUntil(done, limit);
    }
    int posted() const { return posted_; }
    std::size_t pending() const { return queue_.pendingCount(); }

private:
    VaelQueueExecutor queue_;
    // Atomic because a flow may post from its own thread while the test thread reads the count.
    std::atomic<int> posted_{0};
};

// Sleeps take no time: each one moves the clock by its length and is written down.
class SteppingClock final : public Clock {
public:
    // Both clocks add the same elapsed time to a fixed start, so wall time and steady time move
    // together and results do not depend on the real date.
    WallTime now() const override { return WallTime{std::chrono::seconds{1'700'000'000}} + elapsed(); }
    SteadyTime steadyNow() const override { return SteadyTime{} + elapsed(); }
    // The clock moves by the full length even if a stop was requested; the return value tells the
    // caller whether to go on. Lengths are logged in whole seconds, rounded towards zero, so 1.5 s
    // would be written as 1.
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
        elapsed_ += duration;
        return !stop.stop_requested();
    }
    std::vector<std::int64_t> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    // Takes the lock itself, so it must not be called with the mutex held: std::mutex cannot be
    // locked twice by one thread.
    std::chrono::nanoseconds elapsed() const {
        std::lock_guard lock(mutex_);
        return elapsed_;
    }
    mutable std::mutex mutex_;
    mutable std::chrono::nanoseconds elapsed_{0};
    mutable std::vector<std::int64_t> sleeps_;
};

// Joins the reply without escaping, so the addresses must not contain quotes or backslashes. The
// complete address is the first of the two optional arguments although it comes second in the
// JSON.
std::string deviceStart(std::int64_t expiresIn, std::int64_t interval,
                        std::string complete = "https://verify.test/?c=1", std::string plain = "https://verify.test") {
    return R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":")" + plain +
           R"(","verification_uri_complete":")" + complete + R"(","expires_in":)" + std::to_string(expiresIn) +
           R"(,"interval":)" + std::to_string(interval) + "}";
}

// A store over the fake gateway on a hand-run executor.
class CreditsStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected error texts are English, so the language is fixed here and does not depend
        // on the machine.
        platform::UserDefaults::standard().setString(kLanguageDefaultsKey, "en");
        VaelBundle bundle;
        // This display name is what the store falls back on as the app name for budgets; several
        // tests compare against it.
        bundle.info = {{"CFBundleDisplayName", std::string("Vael Backup")}};
        VaelBundle::setMain(bundle);
        // The handler is process-wide and captures the fixture, so TearDown has to remove it
        // before the fixture is destroyed. It takes a lock because the list may be read from
        // another thread than the one that opens an address.
        platform::setDesktopHandoffForTesting([this](const platform::DesktopRequest& request) {
            std::lock_guard lock(openedLock_);
            opened_.push_back(request.target);
            return true;
        });
    }
    void TearDown() override {
        platform::setDesktopHandoffForTesting(nullptr);
        VaelBundle::setMain(std::nullopt);
    }

    // Every call replaces the queue, and runUntil turns just the newest one, so work of an earlier
    // store is no longer run through the fixture. The store gets the clock by address: a local
    // clock must be declared before the store and outlive it.
    std::shared_ptr<VaelCreditsAccountStore> makeStore(const Clock& clock, double browserTimeout = 60) {
        queue_ = std::make_shared<CountingQueue>(clock);
        return VaelCreditsAccountStore::create(manager_, {queue_, &clock, browserTimeout, gateway_.endpoint()});
    }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return queue_->runUntil(done, limit);
    }
    // Runs a store operation that reports its end, and waits for that end.
    void await(const std::function<void(std::function<void()>)>& operation) {
        bool finished = false;
        operation([&] { finished = true; });
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // with its next line.
        ASSERT_TRUE(runUntil([&] { return finished; }));
    }
    // Lets the store go and runs its thread until every flow has let it go too. A cancelled or
    // replaced flow still posts once when it stops, through the executor and clock the test lent
    // the store: a test ends only after that post, or it would go through a clock that is gone.
    void release(std::shared_ptr<VaelCreditsAccountStore>& store) {
        const std::weak_ptr<VaelCreditsAccountStore> held = store;
        store.reset();
        // The weak pointer does not keep the store alive; it expires once the last flow has
        // dropped its own reference.
        EXPECT_TRUE(runUntil([&] { return held.expired(); }));
    }
    void refresh(VaelCreditsAccountStore& store) {
        await([&](auto done) { store.refresh(done); });
    }
    // Changes the profile reply alone, and the reply stays in force until it is replaced. Other
    // replies set earlier in a test keep working alongside it.
    void serveProfile(std::string body, int status = 200) {
        gateway_.configure([&](auto& config) { config.profile = {status, std::move(body)}; });
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(openedLock_);
        return opened_;
    }

    test::TestHome home_;
    FakeCreditsService gateway_;
    // The initializer uses the home directory and the gateway, and members are initialized in the
    // order of declaration, so both must stay declared above this one.
    std::shared_ptr<VaelCreditsAccountManager> manager_ =
        std::make_shared<VaelCreditsAccountManager>(home_.home() / "account", std::nullopt, gateway_.endpoint());
    ManualClock clock_;
    std::shared_ptr<CountingQueue> queue_;
    std::mutex openedLock_;
    std::vector<std::string> opened_;
};

using CreditsStoreSignInConcurrent = CreditsStore;

}  // namespace

TEST_F(CreditsStore, RefreshFollowsTheSavedToken) {
    auto store = makeStore(clock_);
    int changes = 0;
    store->addObserver([&] { ++changes; });
    refresh(*store);
    EXPECT_FALSE(store->isSignedIn());
    // A refresh without a saved token is a finished synchronisation, not a failure: it stamps the
    // time and leaves no error.
    EXPECT_EQ(store->lastSyncedAt(), clock_.now());
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_GT(changes, 0);

    // The token goes to the manager, not to the store; the store takes notice at its next refresh.
    manager_->saveToken(FakeCreditsService::kToken);
    refresh(*store);
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->profile()->email, "ada@example.com");
    ASSERT_EQ(store->activeAIProviders().size(), 1u);
    EXPECT_FALSE(store->isRefreshing());

    // A provider list that cannot be read keeps the one shown; another failure keeps the profile.
    gateway_.configure([](auto& config) { config.models = {500, "down"}; });
    serveProfile(R"({"email":"new@example.com"})");
    refresh(*store);
    EXPECT_EQ(store->profile()->email, "new@example.com");
    EXPECT_EQ(store->activeAIProviders().size(), 1u);
    serveProfile("<h1>Maintenance</h1>", 503);
    // The time is noted and the clock moved on by 10 s, so a failed refresh that stamped the time
    // anyway would be seen.
    const auto synced = store->lastSyncedAt();
    clock_.advance(10s);
    refresh(*store);
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->profile()->email, "new@example.com");
    EXPECT_EQ(store->lastSyncedAt(), synced);
    EXPECT_EQ(store->lastError(), "HTTP 503: <h1>Maintenance</h1>");

    // Unlike the 503 before it, a 401 drops the profile and signs the store out.
    serveProfile("{}", 401);
    refresh(*store);
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_EQ(store->profile(), std::nullopt);
    EXPECT_EQ(store->lastError(), VaelCreditsError::unauthorized().errorDescription(VaelLanguage::en));
    EXPECT_EQ(manager_->savedToken(), FakeCreditsService::kToken);  // still there; the gateway is not told
}

TEST_F(CreditsStore, BusyFlagsRefuseOverlappingWorkWithoutWaiting) {
    auto store = makeStore(clock_);
    manager_->saveToken(FakeCreditsService::kToken);
    test::Gate held;
    // Opens the gate on every way out of the test, including a failed ASSERT, so that the held
    // reply is not left waiting. It is declared after the gate and is therefore destroyed first.
    test::OpenGateOnExit openAtEnd{held};
    gateway_.configure([&](auto& config) { config.profileGate = &held; });

    bool first = false;
    store->refresh([&] { first = true; });
    // From here the first refresh is known to be waiting at the closed gate, so what follows
    // really overlaps with it.
    gateway_.waitForProfileRequests(1);
    bool second = false;
    store->refresh([&] { second = true; });
    EXPECT_TRUE(second);  // at once
    std::optional<bool> saved;
    store->saveAppBudget(std::nullopt, 5, std::nullopt, std::nullopt, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(runUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);  // saved; its own refresh found one running and did nothing
    EXPECT_TRUE(store->isRefreshing());

    // A second budget change while one runs is refused at once.
    std::optional<bool> savedAgain, deleted;
    // This save marks the store as busy before it returns. The delete on the next line comes
    // before the queue is turned again, so it is refused inside the call and its result can be
    // checked without waiting.
    store->saveAppBudget("a", 1, 1, 1, [&](bool ok) { savedAgain = ok; });
    store->deleteAppBudget("b", [&](bool ok) { deleted = ok; });
    EXPECT_EQ(deleted, false);
    ASSERT_TRUE(runUntil([&] { return savedAgain.has_value(); }));
    held.open();
    ASSERT_TRUE(runUntil([&] { return first; }));
    EXPECT_EQ(gateway_.profileRequests(), 1);  // neither budget change refreshed a second time
}

TEST_F(CreditsStore, BudgetChangesRefreshOnlyOnSuccess) {
    auto store = makeStore(clock_);
    manager_->saveToken(FakeCreditsService::kToken);
    std::optional<bool> result;
    // A blank app name stands for this program: the request carries the bundle's display name, as
    // the search through the recorded bodies shows.
    store->saveAppBudget("  ", 10, std::nullopt, std::nullopt, [&](bool ok) { result = ok; });
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    // The refresh after a successful save has already reached the gateway when the callback
    // reports the result.
    EXPECT_EQ(gateway_.profileRequests(), 1);
    const auto put = gateway_.seen();
    EXPECT_NE(std::find_if(put.begin(), put.end(),
                           [](const auto& s) { return s.body.find("\"app\":\"Vael Backup\"") != std::string::npos; }),
              put.end());

    // Without the reset the next wait would end at once on the old result.
    result.reset();
    gateway_.configure([](auto& config) { config.budgetReply = {500, "nope"}; });
    store->saveAppBudget("VaelBackup", 10, std::nullopt, std::nullopt, [&](bool ok) { result = ok; });
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_EQ(store->lastError(), "HTTP 500: nope");
    EXPECT_FALSE(store->isSavingBudget());
    EXPECT_EQ(gateway_.profileRequests(), 1);

    result.reset();
    // The failing reply set above applies to saving and not to deleting, so this call succeeds. It
    // also clears the error that the failed save left behind.
    store->deleteAppBudget(" VaelBackup ", [&](bool ok) { result = ok; });
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_EQ(gateway_.profileRequests(), 2);
}

TEST_F(CreditsStore, StaleRefreshByAgeAndByTokenPresence) {
    auto store = makeStore(clock_);
    manager_->saveToken(FakeCreditsService::kToken);
    await([&](auto done) { store->refreshIfStale(300, done); });  // never synchronised
    EXPECT_EQ(gateway_.profileRequests(), 1);
    // An age of 299 s is still fresh with a limit of 300. The skipped refresh must leave the
    // synchronised time alone, so that one more second makes exactly 300, which counts as stale.
    clock_.advance(299s);
    await([&](auto done) { store->refreshIfStale(300, done); });
    EXPECT_EQ(gateway_.profileRequests(), 1);
    clock_.advance(1s);
    await([&](auto done) { store->refreshIfStale(300, done); });
    EXPECT_EQ(gateway_.profileRequests(), 2);

    // The age is now negative and so below the limit. What remains is the comparison of the saved
    // token with the signed-in state: they agree at first, and clearing the token makes them
    // differ, which forces the refresh that signs the store out.
    clock_.setNow(clock_.now() - 1000s);  // synchronised "in the future": only the token rule
    await([&](auto done) { store->refreshIfStale(300, done); });
    EXPECT_EQ(gateway_.profileRequests(), 2);
    manager_->clearLocalToken();
    await([&](auto done) { store->refreshIfStale(300, done); });
    EXPECT_FALSE(store->isSignedIn());
}

TEST_F(CreditsStore, HealthFromWalletBudgetsAndWarnings) {
    auto store = makeStore(clock_);
    refresh(*store);
    EXPECT_EQ(store->healthStatus(), VaelCreditsHealthStatus::disconnected);
    manager_->saveToken(FakeCreditsService::kToken);
    using Health = VaelCreditsHealthStatus;
    // Critical conditions are an empty wallet, an exceeded budget or a critical warning. Spending
    // 40 of 50 gives a ratio of 0.8 and is enough for a warning without any flag, while a limit of
    // 0 gives no ratio and stays healthy. A warning of lower severity, a near-limit flag or a low
    // balance also leads to a warning.
    const struct {
        const char* profile;
        Health health;
    } cases[] = {
        {R"({"available_micros":5000000})", Health::healthy},
        {R"({"available_micros":0})", Health::critical},
        {R"({"available_micros":5000000,"current_app_budget":{"app":"x","exceeded":true}})", Health::critical},
        {R"({"available_micros":5000000,"budget_warnings":[{"kind":"k","severity":"CRITICAL","message":"m"}]})",
         Health::critical},
        {R"({"available_micros":5000000,"budget_warnings":[{"kind":"k","severity":"info","message":"m"}]})",
         Health::warning},
        {R"({"available_micros":5000000,"current_app_budget":{"app":"x","daily_limit_credits":50,"spent_today_credits":40}})",
         Health::warning},
        {R"({"available_micros":5000000,"current_app_budget":{"app":"x","daily_limit_credits":0,"spent_today_credits":40}})",
         Health::healthy},
        {R"({"available_micros":5000000,"current_app_budget":{"app":"x","monthly_ratio":0.79,"near_limit":true}})",
         Health::warning},
        {R"({"available_micros":5000000,"low_balance":true})", Health::warning},
        {R"({"available_micros":5000000,"low_balance":true,"current_app_budget":{"app":"x"}})", Health::warning},
        // Without a current budget, this program's entry of the list counts, matched in any case.
        {R"({"available_micros":5000000,"app_budgets":[{"app":"other","exceeded":true},{"app":"VAEL BACKUP","exceeded":true}]})",
         Health::critical},
        {R"({"available_micros":5000000,"app_budgets":[{"app":"other","exceeded":true}]})", Health::healthy},
    };
    // All rows go through one store, so anything left over from the profile before would spoil the
    // next result.
    for (const auto& c : cases) {
        serveProfile(c.profile);
        refresh(*store);
        EXPECT_EQ(store->healthStatus(), c.health) << c.profile;
        EXPECT_EQ(store->hasWarningOrAlert(), c.health == Health::warning || c.health == Health::critical);
    }
    // An empty app name in the budget makes the shown name fall back to the bundle, but the budget
    // itself is still returned as it was sent.
    serveProfile(R"({"current_app_budget":{"app":""}})");
    refresh(*store);
    EXPECT_EQ(store->currentAppName(), "Vael Backup");
    EXPECT_EQ(store->currentAppBudget()->app, "");
    serveProfile(R"({"current_app_budget":{"app":"Studio"}})");
    refresh(*store);
    EXPECT_EQ(store->currentAppName(), "Studio");
}

TEST_F(CreditsStore, PastedTokenSignOutAndPortalPages) {
    auto store = makeStore(clock_);
    std::optional<bool> signedIn;
    // A blank paste is refused before the call returns, so the callback's result can be read
    // without turning the queue.
    store->saveManualToken(" \n ", [&](bool ok) { signedIn = ok; });
    EXPECT_EQ(signedIn, false);
    EXPECT_EQ(store->lastError(), "Please paste a valid Zantheron token.");

    store->saveManualToken("  tok-1\n", [&](bool ok) { signedIn = ok; });
    // The blank paste left false in this variable, so the wait has to ask for true and not just
    // for a value.
    ASSERT_TRUE(runUntil([&] { return signedIn == true; }));
    EXPECT_EQ(manager_->savedToken(), "tok-1");
    EXPECT_EQ(store->lastError(), std::nullopt);

    // The page depends on the language: Turkish has its own path, while German is sent to the
    // English usage page.
    store->openTopUpPage(VaelLanguage::tr);
    store->openBudgetsPage(VaelLanguage::de);
    EXPECT_EQ(opened(), (std::vector<std::string>{std::string(VaelCreditsPortal::defaultURL) + "/kredi",
                                                  std::string(VaelCreditsPortal::defaultURL) + "/en/usage"}));
    // The portal address comes from the profile. One that is no web address leaves the list at the
    // two pages opened before.
    serveProfile(R"({"portal_url":"file:///etc/passwd"})");
    refresh(*store);
    store->openTopUpPage(VaelLanguage::en);
    EXPECT_EQ(opened().size(), 2u);  // not a web page: nothing opened

    await([&](auto done) { store->signOut(done); });
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_EQ(store->profile(), std::nullopt);
    EXPECT_TRUE(store->activeAIProviders().empty());
    EXPECT_EQ(manager_->savedToken(), std::nullopt);
    // Looking at the last request also shows that no refresh followed the sign-out.
    EXPECT_EQ(gateway_.seen().back().target, "/v1/logout");
}

TEST_F(CreditsStore, LiveBalanceWithoutAProfile) {
    const double nan = std::nan("");
    // Without a profile a credit is worth 1000 micros, so 2000 credits are 2,000,000 micros, which
    // is just enough not to be low. 2000.0004 credits come to 2,000,000.4 and lose the fraction.
    // Nothing is held in the new profile, so the balance equals the available amount.
    const struct {
        std::optional<double> usd, credits;
        std::int64_t micros;
        bool low;
    } cases[] = {
        {1.5, std::nullopt, 1'500'000, true},
        {std::nullopt, 2000, 2'000'000, false},
        {-4, std::nullopt, 0, true},
        {nan, 2000.0004, 2'000'000, false},
        {std::numeric_limits<double>::max(), std::nullopt, std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const auto& c : cases) {
        // A new store for each row guarantees that there is no profile yet. The update has to
        // create one, with the gateway's endpoint as its portal, and it does so within the call,
        // without the queue being turned.
        auto store = makeStore(clock_);
        store->applyLiveBillingBalance(c.usd, c.credits);
        ASSERT_TRUE(store->profile());
        EXPECT_EQ(store->profile()->availableMicros, c.micros);
        EXPECT_EQ(store->profile()->balanceMicros, c.micros);
        EXPECT_EQ(store->profile()->lowBalance, c.low);
        EXPECT_EQ(store->profile()->portalUrl, gateway_.endpoint());
        EXPECT_TRUE(store->isSignedIn());
        EXPECT_EQ(store->lastSyncedAt(), clock_.now());
    }
    auto store = makeStore(clock_);
    // With neither amount usable no profile is made up, so the store must not appear signed in.
    store->applyLiveBillingBalance(nan, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_EQ(store->profile(), std::nullopt);
}

TEST_F(CreditsStoreSignInConcurrent, DeviceCodeIsPolledUntilItExpires) {
    SteppingClock clock;
    auto store = makeStore(clock);
    // The gateway offers 30 s and an interval of 1 s, but the store raises them to at least 60 s
    // and 3 s. It sleeps before each poll, so 60 / 3 gives 20 sleeps and 20 polls, the last one at
    // exactly 60 s.
    gateway_.configure([](auto& config) { config.deviceStart = {200, deviceStart(30, 1)}; });
    store->startDeviceSignIn();
    EXPECT_TRUE(store->isSigningIn());
    ASSERT_TRUE(runUntil([&] { return !store->isSigningIn(); }));
    EXPECT_EQ(clock.sleeps(), std::vector<std::int64_t>(20, 3));  // every 3 s until 60 s have passed
    EXPECT_EQ(gateway_.polls(), 20);
    EXPECT_EQ(store->lastError(), "Device approval code expired.");
    EXPECT_EQ(store->pendingDeviceSignIn(), std::nullopt);
    EXPECT_EQ(opened(), std::vector<std::string>{"https://verify.test/?c=1"});
}

TEST_F(CreditsStoreSignInConcurrent, SlowDownStretchesTheIntervalUpToTwentySeconds) {
    // Each slow_down adds 3 s to the interval, capped at 20: 3 becomes 6 and then 9, while 18
    // would become 21 and stays at 20. The first sleep uses the interval as it was sent, and the
    // denial after the third sleep ends the flow.
    const struct {
        std::int64_t interval;
        std::vector<std::int64_t> sleeps;
    } cases[] = {{3, {3, 6, 9}}, {18, {18, 20, 20}}};
    for (const auto& c : cases) {
        SteppingClock clock;
        auto store = makeStore(clock);
        gateway_.configure([&](auto& config) {
            config.deviceStart = {200, deviceStart(600, c.interval)};
            config.pollScript = {{429, R"({"error":"slow_down"})"},
                                 {429, R"({"error":"slow_down"})"},
                                 {403, R"({"error":"access_denied"})"}};
        });
        store->startDeviceSignIn();
        ASSERT_TRUE(runUntil([&] { return !store->isSigningIn(); }));
        EXPECT_EQ(clock.sleeps(), c.sleeps);
        EXPECT_EQ(store->lastError(), "Device connection was denied.");
        EXPECT_EQ(store->pendingDeviceSignIn(), std::nullopt);
    }
}

TEST_F(CreditsStoreSignInConcurrent, ApprovedDeviceClearsTheCodeThenRefreshes) {
    SteppingClock clock;
    auto store = makeStore(clock);
    // Addresses that are no web page are not opened; the code is still shown and polled.
    gateway_.configure([](auto& config) {
        config.deviceStart = {200, deviceStart(600, 5, "file:///etc/passwd", "javascript:alert(1)")};
        config.pollScript = {{400, R"({"error":"authorization_pending"})"}, {200, R"({"access_token":"tok-1"})"}};
    });
    std::vector<std::pair<bool, bool>> states;  // (code shown, refreshing) at each change
    // Watching each change is needed because the order is lost in the final state, where the code
    // is gone and the refresh is over.
    store->addObserver([&] { states.emplace_back(store->pendingDeviceSignIn().has_value(), store->isRefreshing()); });
    store->startDeviceSignIn();
    ASSERT_TRUE(runUntil([&] { return !store->isSigningIn(); }));
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_TRUE(opened().empty());
    const auto shown = std::find(states.begin(), states.end(), std::pair{true, false});
    const auto refreshing = std::find_if(states.begin(), states.end(), [](const auto& s) { return s.second; });
    ASSERT_NE(shown, states.end());
    ASSERT_NE(refreshing, states.end());
    // Both iterators point into the same vector, so comparing them compares moments: the code was
    // shown before the first refresh began. The next check shows that it had been cleared by then.
    EXPECT_LT(shown, refreshing);
    EXPECT_FALSE(refreshing->first);
}

TEST_F(CreditsStoreSignInConcurrent, BrowserSignInThroughThePortal) {
    auto store = makeStore(Clock::system());
    store->startOneClickSignIn();
    ASSERT_TRUE(runUntil([&] { return store->pendingConnectURL().has_value(); }));
    // Copied because the store clears its pending address when the flow ends, and the address is
    // compared once more after that.
    const std::string connectURL = *store->pendingConnectURL();
    const auto page = test::followConnectPage(connectURL);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    ASSERT_TRUE(runUntil([&] { return !store->isSigningIn(); }));
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->profile()->userId, "u1");
    EXPECT_EQ(store->pendingConnectURL(), std::nullopt);
    EXPECT_EQ(opened(), std::vector<std::string>{connectURL});
}

TEST_F(CreditsStoreSignInConcurrent, BrowserSignInTimesOutWithItsText) {
    // A browser timeout of 0 lets the flow run out without a visitor and without real waiting.
    auto store = makeStore(Clock::system(), 0);
    store->startOneClickSignIn();
    ASSERT_TRUE(runUntil([&] { return !store->isSigningIn(); }));
    EXPECT_EQ(store->lastError(), "Browser sign-in timed out. Please try connecting again.");
    EXPECT_EQ(store->pendingConnectURL(), std::nullopt);
}

TEST_F(CreditsStoreSignInConcurrent, ANewFlowReplacesTheRunningOneUntouched) {
    // Nothing advances this clock, so the device flow stays in its first sleep and sends no poll;
    // the count of 0 further down relies on that.
    ManualClock clock;
    auto store = makeStore(clock);
    store->startDeviceSignIn();
    ASSERT_TRUE(runUntil([&] { return store->pendingDeviceSignIn().has_value(); }));
    // Makes sure the flow is asleep when it is replaced, so that the cancellation has to wake it.
    clock.waitForSleepers(1);

    // A blank paste leaves the running flow alone.
    store->saveManualToken("   ");
    EXPECT_TRUE(store->isSigningIn());

    // The cancelled device flow ends later, posting once; the browser flow posts its address.
    const int posted = queue_->posted();
    store->startOneClickSignIn();
    // The two posts may arrive in either order, and the browser flow may post its state before its
    // address: wait for the address itself.
    ASSERT_TRUE(runUntil([&] {
        return queue_->posted() >= posted + 2 && queue_->pending() == 0 && store->pendingConnectURL().has_value();
    }));
    // By now the cancelled flow has reported its end. That late report must not clear the
    // signing-in state of the new flow or leave an error behind.
    EXPECT_TRUE(store->isSigningIn());
    ASSERT_TRUE(store->pendingConnectURL());
    EXPECT_EQ(store->pendingDeviceSignIn(), std::nullopt);
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_EQ(gateway_.polls(), 0);

    // The same for a browser flow replaced by another.
    const std::string first = *store->pendingConnectURL();
    store->startOneClickSignIn();
    // The old address disappears within the call, so nobody is shown a link that belongs to the
    // replaced flow.
    EXPECT_EQ(store->pendingConnectURL(), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return store->pendingConnectURL() && *store->pendingConnectURL() != first; }));
    test::followConnectPage(*store->pendingConnectURL());
    ASSERT_TRUE(runUntil([&] { return store->isSignedIn() && !store->isSigningIn(); }));
    EXPECT_EQ(store->lastError(), std::nullopt);

    store->cancelPendingSignIn();
    EXPECT_FALSE(store->isSigningIn());
    // The clock is local to this test, so the store and its flows have to be gone before the
    // function returns.
    release(store);
}

TEST_F(CreditsStore, EndToEndSignInWithARealBrowser) {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        // Where the services are required a missing browser is a failure; elsewhere the test is
        // skipped.
        if (test::servicesRequired()) FAIL() << "chromium is not installed";
        GTEST_SKIP() << "chromium is not installed";
    }
    // xdg-open hands the address to $BROWSER, a script that loads it in a headless Chromium and
    // posts back the page it was left on.
    const std::filesystem::path script = home_.home() / "browser.sh";
    // The raw string needs its own delimiter because the script contains a closing bracket
    // followed by a quote, which would end a plain one.
    test::writeTextFile(script, R"SH(#!/bin/sh
profile="$(mktemp -d)"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile" --dump-dom "$1" >"$profile.dom" 2>/dev/null
curl -s --data-binary @"$profile.dom" "$VAEL_DOM_SINK" >/dev/null
rm -rf "$profile" "$profile.dom"
)SH");
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    test::ScopedEnv browser("BROWSER", script.string());
    // A generic desktop makes xdg-open use $BROWSER instead of a desktop's own opener. The display
    // variables are removed below because with a display it may prefer a registered handler.
    test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "X-Generic");
    test::ScopedEnv display("DISPLAY", std::nullopt);
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    test::ScopedEnv sink("VAEL_DOM_SINK", gateway_.endpoint() + "/dom");
    // Takes out the recording handler from SetUp, so that the address really goes to the desktop.
    platform::setDesktopHandoffForTesting(nullptr);

    auto store = makeStore(Clock::system());
    store->startOneClickSignIn();
    ASSERT_TRUE(runUntil([&] { return !store->isSigningIn(); }, 120s));
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->profile()->email, "ada@example.com");
    // The script posts the page after the browser has closed, which can be later than the end of
    // the sign-in, so it is waited for separately.
    const auto dom = gateway_.waitForDom(60s);
    ASSERT_TRUE(dom);
    EXPECT_NE(dom->find("✓ Zantheron Account Connected"), std::string::npos) << *dom;
}
