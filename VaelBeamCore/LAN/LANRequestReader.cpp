/*
 * Runs a poll loop on one thread that carries a connection from accept, through reading its head,
 * to the arrival callback, and later takes it back to linger until it closes. Other threads reach
 * the loop only through fields under the lock, then wake it by an eventfd; the lists of heads and
 * lingering sockets belong to the loop and need no lock. A shared slot travels with a connection
 * and gives its place in the counts back when dropped. Dropping the last one takes the lock, so
 * that must never happen while the lock is held.
 */
#include "VaelBeamCore/LAN/LANRequestReader.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace vael {
namespace {

// The head limit is tested after each read, so the buffer can pass it by at most one read: with
// the default limit of 65536 it holds no more than 98304 bytes.
constexpr std::size_t headReadSize = 32768;
// Connections taken from the kernel's queue per turn, so heads already open keep being read.
constexpr int acceptsPerTurn = 32;
// How long accepting rests when the process is out of descriptors or memory.
constexpr std::chrono::milliseconds acceptPause{100};

// The peer's numeric address; an IPv4 peer of a dual-stack socket without its "::ffff:" prefix.
std::string numericAddress(const sockaddr_storage& address, socklen_t length) {
    std::array<char, NI_MAXHOST> host{};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host.data(), host.size(), nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return "unknown";
    std::string text(host.data());
    if (text.starts_with("::ffff:") && text.find('.') != std::string::npos) text.erase(0, 7);
    return text;
}

// Reads and drops what the peer sends; false once it has closed or failed.
bool drain(int fd) {
    // The socket must be non-blocking, or the loop would stall the reader once the peer falls
    // silent. Running out of data gives true; an orderly close reads as 0 and gives false.
    std::array<std::uint8_t, 16384> scratch{};
    for (;;) {
        const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

int millisecondsUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Without a deadline, -1 makes poll wait until something happens. Otherwise the time left is
    // rounded up, so 0.4 ms becomes 1 and poll does not spin just short of the deadline; a
    // deadline already past gives 0.
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

}  // namespace

// One connection's place in the counts, given back when the last holder lets it go.
struct LANRequestReader::Slot {
    Slot(LANRequestReader& reader, std::string address) : reader(reader), address(std::move(address)) {}
    // Runs on whichever thread lets go last, which may be a worker, and uses the reader, so the
    // reader must outlive the slot.
    ~Slot() { reader.release(address); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    LANRequestReader& reader;
    const std::string address;
};

LANRequestReader::LANRequestReader(LANRequestReaderLimits limits, int abortFd,
                                   std::function<void(LANArrival)> onArrival)
    : limits_(limits),
      abortFd_(abortFd),
      onArrival_(std::move(onArrival)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
}

LANRequestReader::~LANRequestReader() { close(); }

// Must not be called from the arrival callback, since the reader thread cannot join itself. Once
// the join is done, the thread's own lists can be touched here without the lock.
void LANRequestReader::close() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    listened_.notify_all();
    wake();
    if (thread_.joinable()) thread_.join();
    // Their slots reach back into the counts, so they go while those still exist.
    heads_.clear();
    lingering_.clear();
    // Swapped out under the lock but destroyed on return, after the lock is free, because the
    // slots inside take it themselves.
    std::vector<Lingering> handedBack;
    {
        std::lock_guard guard(lock_);
        handedBack.swap(handedBack_);
    }
    listener_.reset();
}

void LANRequestReader::listen(platform::UniqueFd listener) {
    // Accepting drains the kernel's queue until it is empty, which must not wait.
    if (listener) ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    std::unique_lock guard(lock_);
    nextListener_ = std::move(listener);
    // Requests are numbered so that calls may overlap. If calls 3 and 4 both come before the
    // thread's next turn, it installs the later socket, sets the done count to 4 and releases both
    // callers; the socket of call 3 is closed when it is overwritten.
    const auto request = ++listenRequests_;
    wake();
    // Waits for the reader thread, so calling this from the arrival callback would never return.
    // The ending flag frees a caller when the thread stops before taking the request.
    listened_.wait(guard, [&] { return listensDone_ >= request || ending_; });
}

void LANRequestReader::linger(LANConnection connection) {
    auto answered = connection.answered();
    // A connection without a socket has nothing left to close slowly.
    if (!answered.socket) return;
    Lingering lingering{std::move(answered.socket), std::move(answered.slot),
                        std::chrono::steady_clock::now() + limits_.lingerTimeout};
    {
        std::lock_guard guard(lock_);
        if (ending_) return;  // closed at once, outside the lock
        handedBack_.push_back(std::move(lingering));
    }
    wake();
}

void LANRequestReader::wake() const {
    const std::uint64_t one = 1;
    // The eventfd adds up writes, so several wakes before a turn cost one read. A write that fails
    // because the counter is full loses nothing, as the descriptor is readable then anyway.
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

LANRequestReader::Admission LANRequestReader::reserve(const std::string& address) {
    std::lock_guard guard(lock_);
    const auto known = openByAddress_.find(address);
    // The address limit is tested before the total, so a peer that has used up its own share is
    // turned away without pushing out somebody else's connection.
    if (known != openByAddress_.end() && known->second >= limits_.perAddress) return Admission::addressFull;
    if (open_ >= limits_.maxOpen) return Admission::serverFull;
    ++open_;
    ++openByAddress_[address];
    return Admission::admitted;
}

void LANRequestReader::release(const std::string& address) {
    {
        std::lock_guard guard(lock_);
        --open_;
        // An entry goes when its count reaches zero, so the map holds only addresses with open
        // connections and does not grow with every peer ever seen.
        if (const auto known = openByAddress_.find(address); known != openByAddress_.end() && --known->second == 0)
            openByAddress_.erase(known);
    }
    wake();  // there may be room for a waiting connection again
}

// Lingering connections go first, as they have their answer already; a head still being read is
// given up only when none is left. False means that the open connections are all out of the
// reader's hands. Call it without the lock, since erasing an entry releases its slot.
bool LANRequestReader::evictOldest() {
    if (!lingering_.empty()) {
        // Its reply is out; what the peer sent and nobody read would turn the close into a reset
        // that could destroy that reply on its way, so it is read first.
        drain(lingering_.front().socket.get());
        lingering_.erase(lingering_.begin());
        return true;
    }
    if (!heads_.empty()) {
        heads_.erase(heads_.begin());
        return true;
    }
    return false;
}

void LANRequestReader::admit(platform::UniqueFd socket, std::string address, Time now) {
    auto admission = reserve(address);
    // Eviction frees one place, which the second attempt then has to claim; it is tried only when
    // the server is full.
    if (admission == Admission::serverFull && evictOldest()) admission = reserve(address);
    if (admission != Admission::admitted) return;  // closed unanswered
    auto slot = std::make_shared<Slot>(*this, address);
    // The deadline is fixed at the accept and is not moved by later bytes, so sending slowly gains
    // no time. Adding at the end keeps the list oldest first, which eviction relies on.
    heads_.push_back({std::move(socket), std::move(slot), std::move(address), {}, now + limits_.headTimeout});
}

void LANRequestReader::acceptWaiting(Time now) {
    for (int i = 0; i < acceptsPerTurn; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        platform::UniqueFd socket(
            ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) {
            // The waiting connection stays in the queue and keeps the listener readable, so
            // without a rest poll would return at once, again and again. Other errors, among them
            // an empty queue, just end the turn.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = now + acceptPause;
            return;
        }
        admit(std::move(socket), numericAddress(peer, length), now);
    }
}

bool LANRequestReader::readHead(Head& head) {
    for (;;) {
        const std::size_t before = head.received.size();
        // The buffer grows by a full read and is then cut back to what arrived; an error counts as
        // zero bytes.
        head.received.resize(before + headReadSize);
        const ssize_t n = ::recv(head.socket.get(), head.received.data() + before, headReadSize, 0);
        head.received.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;  // the peer left, or the connection broke, before its head ended

        const std::string_view bytes(reinterpret_cast<const char*>(head.received.data()), head.received.size());
        // The search backs up three bytes, as the blank line may be split between reads. If 100
        // bytes ended in "\r\n\r" and the next read starts with "\n", searching from 97 finds it.
        const auto end = bytes.find("\r\n\r\n", before < 3 ? 0 : before - 3);
        if (end != std::string_view::npos || head.received.size() > limits_.headLimit) {
            std::optional<std::size_t> headEnd;
            if (end != std::string_view::npos) headEnd = end;
            // The slot moves along with the socket, so the connection still counts as open while
            // it is served. What is left in the head is an empty shell, and returning false makes
            // the loop discard it.
            onArrival_({LANConnection(std::move(head.socket), abortFd_, std::move(head.address), std::move(head.slot)),
                        std::move(head.received), headEnd});
            return false;
        }
    }
}

void LANRequestReader::run() {
    for (;;) {
        bool roomForMore = false;
        {
            // The lock covers only this exchange with other threads, not the poll or the arrival
            // callback, so they can hand back connections meanwhile.
            std::lock_guard guard(lock_);
            if (ending_) return;
            if (listensDone_ != listenRequests_) {
                listener_ = std::move(nextListener_);  // the previous one closes here
                listensDone_ = listenRequests_;
                listened_.notify_all();
            }
            for (auto& lingering : handedBack_) lingering_.push_back(std::move(lingering));
            handedBack_.clear();
            // With every place taken by connections being served, nothing could be evicted, so the
            // listener is left out of the poll and newcomers wait in the kernel. Releasing a slot
            // wakes the loop to decide again.
            roomForMore = open_ < limits_.maxOpen || !heads_.empty() || !lingering_.empty();
        }

        const auto before = std::chrono::steady_clock::now();
        // The order is fixed: the eventfd, the listener if accepting, the heads, then the
        // lingering sockets. The loops after the poll walk the same lists in the same order to
        // find their results.
        std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
        std::optional<Time> nearest;
        const auto nearer = [&](Time t) { nearest = nearest ? std::min(*nearest, t) : t; };
        const bool accepting = listener_ && roomForMore && before >= acceptPausedUntil_;
        if (accepting) watched.push_back({listener_.get(), POLLIN, 0});
        // A paused listener is not watched, so the end of its pause has to bound the wait, or
        // accepting might not resume until something else happened.
        if (listener_ && before < acceptPausedUntil_) nearer(acceptPausedUntil_);
        for (const auto& head : heads_) {
            watched.push_back({head.socket.get(), POLLIN, 0});
            nearer(head.deadline);
        }
        for (const auto& lingering : lingering_) {
            watched.push_back({lingering.socket.get(), POLLIN, 0});
            nearer(lingering.deadline);
        }
        if (::poll(watched.data(), watched.size(), millisecondsUntil(nearest)) < 0 && errno != EINTR) continue;
        if (watched[0].revents) {
            std::uint64_t count = 0;
            // Reading resets the counter; left unread, it would make the next polls return
            // immediately.
            [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof count);
        }

        const auto now = std::chrono::steady_clock::now();
        std::size_t at = accepting ? 2 : 1;
        std::vector<Head> stillReading;
        for (auto& head : heads_) {
            const bool ready = watched[at++].revents != 0;
            // The read comes before the deadline test, so a head completed by this read is handed
            // on even if its time has just run out; only an unfinished one is dropped for being
            // late.
            if ((ready ? readHead(head) : true) && now < head.deadline) stillReading.push_back(std::move(head));
        }
        std::vector<Lingering> stillLingering;
        for (auto& lingering : lingering_) {
            const bool ready = watched[at++].revents != 0;
            if ((ready ? drain(lingering.socket.get()) : true) && now < lingering.deadline)
                stillLingering.push_back(std::move(lingering));
        }
        // Entries not carried over are closed by these assignments, with the lock free for their
        // slots.
        heads_ = std::move(stillReading);
        lingering_ = std::move(stillLingering);
        // Accepting comes last because it adds heads and may evict from either list; done earlier,
        // it would upset the match between the lists and the poll results.
        if (accepting && watched[1].revents) acceptWaiting(now);
    }
}

}  // namespace vael
