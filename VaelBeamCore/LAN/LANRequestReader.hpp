#pragma once
// The LAN service's front door: one thread, for the life of the object, accepts connections on
// the listening socket it is given, reads each request's head without holding a worker, and
// closes answered connections lingering. A head that is complete, or that outgrew its limit, is
// handed on with its connection; a connection that breaks a limit first is closed here, unanswered.
//
// Limits: a connection from an address that already holds `perAddress` open ones is closed at
// once; the whole head must arrive within `headTimeout` of the accept; with `maxOpen`
// connections open, a new one takes the place of the oldest that is lingering or still sending
// its head, and waits in the kernel's queue while every open one is being served. A connection
// counts as open until its socket is closed, wherever that happens.

#include "Platform/FileSystem.hpp"
#include "VaelBeamCore/LAN/LANConnection.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vael {

struct LANRequestReaderLimits {
    std::chrono::milliseconds headTimeout{10'000};
    std::size_t headLimit = 65536;  // bytes without the blank line before the head is given up
    std::size_t maxOpen = 64;
    std::size_t perAddress = 12;
    std::chrono::milliseconds lingerTimeout{2'000};
};

struct LANArrival {
    LANConnection connection;
    Bytes received;                      // the head and whatever followed it
    std::optional<std::size_t> headEnd;  // where the blank line starts; none when the head outgrew the limit
};

class LANRequestReader {
public:
    // `onArrival` runs on the reader's thread and must not block. `abortFd` goes to every
    // connection handed on.
    LANRequestReader(LANRequestReaderLimits limits, int abortFd, std::function<void(LANArrival)> onArrival);
    // As close(); connections handed on must all be gone by then.
    ~LANRequestReader();
    LANRequestReader(const LANRequestReader&) = delete;
    LANRequestReader& operator=(const LANRequestReader&) = delete;

    // Accepts on `listener` from now on (on nothing when it is empty); the previous listening
    // socket is closed before this returns.
    void listen(platform::UniqueFd listener);

    // Ends an answered connection so that the reply still reaches the peer: nothing more is
    // sent, what the peer still sends is read and dropped until it closes or `lingerTimeout` has
    // passed, and only then the socket is closed (closing with unread bytes would reset the
    // connection and could destroy the reply in flight).
    void linger(LANConnection connection);

    // Ends the thread and closes every connection the reader holds; nothing is handed on after
    // this returns, and a connection given back to linger is closed at once. Idempotent.
    void close();

private:
    using Time = std::chrono::steady_clock::time_point;
    struct Slot;
    struct Head {
        platform::UniqueFd socket;
        std::shared_ptr<void> slot;
        std::string address;
        Bytes received;
        Time deadline;
    };
    struct Lingering {
        platform::UniqueFd socket;
        std::shared_ptr<void> slot;
        Time deadline;
    };
    enum class Admission { admitted, addressFull, serverFull };

    void run();
    void acceptWaiting(Time now);
    void admit(platform::UniqueFd socket, std::string address, Time now);
    Admission reserve(const std::string& address);
    void release(const std::string& address);
    bool evictOldest();
    // False once the head is complete, broken or over its limit: it has then left `head`.
    bool readHead(Head& head);
    void wake() const;

    const LANRequestReaderLimits limits_;
    const int abortFd_;
    const std::function<void(LANArrival)> onArrival_;
    const platform::UniqueFd wake_;

    std::mutex lock_;
    std::condition_variable listened_;
    platform::UniqueFd nextListener_;
    std::uint64_t listenRequests_ = 0, listensDone_ = 0;
    std::vector<Lingering> handedBack_;
    std::map<std::string, std::size_t, std::less<>> openByAddress_;
    std::size_t open_ = 0;
    bool ending_ = false;

    // The reader thread's own.
    platform::UniqueFd listener_;
    std::vector<Head> heads_;           // oldest first
    std::vector<Lingering> lingering_;  // oldest first
    Time acceptPausedUntil_{};
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace vael
