#include "VaelBeamCore/LAN/LANWorkers.hpp"

#include <algorithm>
#include <optional>

namespace vael {

LANWorkers::LANWorkers(LANLaneLimits transfer, LANLaneLimits quick) {
    lanes_[0].limits = transfer;
    lanes_[1].limits = quick;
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
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    // The jobs own connections; they close here, outside the lock.
    dropped.clear();
}

std::deque<LANWorkers::Waiting>::iterator LANWorkers::firstStartable(LaneState& lane) {
    return std::find_if(lane.waiting.begin(), lane.waiting.end(), [&](const Waiting& waiting) {
        const auto held = lane.runningByAddress.find(waiting.address);
        return held == lane.runningByAddress.end() || held->second < lane.limits.perAddress;
    });
}

void LANWorkers::submit(Lane which, const std::string& address, Job run, Job refuse) {
    auto& lane = lanes_[which == Lane::transfer ? 0 : 1];
    {
        std::lock_guard guard(lock_);
        if (closing_) return;  // the jobs, and their connections, go on return
        if (lane.running + lane.waiting.size() < lane.limits.mostHeld) {
            lane.waiting.push_back({address, std::move(run), std::move(refuse),
                                    std::chrono::steady_clock::now() + lane.limits.waitLimit});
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
        lane.startable.wait(guard, [&] { return closing_ || (next = firstStartable(lane)) != lane.waiting.end(); });
        if (closing_) return;
        const std::string address = next->address;
        Job run = std::move(next->run);
        lane.waiting.erase(next);
        ++lane.running;
        ++lane.runningByAddress[address];
        guard.unlock();
        run();
        run = nullptr;  // the connection is given back before the worker counts as free
        guard.lock();
        --lane.running;
        if (const auto held = lane.runningByAddress.find(address); held != lane.runningByAddress.end() && --held->second == 0)
            lane.runningByAddress.erase(held);
        // A request of this address held back by its cap may start now, on any idle worker.
        lane.startable.notify_all();
    }
}

void LANWorkers::expire() {
    std::unique_lock guard(lock_);
    for (;;) {
        if (closing_) return;
        std::optional<Time> nearest;
        for (const auto& lane : lanes_)
            if (!lane.waiting.empty())  // each lane's oldest is its nearest: limits are fixed per lane
                nearest = nearest ? std::min(*nearest, lane.waiting.front().deadline) : lane.waiting.front().deadline;
        if (nearest)
            timerWake_.wait_until(guard, *nearest);
        else
            timerWake_.wait(guard);
        if (closing_) return;

        const auto now = std::chrono::steady_clock::now();
        std::vector<Waiting> expired;
        for (auto& lane : lanes_) {
            while (!lane.waiting.empty() && lane.waiting.front().deadline <= now) {
                expired.push_back(std::move(lane.waiting.front()));
                lane.waiting.pop_front();
            }
        }
        if (expired.empty()) continue;
        guard.unlock();
        for (auto& waiting : expired) waiting.refuse();
        expired.clear();
        guard.lock();
    }
}

}  // namespace vael
