#pragma once
// A small in-process notification centre: observers register for a name, posts are delivered
// synchronously on the posting thread, in registration order.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct Notification {
    std::string name;
    std::any object;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    // Removes its observer when destroyed or reset.
    class Observation {
    public:
        Observation() = default;
        ~Observation() { reset(); }
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        void reset();

    private:
        friend class NotificationCenter;
        Observation(std::weak_ptr<NotificationCenter*> center, std::uint64_t id) : center_(std::move(center)), id_(id) {}
        std::weak_ptr<NotificationCenter*> center_;
        std::uint64_t id_ = 0;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    [[nodiscard]] Observation addObserver(std::string_view name, Handler handler);
    void removeObserver(std::uint64_t id);
    // Handlers run without the centre's lock held, so they may add or remove observers.
    void post(std::string_view name, std::any object = {});

private:
    struct Entry {
        std::uint64_t id;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
    std::uint64_t nextID_ = 1;
    std::shared_ptr<NotificationCenter*> self_;
};

}  // namespace vael
