/*
 * Holds the account state that observers show and runs the manager's blocking calls on detached
 * threads. A public method changes the state, calls changed, and hands the slow step to
 * inBackground or to a sign-in thread; the outcome comes back through post to the executor, where
 * the state is updated and observers are told again. The state has no lock, so it must be touched
 * only on the executor's thread. Sign-in flows also carry a generation number, which their posted
 * steps check with owns before they change anything, so a replaced flow cannot write over a newer
 * one.
 */
#include "VaelKit/Credits/VaelCreditsAccountStore.hpp"

#include "Platform/Desktop.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Credits/VaelCreditsError.hpp"
#include "VaelKit/Feedback/VaelFeedbackService.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Net/HttpSession.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <type_traits>
#include <utility>

namespace vael {

namespace {

// What a background step produced: its value, or what it threw.
template <class Result>
struct Outcome {
    // After inBackground exactly one of the two is set, so a follow-up may test either to learn
    // how the step ended.
    std::optional<Result> value;
    std::exception_ptr error;
};

// Stands in as the value of a step that returns void, since an optional cannot hold void.
struct Nothing {};

// NaN and the infinities become absent, so callers need only one test for a usable number.
std::optional<double> finite(std::optional<double> value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// The pointer must not be null, since rethrowing a null one is undefined. A credits error is tried
// first to get its own description; other standard exceptions give what().
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VaelCreditsError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Exceptions of any other type answer false, so callers can ask about one case without knowing
// what was thrown.
bool isErrorCase(std::exception_ptr error, VaelCreditsError::Case which) {
    try {
        std::rethrow_exception(error);
    } catch (const VaelCreditsError& e) {
        return e.errorCase() == which;
    } catch (...) {
        return false;
    }
}

// A flow that stopped because it was asked to: nothing to tell the user.
bool isCancellation(std::exception_ptr error) {
    // A stop can surface in two ways: as the credits error of a sign-in, or as the HTTP error of a
    // request that was under way. Both must be recognised, or a user who cancels would be shown an
    // error.
    try {
        std::rethrow_exception(error);
    } catch (const VaelCreditsError& e) {
        return e.errorCase() == VaelCreditsError::Case::signInCancelled;
    } catch (const HttpError& e) {
        return e.kind() == HttpError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Each step's worker holds the store only until it hands the outcome over: the posted follow-up
// then holds it, so the store is released on its own thread.
template <class Work, class Then>
void VaelCreditsAccountStore::inBackground(Work work, Then then) {
    // The follow-up is held by pointer so that all of it goes with the post: moved by value, what a
    // lambda captured from a const value is copied, and that copy stayed behind with the worker.
    std::thread([self = shared_from_this(), work = std::move(work),
                 then = std::make_shared<Then>(std::move(then))]() mutable {
        using Result = std::invoke_result_t<Work&>;
        using Value = std::conditional_t<std::is_void_v<Result>, Nothing, Result>;
        // An exception that left a detached thread would end the process, so whatever the work
        // throws is caught and travels in the outcome to the follow-up.
        Outcome<Value> outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome.value = Nothing{};
            } else {
                outcome.value = work();
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // The plain pointer is taken before self moves into the task, because self is empty
        // afterwards. The reference inside the task then keeps the store alive while the follow-up
        // runs, which is why follow-ups may capture a bare this.
        VaelCreditsAccountStore* store = self.get();
        store->post([self = std::move(self), outcome = std::move(outcome), then = std::move(then)]() mutable {
            (*then)(std::move(outcome));
        });
    }).detach();
}

VaelCreditsAccountStore::VaelCreditsAccountStore(std::shared_ptr<VaelCreditsAccountManager> manager,
                                                 Environment environment)
    : manager_(std::move(manager)), environment_(std::move(environment)) {
    // A missing clock is replaced once here, so the rest of the code can use the pointer without
    // testing it.
    if (!environment_.clock) environment_.clock = &Clock::system();
}

std::shared_ptr<VaelCreditsAccountStore> VaelCreditsAccountStore::create(
    std::shared_ptr<VaelCreditsAccountManager> manager, Environment environment) {
    // The store must be owned by a shared_ptr from the start: the background steps call
    // shared_from_this, which throws when there is no such owner.
    return std::shared_ptr<VaelCreditsAccountStore>(
        new VaelCreditsAccountStore(std::move(manager), std::move(environment)));
}

std::shared_ptr<VaelCreditsAccountStore> VaelCreditsAccountStore::shared() {
    static const auto store = create(VaelCreditsAccountManager::shared());
    return store;
}

std::shared_ptr<VaelMainExecutor> VaelCreditsAccountStore::executor() const {
    return environment_.executor ? environment_.executor : VaelMainExecutor::main();
}

void VaelCreditsAccountStore::post(std::function<void()> task) { executor()->post(std::move(task)); }

VaelCreditsAccountStore::ObserverId VaelCreditsAccountStore::addObserver(Observer observer) {
    // Numbers only go up, so removing an observer twice cannot hit one that was added later.
    const ObserverId id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void VaelCreditsAccountStore::removeObserver(ObserverId id) { observers_.erase(id); }

void VaelCreditsAccountStore::changed() {
    // A copy: an observer may add or remove observers.
    const auto observers = observers_;
    // An observer removed during this round is still called from the copy, and one added during it
    // waits for the next change.
    for (const auto& [id, observer] : observers) observer();
}

// Only stores the text; the caller must call changed, directly or through a finishing step, for
// observers to see it.
void VaelCreditsAccountStore::setError(std::exception_ptr error) { lastError_ = describe(error); }

// ---- Derived values

std::string VaelCreditsAccountStore::currentAppName() const {
    // The gateway's name for this application wins over the local one, so budget calls use the
    // name under which the gateway already keeps the budget.
    if (profile_ && profile_->currentAppBudget && !profile_->currentAppBudget->app.empty())
        return profile_->currentAppBudget->app;
    return VaelFeedbackService::resolvedCurrentAppName(VaelBundle::main(), VaelCreditsAccountManager::fallbackAppName);
}

std::optional<VaelAppBudgetStatus> VaelCreditsAccountStore::currentAppBudget() const {
    if (!profile_) return std::nullopt;
    if (profile_->currentAppBudget) return profile_->currentAppBudget;
    if (!profile_->appBudgets) return std::nullopt;
    // Reaching this point means the profile has no current budget, so the name is the locally
    // resolved one. The gateway's list may spell it in another case, hence the comparison below.
    const std::string name = currentAppName();
    const auto& budgets = *profile_->appBudgets;
    const auto found = std::find_if(budgets.begin(), budgets.end(), [&](const VaelAppBudgetStatus& b) {
        return text::equalsIgnoringCase(b.app, name);
    });
    return found == budgets.end() ? std::nullopt : std::optional(*found);
}

std::vector<VaelBudgetWarning> VaelCreditsAccountStore::budgetWarnings() const {
    if (!profile_ || !profile_->budgetWarnings) return {};
    return *profile_->budgetWarnings;
}

VaelCreditsHealthStatus VaelCreditsAccountStore::healthStatus() const {
    using Health = VaelCreditsHealthStatus;
    // The tests run from worst to mildest and the first match decides. An account with nothing
    // available is critical even when its budget is untouched, and a critical warning outranks a
    // budget that is merely near its limit.
    if (!isSignedIn_ || !profile_) return Health::disconnected;
    if (profile_->availableMicros <= 0) return Health::critical;
    const auto budget = currentAppBudget();
    if (budget && budget->exceeded) return Health::critical;
    const auto warnings = budgetWarnings();
    if (std::any_of(warnings.begin(), warnings.end(), [](const VaelBudgetWarning& w) { return w.isCritical(); }))
        return Health::critical;
    // An absent ratio does not count, and the bound itself does: 0.8 warns, 0.79 does not.
    const auto atLeast = [](std::optional<double> ratio) { return ratio && *ratio >= 0.8; };
    if (budget &&
        (atLeast(budget->effectiveDailyRatio()) || atLeast(budget->effectiveMonthlyRatio()) || budget->nearLimit))
        return Health::warning;
    if (profile_->lowBalance) return Health::warning;
    // Critical warnings have already returned above, so what is left in the list can only raise a
    // mild warning.
    return warnings.empty() ? Health::healthy : Health::warning;
}

bool VaelCreditsAccountStore::hasWarningOrAlert() const {
    const auto health = healthStatus();
    // Being disconnected is neither, so a signed-out user gets no alert.
    return health == VaelCreditsHealthStatus::warning || health == VaelCreditsHealthStatus::critical;
}

std::string VaelCreditsAccountStore::portalBase() const {
    // The profile may carry a portal address of its own from the gateway; topUpURL and budgetsURL
    // check it before a page is opened.
    return profile_ ? profile_->portalUrl : environment_.defaultPortalURL;
}

// ---- Account operations

void VaelCreditsAccountStore::refresh(std::function<void()> done) {
    // A second refresh is not queued. Its callback runs at once, before the refresh under way has
    // finished.
    if (isRefreshing_) {
        if (done) done();
        return;
    }
    isRefreshing_ = true;
    changed();
    // The flag drops before observers and the callback run, so either of them may start another
    // refresh. Each path below must end in finish exactly once; a path without it would leave
    // isRefreshing_ set and block later refreshes.
    const auto finish = [this, done] {
        isRefreshing_ = false;
        changed();
        if (done) done();
    };
    inBackground(
        [manager = manager_]() -> std::optional<VaelCreditAccountProfile> {
            // Having no token is an ordinary result, not an error: the empty profile makes the
            // follow-up show a signed-out account without a network call.
            if (!manager->savedToken()) return std::nullopt;
            return manager->fetchProfile();
        },
        [this, finish](Outcome<std::optional<VaelCreditAccountProfile>> fetched) {
            if (fetched.error) {
                // Only a refused token signs the user out. After any other failure, such as a lost
                // connection, the profile shown and the signed-in state stay, and just the error
                // is added.
                if (isErrorCase(fetched.error, VaelCreditsError::Case::unauthorized)) {
                    isSignedIn_ = false;
                    profile_.reset();
                }
                setError(fetched.error);
                finish();
                return;
            }
            // There are two layers here: the outer optional holds the step's result and is set
            // because there was no error, the inner one is empty when no token was found.
            isSignedIn_ = fetched.value->has_value();
            profile_ = std::move(*fetched.value);
            lastSyncedAt_ = environment_.clock->now();
            lastError_.reset();
            if (!isSignedIn_) {
                activeAIProviders_.clear();
                finish();
                return;
            }
            // The profile is shown before the providers are asked for, so a slow second request
            // does not hold it back. isRefreshing_ stays set until that request ends as well.
            changed();
            inBackground([manager = manager_] { return manager->fetchAvailableAIProviders(); },
                         [this, finish](Outcome<VaelGatewayAIModelsResponse> models) {
                             // A provider list that cannot be read keeps the one shown.
                             if (models.value) activeAIProviders_ = std::move(models.value->providers);
                             finish();
                         });
        });
}

void VaelCreditsAccountStore::refreshIfStale(double maxAgeSeconds, std::function<void()> done) {
    if (isRefreshing_) {
        if (done) done();
        return;
    }
    // Nothing has been synced yet, so there is no age to measure.
    if (!lastSyncedAt_) return refresh(std::move(done));
    const double age = std::chrono::duration<double>(environment_.clock->now() - *lastSyncedAt_).count();
    // With a limit of 60 seconds, data 75 seconds old is fetched again, while data 20 seconds old
    // leads only to the token check below.
    if (age >= maxAgeSeconds) return refresh(std::move(done));
    // Even fresh data can be out of step with the account files, which another program may change.
    // The check reads files, so it runs in the background, and a full refresh follows only when
    // the presence of a token disagrees with isSignedIn_.
    inBackground([manager = manager_] { return manager->savedToken().has_value(); },
                 [this, done](Outcome<bool> hasToken) {
                     if (hasToken.value && *hasToken.value != isSignedIn_) return refresh(done);
                     if (done) done();
                 });
}

void VaelCreditsAccountStore::finishBudgetChange(bool saved, std::function<void(bool)> done) {
    // Cleared before observers and the callback run, so either may start the next budget change.
    isSavingBudget_ = false;
    changed();
    if (done) done(saved);
}

void VaelCreditsAccountStore::saveAppBudget(std::optional<std::string> app, std::optional<double> dailyLimitCredits,
                                            std::optional<double> monthlyLimitCredits,
                                            std::optional<double> lowBalanceThresholdCredits,
                                            std::function<void(bool)> done) {
    changeBudget(std::move(app), std::move(done),
                 [dailyLimitCredits, monthlyLimitCredits, lowBalanceThresholdCredits](
                     VaelCreditsAccountManager& manager, const std::string& name) {
                     // The budget in the reply is not used; the refresh after the change brings
                     // the state up to date.
                     manager.saveAppBudget(name, dailyLimitCredits, monthlyLimitCredits, lowBalanceThresholdCredits);
                 });
}

void VaelCreditsAccountStore::deleteAppBudget(std::optional<std::string> app, std::function<void(bool)> done) {
    changeBudget(std::move(app), std::move(done),
                 [](VaelCreditsAccountManager& manager, const std::string& name) { manager.deleteAppBudget(name); });
}

void VaelCreditsAccountStore::changeBudget(std::optional<std::string> app, std::function<void(bool)> done,
                                           std::function<void(VaelCreditsAccountManager&, const std::string&)> change) {
    // A change made while another is being saved is refused with false, not queued.
    if (isSavingBudget_) {
        if (done) done(false);
        return;
    }
    isSavingBudget_ = true;
    changed();
    std::string name = text::trimmed(app.value_or(""));
    // A missing or blank name means this application. It is settled here because currentAppName
    // reads the profile, which the worker must not touch.
    if (name.empty()) name = currentAppName();
    inBackground([manager = manager_, name, change = std::move(change)] { change(*manager, name); },
                 [this, done = std::move(done)](Outcome<Nothing> changedBudget) {
                     if (changedBudget.error) {
                         setError(changedBudget.error);
                         return finishBudgetChange(false, done);
                     }
                     lastError_.reset();
                     changed();
                     // The change itself has succeeded by now, so the callback gets true whatever
                     // the refresh brings. isSavingBudget_ stays set until the refresh calls back.
                     refresh([this, done] { finishBudgetChange(true, done); });
                 });
}

void VaelCreditsAccountStore::cancelPendingSignIn() {
    // The stop request wakes the worker but does not wait for it. The worker may still post
    // afterwards, and those posts are held off by their owns check.
    if (activeSignIn_) activeSignIn_->stop.request_stop();
    activeSignIn_.reset();
    isSigningIn_ = false;
    pendingConnectURL_.reset();
    pendingDeviceSignIn_.reset();
    changed();
}

void VaelCreditsAccountStore::saveManualToken(std::string_view pasted, std::function<void(bool)> done) {
    std::string token = text::trimmed(pasted);
    if (token.empty()) {
        // Refused before anything is cancelled, so a blank paste leaves a sign-in that is under
        // way untouched.
        lastError_ =
            vaelText("Please paste a valid Zantheron token.", "Lütfen geçerli bir Zantheron jetonu yapıştırın.");
        changed();
        if (done) done(false);
        return;
    }
    // A sign-in still waiting is ended first, so its later steps do not report over the pasted
    // token.
    cancelPendingSignIn();
    inBackground([manager = manager_, token = std::move(token)] { manager->saveToken(token); },
                 [this, done = std::move(done)](Outcome<Nothing>) {
                     refresh([this, done] {
                         if (done) done(isSignedIn_);
                     });
                 });
}

void VaelCreditsAccountStore::signOut(std::function<void()> done) {
    // Stops a pending sign-in before the token is removed, so that its late posts do not touch the
    // signed-out state.
    cancelPendingSignIn();
    inBackground([manager = manager_] { manager->signOut(); },
                 [this, done = std::move(done)](Outcome<Nothing>) {
                     // The outcome is not looked at: the account is shown as signed out however
                     // the manager's step ended.
                     isSignedIn_ = false;
                     profile_.reset();
                     activeAIProviders_.clear();
                     // Counts as a sync, so the next refreshIfStale within its age limit compares
                     // only the presence of a token.
                     lastSyncedAt_ = environment_.clock->now();
                     lastError_.reset();
                     changed();
                     if (done) done();
                 });
}

void VaelCreditsAccountStore::openTopUpPage(VaelLanguage language) {
    // No address means that the portal base was not acceptable, and then nothing is opened.
    if (auto address = VaelCreditsAccountManager::topUpURL(portalBase(), language)) platform::openWithDesktop(*address);
}

void VaelCreditsAccountStore::openBudgetsPage(VaelLanguage language) {
    if (auto address = VaelCreditsAccountManager::budgetsURL(portalBase(), language))
        platform::openWithDesktop(*address);
}

void VaelCreditsAccountStore::applyLiveBillingBalance(std::optional<double> availableUSD,
                                                      std::optional<double> creditsAvailable) {
    availableUSD = finite(availableUSD);
    creditsAvailable = finite(creditsAvailable);
    // Both values were missing or not finite, so the state and its sync time stay as they are.
    if (!availableUSD && !creditsAvailable) return;
    if (profile_) {
        profile_ = profile_->updatingBalance(availableUSD, creditsAvailable);
    } else {
        // Dollars win when both are given. A dollar is 1,000,000 micros and a credit 1000, so 2.5
        // dollars and 2500 credits both give 2,500,000.
        const std::int64_t micros =
            availableUSD ? clampedMicros(*availableUSD, 1'000'000.0) : clampedMicros(*creditsAvailable, 1000.0);
        VaelCreditAccountProfile minimal;
        minimal.balanceMicros = micros;
        minimal.availableMicros = micros;
        // The threshold is in credits, so it is brought to micros before the comparison.
        minimal.lowBalance = double(micros) < kDefaultLowBalanceCredits * 1000.0;
        minimal.portalUrl = environment_.defaultPortalURL;
        profile_ = std::move(minimal);
    }
    isSignedIn_ = true;
    // A live balance counts as a sync, which puts off the next refresh by refreshIfStale.
    lastSyncedAt_ = environment_.clock->now();
    changed();
}

// ---- Sign-in flows

VaelCreditsAccountStore::SignIn VaelCreditsAccountStore::beginSignIn() {
    // Must come before the new flow is stored, because it clears activeSignIn_ and the pending
    // addresses.
    cancelPendingSignIn();
    SignIn signIn{++lastSignInGeneration_, {}};
    activeSignIn_ = signIn;  // shares the stop state
    isSigningIn_ = true;
    lastError_.reset();
    changed();
    return signIn;
}

void VaelCreditsAccountStore::finishSignIn(std::uint64_t generation) {
    // A flow that ends late, after it was cancelled or replaced, must not clear the state of its
    // successor.
    if (!owns(generation)) return;
    activeSignIn_.reset();
    isSigningIn_ = false;
    pendingConnectURL_.reset();
    pendingDeviceSignIn_.reset();
    changed();
}

void VaelCreditsAccountStore::startOneClickSignIn() {
    const SignIn signIn = beginSignIn();
    const std::uint64_t generation = signIn.generation;
    // The portal address is read here, on the store's thread, and copied into the worker, because
    // it comes from the profile. The worker itself uses only the manager and the environment.
    std::thread([self = shared_from_this(), generation, portal = portalBase(),
                 stop = signIn.stop.get_token()]() mutable {
        std::exception_ptr failure;
        try {
            const auto showAddress = [self, generation](const std::string& address) {
                self->post([self, generation, address] {
                    // The user may have cancelled between the worker's post and this task, and the
                    // address of a dead flow must not reappear.
                    if (!self->owns(generation)) return;
                    self->pendingConnectURL_ = address;
                    self->changed();
                });
            };
            // The manager saves the token itself, so the returned one is not needed. The last flag
            // is false because the refresh posted below updates this store.
            self->manager_->startOneClickSignIn(portal, self->environment_.browserSignInTimeoutSeconds, true, false,
                                                showAddress, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        VaelCreditsAccountStore* store = self.get();
        store->post([self = std::move(self), generation, failure] {
            if (!self->owns(generation)) return;
            // The sign-in is finished only from the callback of the refresh, so isSigningIn_ stays
            // set meanwhile. The generation is checked again there, since a new flow may have
            // begun in between.
            if (!failure) return self->refresh([self, generation] { self->finishSignIn(generation); });
            if (!isCancellation(failure)) self->setError(failure);
            self->finishSignIn(generation);
        });
    }).detach();
}

void VaelCreditsAccountStore::startDeviceSignIn() {
    const SignIn signIn = beginSignIn();
    // self is moved on into runDeviceSignIn and from there into its last post, so the worker does
    // not keep the store until its own end.
    std::thread([self = shared_from_this(), generation = signIn.generation, stop = signIn.stop.get_token()]() mutable {
        runDeviceSignIn(std::move(self), generation, stop);
    }).detach();
}

// Runs on the flow's worker thread: only the manager and the environment are touched here, the
// store's state only in what is posted.
void VaelCreditsAccountStore::runDeviceSignIn(std::shared_ptr<VaelCreditsAccountStore> self, std::uint64_t generation,
                                              std::stop_token stop) {
    enum class End { approved, denied, expired, cancelled, failed };
    // The gateway's times are held to what a wait can be: a deadline must stay a time point.
    constexpr std::int64_t longestWait = 7 * 24 * 3600;
    const Clock& clock = *self->environment_.clock;
    VaelCreditsAccountManager& manager = *self->manager_;
    End end = End::failed;
    std::exception_ptr failure;
    try {
        const std::string clientName =
            VaelFeedbackService::resolvedCurrentAppName(VaelBundle::main(), VaelCreditsAccountManager::fallbackAppName);
        const VaelDeviceSignInStart start = manager.startDeviceSignIn(clientName, stop);
        // Posted before the browser is opened and the polling starts, so the user can see the code
        // while the approval is awaited.
        self->post([self, generation, start] {
            if (!self->owns(generation)) return;
            self->pendingDeviceSignIn_ = start;
            self->changed();
        });
        // The complete address is preferred when it parses; otherwise the plain one is used.
        const std::string& verification =
            parseUrl(start.verificationURIComplete) ? start.verificationURIComplete : start.verificationURI;
        // The address comes from the gateway: only a web page is handed to the browser.
        if (isSecureOrLoopbackURL(verification)) platform::openWithDesktop(verification);

        // An expiresIn of 0 is held to 60 seconds, 900 stays 900, and a huge value becomes 604800,
        // which is seven days. The steady clock keeps a change of the system time from moving the
        // deadline.
        const auto deadline =
            clock.steadyNow() + std::chrono::seconds(std::clamp<std::int64_t>(start.expiresIn, 60, longestWait));
        // A gateway that asks for 0 or 1 second is still polled no faster than every 3.
        std::int64_t interval = std::clamp<std::int64_t>(start.interval, 3, longestWait);
        end = End::expired;  // unless the gateway decides first
        // A break inside the switch leaves only the switch, so this flag is what ends the loop
        // once the gateway has decided.
        bool deciding = true;
        while (deciding && clock.steadyNow() < deadline) {
            // The wait comes before the first poll too. The stop is tested on both sides of it, so
            // a stop requested during the wait ends the flow without one more request.
            if (stop.stop_requested() || !clock.sleepFor(std::chrono::seconds(interval), stop) ||
                stop.stop_requested()) {
                end = End::cancelled;
                break;
            }
            const VaelDevicePollResult result = manager.pollDeviceSignIn(start.deviceCode, stop);
            switch (result.kind) {
                case VaelDevicePollResult::Case::pending: break;
                case VaelDevicePollResult::Case::slowDown: interval = std::min<std::int64_t>(interval + 3, 20); break;
                case VaelDevicePollResult::Case::denied:
                    end = End::denied;
                    deciding = false;
                    break;
                case VaelDevicePollResult::Case::expired:
                    end = End::expired;
                    deciding = false;
                    break;
                case VaelDevicePollResult::Case::approved:
                    end = End::approved;
                    deciding = false;
                    break;
            }
        }
    } catch (...) {
        // A stop that interrupts a request arrives here as an exception, so the end is failed and
        // not cancelled; isCancellation sorts it out in the posted task.
        end = End::failed;
        failure = std::current_exception();
    }
    VaelCreditsAccountStore* store = self.get();
    store->post([self = std::move(self), generation, end, failure] {
        if (!self->owns(generation)) return;
        switch (end) {
            case End::approved:
                // The code is used up, so it disappears at once, while isSigningIn_ stays set
                // until the refresh calls back.
                self->pendingDeviceSignIn_.reset();
                self->changed();
                return self->refresh([self, generation] { self->finishSignIn(generation); });
            case End::denied:
                self->lastError_ = vaelText("Device connection was denied.", "Cihaz bağlantısı reddedildi.");
                break;
            case End::expired:
                self->lastError_ = vaelText("Device approval code expired.", "Onay kodunun süresi doldu.");
                break;
            case End::cancelled: break;
            case End::failed:
                if (!isCancellation(failure)) self->setError(failure);
                break;
        }
        // The approved case has already returned. For the others this comes after lastError_ is
        // set, so the change it announces includes the message.
        self->finishSignIn(generation);
    });
}

}  // namespace vael
