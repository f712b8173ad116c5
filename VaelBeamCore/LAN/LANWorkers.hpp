#pragma once
// The LAN service's workers, in two lanes: one for the routes that move a body, one for every
// other reply, so the page, the information route and the PIN check never wait behind
// transfers. Within a lane requests start in arrival order, except that one peer address holds
// at most `perAddress` workers at once; its further requests wait behind while others pass.
// A lane holds at most `mostHeld` requests running or waiting, and a request waits at most
// `waitLimit` for a worker: a request that cannot start in time is refused instead, so no peer
// is left hanging and no crowd can keep the others' connections open.
//
// Where a lane ends its slowest (`endSlowestAfter`), a request that could start but has waited
// that long for a worker ends, of the requests running with a meter for at least as long, the
// one that has moved the fewest bytes a second, and takes its worker: peers that send or read
// slowly, just above any minimum rate, cannot hold every worker. One ends at a time. Waiters
// are served oldest first, so a request behind a crowd of `n` waits about (1 + n / workers)
// times `endSlowestAfter`.
//
// Threads: the lanes' workers, made at construction, and one timer thread that refuses what
// waited too long and ends the slowest for what waits. Destroying the object, or `close()`, drops
// the waiting requests unrefused and waits for the running ones.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vael {

class LANTransferMeter;

struct LANLaneLimits {
    std::size_t workers = 1;
    std::size_t perAddress = 1;
    std::size_t mostHeld = 1;
    std::chrono::milliseconds waitLimit{10'000};
    std::chrono::milliseconds endSlowestAfter{0};  // zero: running requests are never ended
};

class LANWorkers {
public:
    enum class Lane { transfer, quick };
    using Job = std::function<void()>;

    LANWorkers(LANLaneLimits transfer, LANLaneLimits quick);
    ~LANWorkers();
    LANWorkers(const LANWorkers&) = delete;
    LANWorkers& operator=(const LANWorkers&) = delete;

    // Runs `run` on a worker of `lane`, or `refuse` instead: at once on the calling thread when
    // the lane is full, or on the timer thread once the request has waited `waitLimit`. Neither
    // may throw; `refuse` must not wait on the peer. A running request with a `meter` may be
    // ended through it for a waiting one.
    void submit(Lane lane, const std::string& address, Job run, Job refuse,
                std::shared_ptr<LANTransferMeter> meter = {});

    // Stops every thread; what still waits is dropped. Idempotent.
    void close();

private:
    using Time = std::chrono::steady_clock::time_point;
    struct Waiting {
        std::string address;
        Job run;
        Job refuse;
        std::shared_ptr<LANTransferMeter> meter;
        Time queued;
        Time deadline;
    };
    struct Running {
        std::shared_ptr<LANTransferMeter> meter;
        Time started;
    };
    struct LaneState {
        LANLaneLimits limits;
        std::deque<Waiting> waiting;  // oldest first
        std::size_t running = 0;
        std::map<std::string, std::size_t, std::less<>> runningByAddress;
        std::list<Running> metered;  // the running requests that have a meter
        std::condition_variable startable;
    };

    void work(LaneState& lane);
    void expire();
    // The first waiting request whose address has a worker left, or waiting.end().
    static std::deque<Waiting>::iterator firstStartable(LaneState& lane);
    // Ends the slowest running request for a waiting one when that is due; otherwise when to
    // look again (none: when a request next ends or arrives).
    static std::optional<Time> endSlowestFor(LaneState& lane, Time now);

    std::mutex lock_;
    LaneState lanes_[2];
    std::condition_variable timerWake_;
    bool closing_ = false;
    std::vector<std::thread> threads_;  // last: started once everything above exists
};

}  // namespace vael
