/*
 * Keeps the callbacks of each observable in a shared registry and hands out move-only tokens that
 * erase their entry on reset or destruction. Tokens hold the registry weakly, so one that outlives
 * its observable finds nothing to erase. No lock guards the map, so registering, resetting and
 * notifying belong on one thread.
 */
#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <vector>

namespace vael {

StudioObservation::StudioObservation(StudioObservation&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {
    other.id_ = 0;
}

StudioObservation& StudioObservation::operator=(StudioObservation&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far; overwriting it would leave that observer registered
        // with no token to end it.
        reset();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void StudioObservation::reset() {
    if (const auto registry = registry_.lock()) registry->observers.erase(id_);
    registry_.reset();
    id_ = 0;
}

StudioObservable::StudioObservable() : registry_(std::make_shared<StudioObservation::Registry>()) {}

StudioObservation StudioObservable::observe(Observer observer) {
    const std::uint64_t id = registry_->nextID++;
    registry_->observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return StudioObservation(registry_, id);
}

void StudioObservable::notifyObservers() {
    // Held here, so an observer that ends the observable's life does not end the walk's.
    const auto registry = registry_;
    // The walk uses a copy because observers may change the map; locking an entry keeps its
    // callable alive while it runs.
    std::vector<std::pair<std::uint64_t, std::weak_ptr<Observer>>> current;
    current.reserve(registry->observers.size());
    for (const auto& [id, observer] : registry->observers) current.emplace_back(id, observer);
    for (const auto& [id, weak] : current) {
        if (!registry->observers.contains(id)) continue;
        if (const auto observer = weak.lock()) (*observer)();
    }
}

}  // namespace vael
