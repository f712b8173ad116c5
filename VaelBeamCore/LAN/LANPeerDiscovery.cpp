/*
 * Turns DNS-SD browse updates into a sorted list of peers that accept a TCP connection. The browse
 * callback only parks the newest service set under the lock and wakes the worker through an
 * eventfd. The worker takes the set, starts non-blocking connections and waits for them and the
 * eventfd in one poll; a peer that answers enters the shared map, and a sorted copy goes to the
 * observer. Updates, attempts and observer calls carry the browse number they began under, which
 * is compared under the lock before they take effect.
 */
#include "VaelBeamCore/LAN/LANPeerDiscovery.hpp"

#include "Platform/FileSystem.hpp"
#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace vael {
namespace {

using platform::DnsSdFoundService;
using platform::UniqueFd;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr const char* browseDomain = "local.";
// What a peer that does not name its platform runs: the service's own.
constexpr const char* defaultPlatform = "Linux";

// The value of the first entry named `key`; DNS-SD keys compare without regard to ASCII case.
std::optional<std::string> txtValue(const DnsSdFoundService& service, std::string_view key) {
    if (!service.txt) return std::nullopt;
    // `key` must be given in lower case, since only the entry's name is lowered: "ID" in the
    // record matches "id" here.
    for (const auto& [name, value] : *service.txt)
        if (text::asciiLowercased(name) == key) return value;
    return std::nullopt;
}

LANPeerInfo peerFor(const DnsSdFoundService& service) {
    LANPeerInfo peer;
    peer.id = txtValue(service, "id").value_or(service.name);
    peer.deviceName = service.name;
    peer.platform = txtValue(service, "platform").value_or(defaultPlatform);
    // "fe80::1%eth0" becomes "fe80::1"; without a '%' the whole string is kept. startConnecting
    // restores the scope from the interface index.
    peer.host = service.address.substr(0, service.address.find('%'));
    peer.port = service.port;
    peer.requiresPIN = txtValue(service, "pin") == "1";
    return peer;
}

// A connection being opened to learn that a peer answers; nothing is ever sent on it.
struct ConnectAttempt {
    UniqueFd socket;
    SteadyTime deadline;
    LANPeerInfo peer;
};

// A non-blocking connection to the numeric address, or nullopt when none can be started.
std::optional<UniqueFd> startConnecting(const std::string& host, std::uint16_t port, int interfaceIndex) {
    sockaddr_storage address{};
    socklen_t length = 0;
    // The text decides the family: inet_pton gives 1 only for a valid address, so IPv4 is tried,
    // then IPv6. No name is looked up, which could block the worker.
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address); inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address); inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) v6->sin6_scope_id = static_cast<std::uint32_t>(interfaceIndex);
        length = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    // EINPROGRESS is usual for a non-blocking socket. An immediate success is fine too, as poll
    // then reports the socket writable at once.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS)
        return std::nullopt;
    return fd;
}

// Ask only after poll has reported the socket: SO_ERROR then holds the connect's outcome, but it
// also reads 0 while the connect is pending.
bool connected(int socket) {
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

// `lock` guards the fields from browseNumber to shuttingDown. shutDown must run before
// destruction, because destroying a joinable thread ends the process.
struct LANPeerDiscovery::State {
    explicit State(LANPeerDiscoveryOptions o) : options(std::move(o)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!wake) throw platform::systemError(errno, "eventfd");
        worker = std::thread([this] { run(); });
    }

    void start(std::string name, Observer observer, std::string id);
    void stop();
    void shutDown();

private:
    void post(const std::vector<DnsSdFoundService>& services, std::uint64_t browse);
    void wakeWorker() const;
    void run();
    void handleBrowse(const std::vector<DnsSdFoundService>& services, std::uint64_t browse);
    void record(const LANPeerInfo& peer, std::uint64_t browse);
    void notify(std::vector<LANPeerInfo> peers, std::uint64_t browse);
    std::vector<LANPeerInfo> sortedPeersLocked() const;
    void pollAttempts();

    const LANPeerDiscoveryOptions options;
    const UniqueFd wake;

    std::mutex lock;
    std::condition_variable observerDone;
    // Every stop begins a new browse number; whatever an older browse left behind (a queued
    // update, a connection attempt, an observer call) is dropped when it meets a newer number.
    std::uint64_t browseNumber = 0;
    std::string localDeviceName;
    std::string localDeviceID;
    Observer onChange;
    std::map<std::string, LANPeerInfo> discoveredByKey;
    std::set<std::string> advertisedIDs;  // of the latest browse update
    std::optional<std::vector<DnsSdFoundService>> pendingServices;  // the latest update not yet handled
    std::unique_ptr<platform::DnsSdBrowse> browse;
    bool observerRunning = false;
    bool shuttingDown = false;

    // The worker's own.
    std::vector<ConnectAttempt> attempts;
    std::uint64_t attemptsBrowse = 0;
    std::thread worker;  // last: started once everything above exists
};

