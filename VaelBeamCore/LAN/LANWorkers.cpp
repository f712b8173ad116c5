/*
 * Runs queued jobs on two fixed sets of threads, with one timer thread beside them. submit()
 * queues a job or refuses it, a worker in work() takes the oldest one whose address has room, and
 * expire() refuses what has passed its deadline and has endSlowestFor() end a running request when
 * that is due. The single lock_ guards both lanes' queues, counts and meters; run and refuse are
 * called without it, so a job may take long or submit another.
 */
#include "VaelBeamCore/LAN/LANWorkers.hpp"

#include "VaelBeamCore/LAN/LANConnection.hpp"

#include <algorithm>
#include <optional>

namespace vael {

LANWorkers::LANWorkers(LANLaneLimits transfer, LANLaneLimits quick) {
    lanes_[0].limits = transfer;
    lanes_[1].limits = quick;
    // At least one of each: with no worker or a per-address cap of zero nothing could start, and
    // with a `mostHeld` of zero every request would be refused.
    for (auto& lane : lanes_) {
        lane.limits.workers = std::max<std::size_t>(lane.limits.workers, 1);
        lane.limits.perAddress = std::max<std::size_t>(lane.limits.perAddress, 1);
        lane.limits.mostHeld = std::max<std::size_t>(lane.limits.mostHeld, 1);
    }
    try {
        for (auto& lane : lanes_)
            for (std::size_t i = 0; i < lane.limits.workers; ++i) threads_.emplace_back([this, &lane] { work(lane); });
        threads_.emplace_back([this] { expire(); });
    } catch (...) {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // std::thread ends the process, so the threads already started are joined before the
        // exception passes on.
        close();
        throw;
    }
}

LANWorkers::~LANWorkers() { close(); }

void LANWorkers::close() {
    std::deque<Waiting> dropped;
    {
        std::lock_guard guard(lock_);
        closing_ = true;
        for (auto& lane : lanes_) {
            for (auto& waiting : lane.waiting) dropped.push_back(std::move(waiting));
            lane.waiting.clear();
            lane.startable.notify_all();
        }
        timerWake_.notify_all();
    }
    // A job must not call close(), as its thread would join itself. A later call finds nothing
    // left to join.
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    // The jobs own connections; they close here, outside the lock.
    dropped.clear();
}

std::deque<LANWorkers::Waiting>::iterator LANWorkers::firstStartable(LaneState& lane) {
    return std::find_if(lane.waiting.begin(), lane.waiting.end(), [&](const Waiting& waiting) {
        // With `perAddress` 2 and two requests of A running, a queue of A, A, B gives B.
        const auto held = lane.runningByAddress.find(waiting.address);
        return held == lane.runningByAddress.end() || held->second < lane.limits.perAddress;
    });
}

void LANWorkers::submit(Lane which, const std::string& address, Job run, Job refuse,
                        std::shared_ptr<LANTransferMeter> meter) {
    auto& lane = lanes_[which == Lane::transfer ? 0 : 1];
    {
        std::lock_guard guard(lock_);
        if (closing_) return;  // the jobs, and their connections, go on return
        if (lane.running + lane.waiting.size() < lane.limits.mostHeld) {
            const auto now = std::chrono::steady_clock::now();
            lane.waiting.push_back(
                {address, std::move(run), std::move(refuse), std::move(meter), now, now + lane.limits.waitLimit});
            // One new request needs one worker. The timer wakes too, as this deadline may be
            // nearer than the moment it sleeps towards.
            lane.startable.notify_one();
            timerWake_.notify_one();
            return;
        }
    }
    refuse();
}

void LANWorkers::work(LaneState& lane) {
    std::unique_lock guard(lock_);
    for (;;) {
        std::deque<Waiting>::iterator next;
        // The predicate leaves its find in `next`, which stays valid until the erase below because
        // the lock is held from here to there.
        lane.startable.wait(guard, [&] { return closing_ || (next = firstStartable(lane)) != lane.waiting.end(); });
        if (closing_) return;
        const std::string address = next->address;
        Job run = std::move(next->run);
        // A list iterator survives the inserts and erases other workers make while this job runs
        // unlocked.
        std::optional<std::list<Running>::iterator> metered;
        if (next->meter)
            metered = lane.metered.insert(lane.metered.end(), {next->meter, std::chrono::steady_clock::now()});
        lane.waiting.erase(next);
        ++lane.running;
        ++lane.runningByAddress[address];
        guard.unlock();
        run();
        run = nullptr;  // the connection is given back before the worker counts as free
        guard.lock();
        --lane.running;
        if (metered) lane.metered.erase(*metered);
        if (const auto held = lane.runningByAddress.find(address); held != lane.runningByAddress.end() && --held->second == 0)
            lane.runningByAddress.erase(held);
        // A request of this address held back by its cap may start now, on any idle worker;
        // one that waits may end the next slowest.
        lane.startable.notify_all();
        timerWake_.notify_one();
    }
}

std::optional<LANWorkers::Time> LANWorkers::endSlowestFor(LaneState& lane, Time now) {
    const auto after = lane.limits.endSlowestAfter;
    // An idle worker can take the waiter by itself, so ending a request is considered only while
    // every worker is busy.
    if (after <= std::chrono::milliseconds::zero() || lane.running < lane.limits.workers) return std::nullopt;
    const auto waiter = firstStartable(lane);
    if (waiter == lane.waiting.end()) return std::nullopt;
    if (now < waiter->queued + after) return waiter->queued + after;
    if (std::any_of(lane.metered.begin(), lane.metered.end(), [](const Running& r) { return r.meter->ended(); }))
        return std::nullopt;  // the one ended last is still on its way out

    const Running* slowest = nullptr;
    double slowestRate = 0;
    std::optional<Time> nextEligible;
    for (const auto& running : lane.metered) {
        // Too young to be judged, but the earliest moment one comes of age is kept, so the timer
        // can look again then.
        if (now < running.started + after) {
            nextEligible = std::min(nextEligible.value_or(Time::max()), running.started + after);
            continue;
        }
        // The elapsed time is at least `after`, which is above zero here, so the division is
        // defined. Of 6,000,000 bytes in 60 s (100,000 a second) and 1,000,000 in 20 s (50,000),
        // the second is ended.
        const double rate =
            static_cast<double>(running.meter->moved()) / std::chrono::duration<double>(now - running.started).count();
        if (!slowest || rate < slowestRate) {
            slowest = &running;
            slowestRate = rate;
        }
    }
    if (!slowest) return nextEligible;
    slowest->meter->end();
    // No time to look again is needed: the worker wakes the timer when the ended request's job
    // returns.
    return std::nullopt;
}

void LANWorkers::expire() {
    std::unique_lock guard(lock_);
    for (;;) {
        // close() may have run while the lock was released for refusals, when its notification
        // found no waiter.
        if (closing_) return;
        std::optional<Time> nearest;
        const auto earlier = [&](std::optional<Time> time) {
            if (time) nearest = nearest ? std::min(*nearest, *time) : *time;
        };
        const auto now = std::chrono::steady_clock::now();
        for (auto& lane : lanes_) {
            if (lane.waiting.empty()) continue;
            earlier(lane.waiting.front().deadline);  // each lane's oldest is its nearest: limits are fixed per lane
            earlier(endSlowestFor(lane, now));
        }
        if (nearest)
            timerWake_.wait_until(guard, *nearest);
        else
            timerWake_.wait(guard);
        if (closing_) return;

        const auto expiredBy = std::chrono::steady_clock::now();
        std::vector<Waiting> expired;
        for (auto& lane : lanes_) {
            while (!lane.waiting.empty() && lane.waiting.front().deadline <= expiredBy) {
                expired.push_back(std::move(lane.waiting.front()));
                lane.waiting.pop_front();
            }
        }
        // The wake was for a new or finished request, or for the slowest; the next round works out
        // which.
        if (expired.empty()) continue;
        // Refusing and destroying the jobs unlocked lets submits and workers go on meanwhile.
        guard.unlock();
        for (auto& waiting : expired) waiting.refuse();
        expired.clear();
        guard.lock();
    }
}

}  // namespace vael
