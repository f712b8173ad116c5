#pragma once
// Notifications between programs of this user, carried as session-bus signals, with every
// handler run on a main executor. Without a session bus, posting does nothing and observing
// gives an inert token.

#include "Platform/SessionBus.hpp"
#include "VaelKit/Concurrency/VaelMainExecutor.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

// Keeps one observer registered. Resetting or destroying it removes the observer; done on the
// executor's thread, no handler call follows.
class VaelDistributedObserverToken {
public:
    VaelDistributedObserverToken() = default;
    ~VaelDistributedObserverToken() { reset(); }
    VaelDistributedObserverToken(VaelDistributedObserverToken&&) noexcept = default;
    VaelDistributedObserverToken& operator=(VaelDistributedObserverToken&& other) noexcept;
    VaelDistributedObserverToken(const VaelDistributedObserverToken&) = delete;
    VaelDistributedObserverToken& operator=(const VaelDistributedObserverToken&) = delete;

    void reset();
    // Registered with no bus behind it, or already removed.
    bool isInert() const { return !observation_.isActive(); }
    // True until the token is reset or destroyed, also for an inert one; outlives the token. Work
    // an observer schedules on its own (a delayed read) checks it on the executor's thread, so it
    // stands down with the observer instead of acting for a listener that has stopped.
    std::shared_ptr<const std::atomic<bool>> kept() const { return alive_; }

private:
    friend class VaelDistributedNotificationCenter;
    std::shared_ptr<std::atomic<bool>> alive_;
    platform::SessionBus::Observation observation_;
};

class VaelDistributedNotificationCenter {
public:
    using Handler = std::function<void(const std::optional<std::string>& object)>;

    // `bus` may be null (no bus). A null `executor` means the process's main executor at the
    // time of each delivery.
    explicit VaelDistributedNotificationCenter(std::shared_ptr<platform::SessionBus> bus,
                                               std::shared_ptr<VaelMainExecutor> executor = nullptr);
    // The process's session bus, looked up at each use until one answers, and its main executor.
    static std::shared_ptr<VaelDistributedNotificationCenter> shared();

    // Delivered at once to every observer of `name` in every program of this user on the bus.
    void post(std::string_view name, const std::optional<std::string>& object = std::nullopt);
    // `handler` runs on the executor for every notification `name` posted after this returns.
    [[nodiscard]] VaelDistributedObserverToken addObserver(const std::string& name, Handler handler);
    void removeObserver(VaelDistributedObserverToken& token) { token.reset(); }

    // Where handlers run.
    std::shared_ptr<VaelMainExecutor> executor() const;

private:
    VaelDistributedNotificationCenter() = default;
    std::shared_ptr<platform::SessionBus> bus() const;

    bool useSessionBus_ = false;
    std::shared_ptr<platform::SessionBus> bus_;
    std::shared_ptr<VaelMainExecutor> executor_;
};

}  // namespace vael