void LANPeerDiscovery::State::start(std::string name, Observer observer, std::string id) {
    stop();
    std::uint64_t number = 0;
    {
        std::lock_guard guard(lock);
        localDeviceName = std::move(name);
        localDeviceID = std::move(id);
        onChange = std::move(observer);
        number = browseNumber;
    }
    // Called without the lock, which post needs if an update arrives during the call. Such an
    // early update is accepted although `browse` is not set yet, as only the number counts.
    auto started = options.browser(std::string(LANBeamServer::bonjourServiceType), browseDomain,
                                   [this, number](const std::vector<DnsSdFoundService>& services) { post(services, number); });
    {
        std::lock_guard guard(lock);
        // Storing it under a newer number would keep a cancelled browse running or displace a
        // later start's.
        if (number == browseNumber) browse = std::move(started);
    }
    // A stop that came meanwhile leaves this browse to end here, outside the lock.
}

void LANPeerDiscovery::State::stop() {
    std::unique_ptr<platform::DnsSdBrowse> ended;
    {
        std::unique_lock guard(lock);
        // Raised before the wait: notify compares numbers under this lock, so no further call for
        // the old browse can begin.
        ++browseNumber;
        ended = std::move(browse);
        discoveredByKey.clear();
        advertisedIDs.clear();
        pendingServices.reset();
        // Waiting releases the lock so that notify can clear the flag. On the worker thread the
        // caller is the observer itself, which would wait for its own return forever.
        if (std::this_thread::get_id() != worker.get_id()) observerDone.wait(guard, [&] { return !observerRunning; });
    }
    wakeWorker();  // so the worker drops the old browse's connection attempts now
    ended.reset();  // joins the browse's thread, which may be waiting for the lock
}

// The second wake is needed: the worker may have used up stop's wake before the flag was set and
// be back in a poll without a timeout.
void LANPeerDiscovery::State::shutDown() {
    stop();
    {
        std::lock_guard guard(lock);
        shuttingDown = true;
    }
    wakeWorker();
    worker.join();
}

void LANPeerDiscovery::State::post(const std::vector<DnsSdFoundService>& services, std::uint64_t number) {
    {
        std::lock_guard guard(lock);
        if (number != browseNumber) return;
        // A burst of updates is handled once, with the latest set.
        pendingServices = services;
    }
    wakeWorker();
}

void LANPeerDiscovery::State::wakeWorker() const {
    // An eventfd adds this eight-byte value to its counter, which stays readable until read, so a
    // wake sent before the worker reaches poll is not lost.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
}

void LANPeerDiscovery::State::run() {
    for (;;) {
        std::optional<std::vector<DnsSdFoundService>> services;
        std::uint64_t number = 0;
        {
            std::lock_guard guard(lock);
            if (shuttingDown) return;
            // Taken in one locked step with the number, so the two belong together: post stores
            // only for the current number, and stop clears the set as it raises it.
            services = std::exchange(pendingServices, std::nullopt);
            number = browseNumber;
        }
        // Must come before handleBrowse, which adds the new browse's attempts to the same vector.
        if (number != attemptsBrowse) {
            attempts.clear();
            attemptsBrowse = number;
        }
        if (services) handleBrowse(*services, number);
        pollAttempts();
    }
}

void LANPeerDiscovery::State::pollAttempts() {
    // Slot 0 is the eventfd, so attempt i is at watched[i + 1]; the loop after the poll relies on
    // this.
    std::vector<pollfd> watched{{wake.get(), POLLIN, 0}};
    std::optional<SteadyTime> nearest;
    for (const auto& attempt : attempts) {
        watched.push_back({attempt.socket.get(), POLLOUT, 0});
        if (!nearest || attempt.deadline < *nearest) nearest = attempt.deadline;
    }
    int timeout = -1;
    if (nearest) {
        // Rounded up, so 0.3 ms left waits 1 ms instead of spinning on zero timeouts. A past
        // deadline becomes 0, since a negative timeout would wait without end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*nearest - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) return;
    if (watched[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wake.get(), &count, sizeof count);
    }

    const auto now = std::chrono::steady_clock::now();
    std::vector<LANPeerInfo> answered;
    std::vector<ConnectAttempt> open;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        // Tested before the deadline, so an answer arriving just as time runs out still counts. A
        // refusal is an event too; connected tells the two apart.
        if (watched[i + 1].revents != 0) {
            if (connected(attempts[i].socket.get())) answered.push_back(std::move(attempts[i].peer));
        } else if (now < attempts[i].deadline) {
            open.push_back(std::move(attempts[i]));
        }
    }
    attempts = std::move(open);
    // Recorded after the bookkeeping: the observer may start or stop browsing.
    for (const auto& peer : answered) record(peer, attemptsBrowse);
}

