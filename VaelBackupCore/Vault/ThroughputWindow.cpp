#include "VaelBackupCore/Vault/ThroughputWindow.hpp"

#include <algorithm>

namespace vael {

ThroughputWindow::ThroughputWindow(Clock::SteadyTime start, std::chrono::nanoseconds span)
    : span_(span), samples_{Sample{start, 0}} {}

double ThroughputWindow::bytesPerSecond(Clock::SteadyTime now, std::int64_t bytes) {
    const Sample& last = samples_.back();
    samples_.push_back({std::max(now, last.at), std::max(bytes, last.bytes)});
    const Sample& current = samples_.back();
    // The base is the newest sample that is at least a span old: anything older says nothing
    // about the last span.
    while (samples_.size() > 2 && samples_[1].at <= current.at - span_) samples_.pop_front();
    const Sample& base = samples_.front();
    const double seconds = std::max(std::chrono::duration<double>(current.at - base.at).count(), 0.05);
    return double(current.bytes - base.bytes) / seconds;
}

}  // namespace vael
