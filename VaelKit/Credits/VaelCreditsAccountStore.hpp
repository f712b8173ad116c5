#pragma once
// What the interface shows of the credits account: whether it is connected, the profile with its
// wallet, budgets and warnings, the AI providers on offer, what is running, the sign-in waiting
// for the user, and the last error text. It turns each user action into calls on the account
// manager and publishes the outcome; it keeps nothing on disk.
//
// The store lives on the GUI thread: every member is called there, and the store's own
// continuations are posted there through its executor. Manager calls run on worker threads.
// Observers are called on that thread after each change; a Qt view connects one to a signal.
// No operation fails to its caller: failures end in `lastError`. Operations that finish later
// call their completion, when given, on the GUI thread once the store shows their outcome.
//
// Sign-in flows run one at a time as cancellable tasks. A flow that was cancelled, or replaced by
// a newer one, no longer owns the sign-in state and changes nothing when it finishes.

#include "VaelKit/Concurrency/VaelMainExecutor.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Credits/VaelCreditsRecords.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

class VaelCreditsAccountStore : public std::enable_shared_from_this<VaelCreditsAccountStore> {
public:
    // The world the store works in; tests replace each part.
    struct Environment {
        // Where the store's continuations run; null: the process's main executor at each post.
        std::shared_ptr<VaelMainExecutor> executor;
        // Times of synchronisation, and the device sign-in's deadline and sleeps.
        const Clock* clock = &Clock::system();
        double browserSignInTimeoutSeconds = VaelCreditsAccountManager::browserSignInTimeoutSeconds;
        // The portal while no profile names one.
        std::string defaultPortalURL = std::string(VaelCreditsAccountManager::defaultPortalURL);
    };

    using Observer = std::function<void()>;
    using ObserverId = std::uint64_t;

    static std::shared_ptr<VaelCreditsAccountStore> create(std::shared_ptr<VaelCreditsAccountManager> manager,
                                                           Environment environment);
    static std::shared_ptr<VaelCreditsAccountStore> create(std::shared_ptr<VaelCreditsAccountManager> manager) {
        return create(std::move(manager), Environment{});
    }
    // The process's store, over the shared manager.
    static std::shared_ptr<VaelCreditsAccountStore> shared();

    VaelCreditsAccountStore(const VaelCreditsAccountStore&) = delete;
    VaelCreditsAccountStore& operator=(const VaelCreditsAccountStore&) = delete;

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    bool isSignedIn() const { return isSignedIn_; }
    const std::optional<VaelCreditAccountProfile>& profile() const { return profile_; }
    const std::vector<VaelGatewayAIProvider>& activeAIProviders() const { return activeAIProviders_; }
    bool isRefreshing() const { return isRefreshing_; }
    bool isSigningIn() const { return isSigningIn_; }
    bool isSavingBudget() const { return isSavingBudget_; }
    const std::optional<std::string>& pendingConnectURL() const { return pendingConnectURL_; }
    const std::optional<VaelDeviceSignInStart>& pendingDeviceSignIn() const { return pendingDeviceSignIn_; }
    const std::optional<Clock::WallTime>& lastSyncedAt() const { return lastSyncedAt_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::shared_ptr<VaelCreditsAccountManager>& manager() const { return manager_; }
    std::shared_ptr<VaelMainExecutor> executor() const;

    // This application's budget key: the profile's current budget's app when not empty, else the
    // program's display name.
    std::string currentAppName() const;
    std::optional<VaelAppBudgetStatus> currentAppBudget() const;
    std::vector<VaelBudgetWarning> budgetWarnings() const;
    VaelCreditsHealthStatus healthStatus() const;
    bool hasWarningOrAlert() const;
    // The profile's portal, else the environment's default one.
    std::string portalBase() const;

    // Reads the profile (and then the providers) with the saved token. Returns at once, calling
    // `done` at once too, while a refresh runs.
    void refresh(std::function<void()> done = {});
    // Refreshes when never synchronised, when the last synchronisation is `maxAgeSeconds` old, or
    // when a saved token's presence disagrees with `isSignedIn`.
    void refreshIfStale(double maxAgeSeconds, std::function<void()> done = {});
    // A blank or absent app is this application. `done` receives whether it was saved (false at
    // once while another budget change runs).
    void saveAppBudget(std::optional<std::string> app, std::optional<double> dailyLimitCredits,
                       std::optional<double> monthlyLimitCredits, std::optional<double> lowBalanceThresholdCredits,
                       std::function<void(bool)> done = {});
    void deleteAppBudget(std::optional<std::string> app, std::function<void(bool)> done = {});
    // Cancels the running sign-in flow, if any, and returns the sign-in state to idle at once.
    void cancelPendingSignIn();
    // Stores a pasted token without asking the gateway, then refreshes; `done` receives
    // `isSignedIn` after the refresh (false at once for a blank text).
    void saveManualToken(std::string_view pasted, std::function<void(bool)> done = {});
    void signOut(std::function<void()> done = {});
    void openTopUpPage(VaelLanguage language);
    void openBudgetsPage(VaelLanguage language);
    // A balance a chat reply reported: updates the profile, or makes a minimal one.
    void applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable);

    // The browser and the device-code sign-in flows; each cancels the running one first.
    void startOneClickSignIn();
    void startDeviceSignIn();

private:
    VaelCreditsAccountStore(std::shared_ptr<VaelCreditsAccountManager> manager, Environment environment);

    // Runs `work` on a worker thread, then `then` on the store's thread with its outcome.
    template <class Work, class Then>
    void inBackground(Work work, Then then);
    void post(std::function<void()> task);
    void changed();
    void setError(std::exception_ptr error);
    void changeBudget(std::optional<std::string> app, std::function<void(bool)> done,
                      std::function<void(VaelCreditsAccountManager&, const std::string&)> change);
    void finishBudgetChange(bool saved, std::function<void(bool)> done);

    // A sign-in flow's hold on the sign-in state: it may change it while its generation is current.
    struct SignIn {
        std::uint64_t generation = 0;
        std::stop_source stop;
    };
    SignIn beginSignIn();
    bool owns(std::uint64_t generation) const { return activeSignIn_ && activeSignIn_->generation == generation; }
    void finishSignIn(std::uint64_t generation);
    static void runDeviceSignIn(std::shared_ptr<VaelCreditsAccountStore> self, std::uint64_t generation,
                                std::stop_token stop);

    std::shared_ptr<VaelCreditsAccountManager> manager_;
    Environment environment_;

    bool isSignedIn_ = false;
    std::optional<VaelCreditAccountProfile> profile_;
    std::vector<VaelGatewayAIProvider> activeAIProviders_;
    bool isRefreshing_ = false;
    bool isSigningIn_ = false;
    bool isSavingBudget_ = false;
    std::optional<std::string> pendingConnectURL_;
    std::optional<VaelDeviceSignInStart> pendingDeviceSignIn_;
    std::optional<Clock::WallTime> lastSyncedAt_;
    std::optional<std::string> lastError_;

    std::optional<SignIn> activeSignIn_;
    std::uint64_t lastSignInGeneration_ = 0;

    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserverId_ = 1;
};

}  // namespace vael
