/*
 * Delivers named notifications to registered handlers and hands out move-only tokens that
 * unregister them. One mutex guards the entry list and the id counter. Tokens reach the centre
 * through a weak pointer to a shared cell holding its address, so a reset after the cell has
 * expired with the centre removes nothing.
 */
#include "VaelKit/Core/NotificationCenter.hpp"

#include <algorithm>
#include <utility>

namespace vael {

NotificationCenter::Observation::Observation(Observation&& other) noexcept
    : center_(std::move(other.center_)), id_(std::exchange(other.id_, 0)) {}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = std::move(other.center_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void NotificationCenter::Observation::reset() {
    if (id_ == 0) return;
    if (auto center = center_.lock()) (*center)->removeObserver(id_);
    id_ = 0;
    center_.reset();
}

NotificationCenter::NotificationCenter() : self_(std::make_shared<NotificationCenter*>(this)) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives for the process
    return *center;
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string_view name, Handler handler) {
    std::lock_guard guard(lock_);
    const std::uint64_t id = nextID_++;
    entries_.push_back({id, std::string(name), std::make_shared<Handler>(std::move(handler))});
    return Observation(self_, id);
}

void NotificationCenter::removeObserver(std::uint64_t id) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::post(std::string_view name, std::any object) {
    // Shared pointers keep each handler alive during the calls. A handler removed after this
    // snapshot still runs for this post, and one added meanwhile waits for the next.
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard guard(lock_);
        for (const auto& e : entries_)
            if (e.name == name) handlers.push_back(e.handler);
    }
    const Notification notification{std::string(name), std::move(object)};
    for (const auto& h : handlers) (*h)(notification);
}

}  // namespace vael
