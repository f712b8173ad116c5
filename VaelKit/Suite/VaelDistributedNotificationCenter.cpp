/*
 * Sends named notifications over the session bus and moves each delivery to a main executor before
 * the handler runs. The token and the delivery callbacks share one flag, checked when the signal
 * arrives and again on the executor, so a call still queued when the token is reset does nothing.
 */
#include "VaelKit/Suite/VaelDistributedNotificationCenter.hpp"

#include <utility>

namespace vael {

VaelDistributedObserverToken& VaelDistributedObserverToken::operator=(VaelDistributedObserverToken&& other) noexcept {
    if (this != &other) {
        // The current observer must be removed first: replacing the flag without clearing it would
        // leave its queued calls able to run.
        reset();
        alive_ = std::move(other.alive_);
        observation_ = std::move(other.observation_);
    }
    return *this;
}

void VaelDistributedObserverToken::reset() {
    // Cleared before the observation is dropped, so queued calls see it. A second reset finds no
    // flag and changes nothing.
    if (alive_) *alive_ = false;
    alive_.reset();
    observation_.reset();
}

VaelDistributedNotificationCenter::VaelDistributedNotificationCenter(std::shared_ptr<platform::SessionBus> bus,
                                                                     std::shared_ptr<VaelMainExecutor> executor)
    : bus_(std::move(bus)), executor_(std::move(executor)) {}

std::shared_ptr<VaelDistributedNotificationCenter> VaelDistributedNotificationCenter::shared() {
    static const auto center = [] {
        std::shared_ptr<VaelDistributedNotificationCenter> c(new VaelDistributedNotificationCenter());
        c->useSessionBus_ = true;
        return c;
    }();
    return center;
}

std::shared_ptr<platform::SessionBus> VaelDistributedNotificationCenter::bus() const {
    return useSessionBus_ ? platform::SessionBus::shared() : bus_;
}

std::shared_ptr<VaelMainExecutor> VaelDistributedNotificationCenter::executor() const {
    return executor_ ? executor_ : VaelMainExecutor::main();
}

void VaelDistributedNotificationCenter::post(std::string_view name, const std::optional<std::string>& object) {
    if (auto b = bus()) b->postNotification(name, object);
}

VaelDistributedObserverToken VaelDistributedNotificationCenter::addObserver(const std::string& name, Handler handler) {
    VaelDistributedObserverToken token;
    auto alive = std::make_shared<std::atomic<bool>>(true);
    token.alive_ = alive;
    auto b = bus();
    if (!b) return token;
    auto shared = std::make_shared<Handler>(std::move(handler));
    // The callback captures the executor, flag and handler but not the center, so it does not
    // depend on the center staying alive.
    token.observation_ =
        b->observeNotification(name, [executor = executor_, alive, shared](const std::optional<std::string>& object) {
            if (!*alive) return;
            (executor ? executor : VaelMainExecutor::main())->post([alive, shared, object] {
                if (*alive) (*shared)(object);
            });
        });
    return token;
}

}  // namespace vael
