#pragma once
// The user's D-Bus session bus, as the suite uses it: broadcast notifications (the stand-in for
// distributed notifications), the names that running programs own, asking a program to come
// forward (org.freedesktop.Application.Activate), and owning a program's own name to answer
// that request.
//
// Each connection runs its own GLib main context on one thread of its own; every callback given
// here runs on that thread, so a caller hands follow-up work to a thread of its choosing.
//
// Notifications are the signal Posted(s name, s object, b hasObject) of the interface
// "com.zantheron.suite.Notifications" on the object "/com/zantheron/suite", broadcast to every
// connection. An observer matches the first argument, so the bus daemon delivers only the names
// it asked for.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform {

class SessionBus : public std::enable_shared_from_this<SessionBus> {
public:
    using ObjectHandler = std::function<void(const std::optional<std::string>& object)>;

    // Stops receiving when destroyed or reset; an empty one (no bus) does nothing.
    class Observation {
    public:
        Observation() = default;
        ~Observation() { reset(); }
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        void reset();
        bool isActive() const { return bus_ != nullptr; }

    private:
        friend class SessionBus;
        struct State;
        std::shared_ptr<SessionBus> bus_;
        unsigned subscription_ = 0;
        std::shared_ptr<State> state_;
    };

    // Holds a well-known name and the org.freedesktop.Application object behind it; gives both
    // up when destroyed.
    class NameOwnership {
    public:
        NameOwnership() = default;
        ~NameOwnership() { reset(); }
        NameOwnership(NameOwnership&& other) noexcept;
        NameOwnership& operator=(NameOwnership&& other) noexcept;
        NameOwnership(const NameOwnership&) = delete;
        NameOwnership& operator=(const NameOwnership&) = delete;
        void reset();
        // Whether this connection became the name's owner (another may hold it already).
        bool ownsName() const { return owns_; }

    private:
        friend class SessionBus;
        struct State;
        std::shared_ptr<SessionBus> bus_;
        std::string name_;
        unsigned registration_ = 0;
        bool owns_ = false;
        std::shared_ptr<State> state_;
    };

    // A new connection to the bus at `address` (the session bus of the environment when
    // nullopt); nullptr when it cannot be reached.
    static std::shared_ptr<SessionBus> connect(const std::optional<std::string>& address = std::nullopt);
    // The process's connection to its session bus, made on first use and kept; nullptr while
    // there is no reachable session bus (a later call tries again).
    static std::shared_ptr<SessionBus> shared();

    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Broadcasts the notification `name` with an optional text object. Returns once the message
    // has left this process; failures are ignored.
    void postNotification(std::string_view name, const std::optional<std::string>& object);
    // Calls `onPosted` for every notification `name` posted after this returns, from any
    // connection, this one included.
    [[nodiscard]] Observation observeNotification(const std::string& name, ObjectHandler onPosted);

    // The names on the bus, well-known and unique; empty when the bus does not answer in time.
    std::vector<std::string> listNames(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Sends Activate to the program owning `busName`, without waiting for (or asking for) a reply.
    void activateApplication(const std::string& busName);
    // Exports org.freedesktop.Application under `busName`'s object path, then asks for the name
    // without queueing. `onActivate` runs for every Activate call.
    [[nodiscard]] NameOwnership ownApplicationName(const std::string& busName, std::function<void()> onActivate);

    // The object path of a program's org.freedesktop.Application object: "/" and the name with
    // "." as "/" and "-" as "_".
    static std::string applicationObjectPath(std::string_view busName);

private:
    struct Impl;
    explicit SessionBus(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vael::platform
