#pragma once
// What the studio's screens watch: an object that tells its observers, on the thread that owns it,
// that something in it changed. Observers read what they show afresh and redraw only when their
// own view state differs, so one notification per change is all the protocol there is.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vael {

// Ends one observer's registration when it goes (or on reset); harmless after its object went.
class StudioObservation {
public:
    StudioObservation() = default;
    ~StudioObservation() { reset(); }
    StudioObservation(StudioObservation&& other) noexcept;
    StudioObservation& operator=(StudioObservation&& other) noexcept;
    StudioObservation(const StudioObservation&) = delete;
    StudioObservation& operator=(const StudioObservation&) = delete;

    void reset();

private:
    friend class StudioObservable;
    struct Registry;
    StudioObservation(std::weak_ptr<Registry> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
    std::weak_ptr<Registry> registry_;
    std::uint64_t id_ = 0;
};

class StudioObservable {
public:
    using Observer = std::function<void()>;

    StudioObservable();
    StudioObservable(const StudioObservable&) = delete;
    StudioObservable& operator=(const StudioObservable&) = delete;

    // `observer` runs after every change until the observation goes.
    [[nodiscard]] StudioObservation observe(Observer observer);

protected:
    ~StudioObservable() = default;
    // Runs every observer registered now; one that registers or ends observations meanwhile is
    // safe (a new observer waits for the next change, an ended one is skipped).
    void notifyObservers();

private:
    std::shared_ptr<StudioObservation::Registry> registry_;
};

struct StudioObservation::Registry {
    std::map<std::uint64_t, std::shared_ptr<StudioObservable::Observer>> observers;
    std::uint64_t nextID = 1;
};

}  // namespace vael
