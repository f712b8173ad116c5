/*
 * Moves one connection's bytes over a non-blocking socket, trying the system call first and
 * polling when it would block. A wait also watches the abort descriptor and, once set, the
 * meter's, so either can cut it short. Sending takes its deadlines from a LANPace, receiving from
 * its caller. The answered step comes last, since it gives the socket away.
 */
#include "VaelBeamCore/LAN/LANConnection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace vael {

using Clock = std::chrono::steady_clock;

// The share is what a whole window must move: 16384 bytes per second over 15000 ms gives 245760
// bytes.
LANPace::LANPace(std::int64_t bytesPerSecond, std::chrono::milliseconds window)
    : window_(window), share_(bytesPerSecond * window.count() / 1000), windowEnd_(Clock::now() + window) {}

// Judges only once the window is over, counting the bytes just moved; the next window starts now
// and inherits no surplus.
bool LANPace::keepsUp(std::size_t moved) {
    windowBytes_ += static_cast<std::int64_t>(moved);
    const auto now = Clock::now();
    if (now < windowEnd_) return true;
    if (windowBytes_ < share_) return false;
    windowBytes_ = 0;
    windowEnd_ = now + window_;
    return true;
}

LANTransferMeter::LANTransferMeter() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void LANTransferMeter::end() {
    if (ended_.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
}

LANConnection::LANConnection(platform::UniqueFd socket, int abortFd, std::string peerAddress,
                             std::shared_ptr<void> slot)
    : socket_(std::move(socket)), abortFd_(abortFd), peerAddress_(std::move(peerAddress)), slot_(std::move(slot)) {}

LANConnection::Status LANConnection::wait(short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up so that timedOut means the deadline has passed. Rounding 0.4 ms down to 0
        // would report it early, and sendAll would spin until its window ended.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Status::timedOut;
        std::array<pollfd, 3> fds{{{socket_.get(), events, 0}, {abortFd_, POLLIN, 0}, {-1, POLLIN, 0}}};
        if (meter_) fds[2].fd = meter_->descriptor();
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Status::failed;
        if (fds[1].revents) return Status::aborted;
        if (fds[2].revents) return Status::ended;
        // Errors and hang-ups land here too; the next recv or send reports them.
        if (fds[0].revents) return Status::data;
    }
}

LANConnection::Received LANConnection::receive(std::uint8_t* into, std::size_t capacity, Clock::time_point deadline) {
    for (;;) {
        // Bytes already queued are returned even past the deadline. `capacity` must be above zero,
        // as a count of 0 means the peer finished.
        const ssize_t n = ::recv(socket_.get(), into, capacity, 0);
        if (n > 0) {
            if (meter_) meter_->count(static_cast<std::size_t>(n));
            return {Status::data, static_cast<std::size_t>(n)};
        }
        if (n == 0) return {Status::peerFinished};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {Status::failed};
        if (const auto status = wait(POLLIN, deadline); status != Status::data) return {status};
    }
}

bool LANConnection::sendAll(std::string_view bytes, LANPace& pace) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sentAny_ = true;
            if (meter_) meter_->count(static_cast<std::size_t>(n));
            bytes.remove_prefix(static_cast<std::size_t>(n));
            // A slow final piece still succeeds, since nothing is left to wait for.
            if (!pace.keepsUp(static_cast<std::size_t>(n)) && !bytes.empty()) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto status = wait(POLLOUT, pace.deadline());
        if (status == Status::timedOut) {
            // The wait ended with the pace's window: if enough moved in it, a new window opens and
            // sending goes on.
            if (!pace.keepsUp(0)) return false;
        } else if (status != Status::data) {
            return false;
        }
    }
    return true;
}

bool LANConnection::sendWithoutWaiting(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sentAny_ = true;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

LANConnection::Answered LANConnection::answered() {
    // Closes only the sending side, so the peer sees the reply end while its own remaining bytes
    // can still be read.
    if (socket_) ::shutdown(socket_.get(), SHUT_WR);
    return {std::move(socket_), std::move(slot_)};
}

}  // namespace vael