void LANPeerDiscovery::State::handleBrowse(const std::vector<DnsSdFoundService>& services, std::uint64_t number) {
    std::set<std::string> seen;
    std::vector<std::pair<LANPeerInfo, int>> toReach;
    {
        std::lock_guard guard(lock);
        if (number != browseNumber) return;
        for (const auto& service : services) {
            if (service.name == localDeviceName) continue;
            auto peer = peerFor(service);
            if (!localDeviceID.empty() && peer.id == localDeviceID) continue;
            seen.insert(peer.id);
            toReach.emplace_back(std::move(peer), service.interfaceIndex);
        }
    }
    // Every advertised peer is reached again on every update, known ones included.
    const auto deadline = std::chrono::steady_clock::now() + options.connectTimeout;
    // A peer whose connection cannot be started is passed over until the next update, but its id
    // stays in `seen`, so an entry from an earlier success remains listed.
    for (auto& [peer, interfaceIndex] : toReach)
        if (auto socket = startConnecting(peer.host, peer.port, interfaceIndex))
            attempts.push_back({std::move(*socket), deadline, std::move(peer)});

    std::vector<LANPeerInfo> peers;
    {
        std::lock_guard guard(lock);
        if (number != browseNumber) return;
        // This only removes; record adds. With A known and an update naming A and B, the observer
        // first gets A alone, and B joins once its connection succeeds.
        std::erase_if(discoveredByKey, [&](const auto& entry) { return !seen.contains(entry.first); });
        // Set after the erase, which still reads `seen`, and before pollAttempts, whose record
        // accepts only these ids.
        advertisedIDs = std::move(seen);
        peers = sortedPeersLocked();
    }
    notify(std::move(peers), number);
}

void LANPeerDiscovery::State::record(const LANPeerInfo& peer, std::uint64_t number) {
    std::vector<LANPeerInfo> peers;
    {
        std::lock_guard guard(lock);
        // A peer that left in a later update is not brought back by an earlier connection.
        if (number != browseNumber || !advertisedIDs.contains(peer.id)) return;
        discoveredByKey[peer.id] = peer;
        peers = sortedPeersLocked();
    }
    notify(std::move(peers), number);
}

void LANPeerDiscovery::State::notify(std::vector<LANPeerInfo> peers, std::uint64_t number) {
    Observer observer;
    {
        std::lock_guard guard(lock);
        if (number != browseNumber || !onChange) return;
        observer = onChange;
        // Set in the same locked step as the number check; otherwise a stop between the two could
        // return with the call still to come.
        observerRunning = true;
    }
    observer(peers);
    {
        std::lock_guard guard(lock);
        observerRunning = false;
    }
    observerDone.notify_all();
}

// By device name in code-point order of the canonical form; equal names by id.
std::vector<LANPeerInfo> LANPeerDiscovery::State::sortedPeersLocked() const {
    // The pointers refer to map entries, which stay put while the caller holds the lock.
    // Normalizing makes "é" sort alike as one code point or as "e" plus a combining accent.
    std::vector<std::pair<std::string, const LANPeerInfo*>> keyed;
    for (const auto& [id, peer] : discoveredByKey) keyed.emplace_back(text::nfc(peer.deviceName), &peer);
    // The map yields peers in id order and a stable sort keeps it: ids "a" and "b", both named
    // "Desk", stay a, b.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LANPeerInfo> peers;
    peers.reserve(keyed.size());
    for (const auto& [name, peer] : keyed) peers.push_back(*peer);
    return peers;
}

LANPeerDiscovery::LANPeerDiscovery(LANPeerDiscoveryOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

LANPeerDiscovery::~LANPeerDiscovery() { state_->shutDown(); }

void LANPeerDiscovery::start(std::string localDeviceName, Observer onChange, std::string localDeviceID) {
    state_->start(std::move(localDeviceName), std::move(onChange), std::move(localDeviceID));
}

void LANPeerDiscovery::stop() { state_->stop(); }

}  // namespace vael
