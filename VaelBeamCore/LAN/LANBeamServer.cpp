/*
 * Runs an HTTP service on the local network: it opens a listening socket, can announce it over
 * DNS-SD, and answers requests for a web page, uploads, downloads and clipboard text. The reader
 * collects each request's head and hands it to `arrive`, which picks a worker lane; on that lane
 * `dispatch` makes its checks and passes the request to the replies or the transfers. Settings,
 * callbacks and replaced PINs are shared under `lock`, while starting and stopping take turns
 * under `lifecycle`. Where both are needed, `lifecycle` is taken first. The workers must exist
 * before the reader gets its listener.
 */
#include "VaelBeamCore/LAN/LANBeamServer.hpp"

#include "Platform/FileSystem.hpp"
#include "VaelBeamCore/LAN/LANConnection.hpp"
#include "VaelBeamCore/LAN/LANPinThrottle.hpp"
#include "VaelBeamCore/LAN/LANReplies.hpp"
#include "VaelBeamCore/LAN/LANRequestGuards.hpp"
#include "VaelBeamCore/LAN/LANRequestHead.hpp"
#include "VaelBeamCore/LAN/LANRequestReader.hpp"
#include "VaelBeamCore/LAN/LANServerTransfers.hpp"
#include "VaelBeamCore/LAN/LANWebPortalHTML.hpp"
#include "VaelBeamCore/LAN/LANWorkers.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace vael {
namespace {

constexpr std::string_view logCategory = "LAN";
// This build's name for its platform, in the advertisement and the information route.
constexpr std::string_view platformName = "Linux";
// The reader gets this as its limit, and an arrival without the end of its head is answered with
// 431 in `arrive`.
constexpr std::size_t headLimit = 65536;
constexpr std::int64_t clipboardLimit = 2 * 1024 * 1024;
// A DNS label, and one TXT string minus its "name=" key.
constexpr std::size_t serviceNameBytes = 63;
// A TXT string holds at most 255 bytes and "name=" takes 5 of them, which leaves 250.
constexpr std::size_t txtNameBytes = 250;

// Taken once in the constructor, so the id outlives stop and start but differs for each server
// object.
std::string newDeviceID() { return text::asciiLowercased(Uuid::random().string().substr(0, 12)); }

// The counter starts at zero, so the descriptor is not readable until `signal` adds to it.
platform::UniqueFd newEventFd() {
    platform::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

// An eventfd takes its increment as exactly eight bytes, hence the 64-bit integer. The result can
// be ignored: the write would block only with the counter at its maximum, and then the descriptor
// is readable already.
void signal(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
}

// Takes the reason from errno, which holds the failed call's error when this is called straight
// after it.
[[noreturn]] void throwSocketError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A listening socket on `address` (empty: every address, IPv6 with IPv4 mapped where the system
// has IPv6) and `port` (0: any free one).
platform::UniqueFd openListener(const std::string& address, std::uint16_t port) {
    // Large enough for either address family, and zeroed so that fields not set below, such as the
    // IPv6 scope, hold zero.
    sockaddr_storage local{};
    socklen_t length = 0;
    if (address.empty()) {
        auto& any6 = reinterpret_cast<sockaddr_in6&>(local);
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            throw std::system_error(EINVAL, std::generic_category(), "listen address " + address);
        // The first result is copied out because the list that owns it is freed right after.
        std::memcpy(&local, found->ai_addr, found->ai_addrlen);
        length = found->ai_addrlen;
        ::freeaddrinfo(found);
    }

    platform::UniqueFd fd(::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Only the every-address case falls back. A given IPv6 address on a system without IPv6 ends
    // in the socket error below, since listening on IPv4 instead would not be what was asked.
    if (!fd && address.empty() && errno == EAFNOSUPPORT) {
        // No IPv6 on this system: IPv4 alone.
        local = {};
        auto& any4 = reinterpret_cast<sockaddr_in&>(local);
        any4.sin_family = AF_INET;
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        any4.sin_port = htons(port);
        length = sizeof(sockaddr_in);
        fd = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    if (!fd) throwSocketError("socket");
    // Address reuse, set before bind, lets a restart take the same port while closed connections
    // of the last run still linger in TIME_WAIT.
    const int on = 1, off = 0;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before bind, because it cannot be changed afterwards. The system default may be IPv6
    // only, and then IPv4 peers could not connect. A given address is left as it is.
    if (local.ss_family == AF_INET6 && address.empty()) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), length) != 0)
        throwSocketError("bind to port " + std::to_string(port));
    if (::listen(fd.get(), SOMAXCONN) != 0) throwSocketError("listen");
    return fd;
}

// Asks the kernel for the port in use, which matters when port 0 was requested and the kernel
// chose one at bind. The family decides which structure to read, and ntohs turns the network byte
// order into the host's.
std::uint16_t boundPort(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) throwSocketError("getsockname");
    return ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                             : reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

// The body's length, or why the request's framing is refused: a body the server cannot delimit
// would be stored cut short, or with its chunk framing, and reported as a success.
struct BodyFraming {
    // Also 0 when the request is refused, so `refusal` has to be looked at first.
    std::int64_t length = 0;
    std::optional<std::string> refusal;
};

// Decides from the headers alone, before more of the body is read. `initialBody` is what arrived
// together with the head, and serves only to tell a request without a body from one that does not
// declare its body.
BodyFraming bodyFraming(const LANRequestHead& request, ByteView initialBody) {
    // Refused whatever Content-Length says, so two headers can never give two different ends for
    // one body.
    if (request.header("transfer-encoding")) return {0, "Transfer-Encoding is not supported"};
    const auto* value = request.header("content-length");
    // No length and no bytes after the head means an empty body. With bytes present the end is
    // unknown, so the request is refused.
    if (!value) return {0, initialBody.empty() ? std::nullopt : std::optional<std::string>("Content-Length is required")};
    // Repeated lengths arrive as one list; they must all say the same.
    std::optional<std::int64_t> length;
    // Walks the comma-separated items. "5, 5" yields 5, and "5, 6" is a conflict. The `<=` makes
    // an empty value and a trailing comma take one more turn with an empty item: "5," sets start
    // to 2, equal to the size, and is refused as invalid.
    for (std::size_t start = 0; start <= value->size();) {
        const auto comma = std::min(value->find(',', start), value->size());
        const auto item = text::trimmed(std::string_view(*value).substr(start, comma - start));
        // Digits only, so no sign gets through. Eighteen digits are at most
        // 999,999,999,999,999,999, which fits in 64 signed bits, so `stoll` below cannot throw for
        // range.
        const bool digits =
            !item.empty() && item.size() <= 18 && item.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) return {0, "Invalid Content-Length"};
        const std::int64_t parsed = std::stoll(item);
        if (length && *length != parsed) return {0, "Conflicting Content-Length values"};
        length = parsed;
        start = comma + 1;
    }
    return {*length, std::nullopt};
}

enum class Route { page, info, upload, clipboardIn, clipboardOut, shares, download, none };

constexpr std::string_view downloadPrefix = "/api/v1/download/";

// Compares method and path exactly and with case. A known path with another method gives `none`,
// so DELETE on the upload path is answered with 404 like an unknown path.
Route routeOf(const LANRequestHead& request) {
    static constexpr struct {
        std::string_view method, path;
        Route route;
    } routes[] = {
        {"GET", "/", Route::page},
        {"GET", "/index.html", Route::page},
        {"GET", "/api/v1/info", Route::info},
        {"POST", "/api/v1/upload", Route::upload},
        {"POST", "/api/v1/clipboard", Route::clipboardIn},
        {"GET", "/api/v1/clipboard", Route::clipboardOut},
        {"GET", "/api/v1/shares", Route::shares},
    };
    for (const auto& route : routes)
        if (request.method == route.method && request.path == route.path) return route.route;
    // Tested after the table, for GET only. What follows the prefix is not examined here and may
    // be empty; `dispatch` cuts it off and passes it on.
    if (request.method == "GET" && request.path.starts_with(downloadPrefix)) return Route::download;
    return Route::none;
}

// Decides the lane in `arrive`: these routes may take long, and on the transfer lane they do not
// use up the workers that answer the short ones. A new route that moves much data belongs here.
bool movesABody(Route route) {
    return route == Route::upload || route == Route::clipboardIn || route == Route::download;
}

// Replaced PINs remembered, so a device still sending one is told no without counting as a guess.
constexpr std::size_t rememberedRetiredPINs = 8;

// The array is zeroed and one byte shorter to gethostname, so the name is terminated even when it
// was cut. Failure gives an empty string, which `ownHostNames` leaves out.
std::string hostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

}  // namespace

// Holds the server's state behind the public class. Worker threads read it while the host's
// threads change it, so each mutable field is an atomic, has one of the two mutexes, or is set up
// before requests arrive.
struct LANBeamServer::Impl {
    Impl(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN, std::string pin,
         LANBeamServerOptions options);
    ~Impl();

    // Guarded by `lock`.
    struct Configuration {
        std::string deviceName;
        std::filesystem::path downloadDirectory;
        bool requirePIN = false;
        std::string pin;
    };
    Configuration configuration() const;

    void stopLocked();  // with `lifecycle` held
    void startWorkers();
    // On the reader's thread: hands the request to the lane its route belongs to.
    void arrive(LANArrival arrival);
    void dispatch(const LANRequestHead& request, ByteView initialBody, LANConnection& connection);
    // Whether the request may go on; otherwise it has been answered.
    bool checkPIN(const LANRequestHead& request, const Configuration& current, const LANServerCallbacks& callbacks,
                  LANConnection& connection);
    // Once for each round of guessing: the log, and the host through its callback.
    void tellOwner(const LANPinThrottle::Guessing& guessing, const LANServerCallbacks& callbacks);
    bool isRetiredPIN(const std::string& presented) const;
    std::vector<std::string> ownHostNames() const;
    void log(VaelLogLevel level, const std::string& message) const;

    // Declared before `throttle`, whose initializer reads the clock from it; members are
    // initialized in declaration order.
    const LANBeamServerOptions options;
    const std::string deviceID;
    LANPinThrottle throttle;

    // Held just long enough to copy or compare. The host's callbacks run after it is released, so
    // a callback may call `updateConfiguration` without deadlock.
    mutable std::mutex lock;
    Configuration config;
    std::vector<std::string> retiredPINs;  // newest last
    LANServerCallbacks callbacks;

    // Atomic so that the accessors and the information route need no mutex. It is 0 while the
    // server is stopped.
    std::atomic<std::uint16_t> activePort{0};
    std::atomic<bool> isRunning{false};

    // Start and stop, one at a time; also guards `advertisement` for the Host check.
    mutable std::mutex lifecycle;
    // Null while stopped, or when start was told not to advertise.
    std::unique_ptr<platform::DnsSdAdvertisement> advertisement;

    // Readable once the server is going away: every connection gives up.
    platform::UniqueFd abortFd;
    // Kept for the object's life, each over the ones before it; the workers are made on the
    // first start, and go first, since their connections hand themselves back to the reader.
    std::unique_ptr<LANRequestReader> reader;
    std::unique_ptr<LANReplies> replies;
    std::unique_ptr<LANServerTransfers> transfers;
    std::unique_ptr<LANWorkers> workers;
};

LANBeamServer::Impl::Impl(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN,
                          std::string pin, LANBeamServerOptions opts)
    : options(std::move(opts)),
      deviceID(newDeviceID()),
      throttle(options.clock ? *options.clock : Clock::system()),
      config{std::move(deviceName), std::move(downloadDirectory), requirePIN, std::move(pin)},
      abortFd(newEventFd()) {
    // Filled from the member `options`, since the parameter `opts` has already been moved from.
    LANRequestReaderLimits limits;
    limits.headTimeout = options.headTimeout;
    limits.headLimit = headLimit;
    limits.maxOpen = options.maxOpenConnections;
    limits.perAddress = options.maxConnectionsPerAddress;
    limits.lingerTimeout = options.lingerTimeout;
    // The reader gets only the descriptor's number; `abortFd` keeps ownership and is declared
    // earlier, so it outlives the reader.
    reader = std::make_unique<LANRequestReader>(limits, abortFd.get(),
                                                [this](LANArrival arrival) { arrive(std::move(arrival)); });
    replies = std::make_unique<LANReplies>(*reader, options.minimumBodyBytesPerSecond, options.bodyRateWindow);
    transfers = std::make_unique<LANServerTransfers>(
        LANTransferSettings{options.logger, options.clock, options.fileSystem, options.volumeCapacity}, *replies);
}

LANBeamServer::Impl::~Impl() {
    // Signalled before the closes, so that connections in the middle of a transfer start giving up
    // first.
    signal(abortFd.get());
    // The reader stops handing requests on before the workers go; the connections the workers
    // still hold give their places back to it as they end.
    reader->close();
    // Null when the server was never started.
    if (workers) workers->close();
}

LANBeamServer::Impl::Configuration LANBeamServer::Impl::configuration() const {
    std::lock_guard guard(lock);
    return config;
}

void LANBeamServer::Impl::log(VaelLogLevel level, const std::string& message) const {
    if (options.logger) options.logger->log(level, logCategory, message);
}

// Takes no new connections from here on, but does not signal `abortFd`: only the destructor does,
// so requests already handed over are not told to give up. Does no harm on a server that is not
// running, and `start` relies on that.
void LANBeamServer::Impl::stopLocked() {
    isRunning = false;
    activePort = 0;
    advertisement.reset();
    reader->listen({});
}

// Makes the two lanes once. Later starts return at once and keep the same workers, whose limits
// come from options that never change.
void LANBeamServer::Impl::startWorkers() {
    if (workers) return;
    const auto open = std::max<std::size_t>(options.maxOpenConnections, 1);
    LANLaneLimits transfer;
    transfer.workers = options.workerCount;
    transfer.perAddress = options.maxWorkersPerAddress;
    // Keeps some open connections back for the quick lane. With 64 open and 16 reserved, transfers
    // may hold 48. With 16 open and 16 reserved the result is 1, not 0, and the comparison also
    // keeps the unsigned subtraction from wrapping round.
    transfer.mostHeld = open > options.reservedForQuickRoutes ? open - options.reservedForQuickRoutes : 1;
    transfer.waitLimit = options.workerWaitTimeout;
    transfer.endSlowestAfter = options.endSlowestTransferAfter;
    LANLaneLimits quick;
    quick.workers = options.quickWorkerCount;
    // Half the lane, so one address cannot fill it when it has two workers or more: 4 workers give
    // 2, and 1 worker gives 1 instead of 0.
    quick.perAddress = std::max<std::size_t>(options.quickWorkerCount / 2, 1);
    quick.mostHeld = open;
    quick.waitLimit = options.workerWaitTimeout;
    workers = std::make_unique<LANWorkers>(transfer, quick);
}

// Parses the head only to choose the lane; the checks and the answer wait for a worker, so the
// reader's thread is not held up. Uses `workers` without a test because `start` makes them before
// it gives the reader a listener.
void LANBeamServer::Impl::arrive(LANArrival arrival) {
    // Shared because both callbacks given to `submit` need the connection, and whichever runs must
    // find it alive.
    auto held = std::make_shared<LANArrival>(std::move(arrival));
    std::optional<LANRequestHead> request;
    if (held->headEnd) {
        const std::string_view bytes(reinterpret_cast<const char*>(held->received.data()), *held->headEnd);
        request = parseLANRequestHead(bytes);
        if (!request) return;  // not a request line: closed without a reply
    }
    // A refused or oversized head needs only a short error reply, so it goes to the quick lane
    // whatever its path is.
    const auto lane = request && !request->refusal && movesABody(routeOf(*request)) ? LANWorkers::Lane::transfer
                                                                                    : LANWorkers::Lane::quick;
    const std::string address = held->connection.peerAddress();
    std::shared_ptr<LANTransferMeter> meter;
    // The same meter goes to the connection, to `submit` and to the serving callback, which asks
    // it afterwards whether the transfer was ended early. Failing to set it up is logged and does
    // not stop the transfer.
    if (lane == LANWorkers::Lane::transfer) {
        try {
            meter = std::make_shared<LANTransferMeter>();
            held->connection.meterWith(meter);
        } catch (const std::system_error& e) {
            log(VaelLogLevel::warn, "LAN transfer from " + address + " runs without its meter: " + e.what());
        }
    }
    // The first callback serves the request on its lane; the second answers that the server is
    // busy.
    workers->submit(
        lane, address,
        [this, held, meter, request = std::move(request)] {
            auto& connection = held->connection;
            try {
                // `headEnd` is where the head's text stops, and the blank line's four bytes (CR LF
                // CR LF) are skipped: with 120 the body starts at byte 124.
                if (request)
                    dispatch(*request, ByteView(held->received).subspan(*held->headEnd + 4), connection);
                else
                    replies->json("431 Request Header Fields Too Large", {{"error", "Header too large"}}, connection);
            } catch (const std::exception& e) {
                // Caught here so that one failed request does not carry its exception into the
                // worker. It is only logged, since part of a reply may already have gone out.
                log(VaelLogLevel::error, "LAN request from " + connection.peerAddress() + " failed: " + e.what());
            } catch (...) {
                log(VaelLogLevel::error, "LAN request from " + connection.peerAddress() + " failed");
            }
            if (meter && meter->ended()) {
                log(VaelLogLevel::info,
                    "Ended the slowest LAN transfer, from " + connection.peerAddress() + ", for one that waited");
                // The busy reply is sent only if nothing has been answered yet; a second reply
                // would land inside the body of the first.
                if (connection.isUnanswered()) replies->busy(connection);
            }
        },
        [this, held] { replies->busy(held->connection); }, meter);
}

// The names a request's Host may carry. For a machine called "desk" they are "localhost", "desk",
// "desk.local" and the advertised name, if there is one. Built anew for each request, so a change
// of name is followed.
std::vector<std::string> LANBeamServer::Impl::ownHostNames() const {
    std::vector<std::string> names{"localhost"};
    if (const auto host = hostName(); !host.empty()) {
        names.push_back(host);
        names.push_back(host + ".local");
    }
    // `start` holds this mutex until it returns, so a request that arrives while it is still
    // running waits here, and then finds the advertisement and the port set.
    std::lock_guard life(lifecycle);
    if (advertisement) names.push_back(advertisement->hostName());
    return names;
}

// Takes `lock` itself, so it must not be called with it held: the mutex is not recursive.
bool LANBeamServer::Impl::isRetiredPIN(const std::string& presented) const {
    std::lock_guard guard(lock);
    return std::any_of(retiredPINs.begin(), retiredPINs.end(),
                       [&](const std::string& retired) { return constantTimeEquals(presented, retired); });
}

// Works in pairs with the throttle: `admit` before the comparison, `settle` with its outcome
// after. `current` is the caller's copy, so the whole check uses one PIN even if the host changes
// it meanwhile.
bool LANBeamServer::Impl::checkPIN(const LANRequestHead& request, const Configuration& current,
                                   const LANServerCallbacks& callbacks, LANConnection& connection) {
    if (!current.requirePIN) return true;
    const auto presented = request.presentedPIN();
    const auto& address = connection.peerAddress();
    // Only a PIN that was given counts: a page loaded before the PIN was typed is no guess. A
    // required PIN that is empty matches nothing.
    if (presented.empty() || current.pin.empty()) {
        replies->json("401 Unauthorized", {{"error", "Invalid PIN"}}, connection);
        return false;
    }
    // Asked before the PIN is compared. A refused address gets 429 even with the right PIN, so the
    // reply does not reveal whether the PIN was right.
    const auto admission = throttle.admit(address);
    if (admission.refusedFor) {
        const auto wait = admission.refusedFor->count();
        replies->json("429 Too Many Requests", {{"error", "Too many wrong PINs"}, {"retryAfter", wait}}, connection,
                      "Retry-After: " + std::to_string(wait) + "\r\n");
        return false;
    }
    // The current PIN is tested first, so one that was retired and then taken back into use counts
    // as right.
    const auto outcome = constantTimeEquals(presented, current.pin) ? LANPinThrottle::Outcome::right
                         : isRetiredPIN(presented)                  ? LANPinThrottle::Outcome::retired
                                                                    : LANPinThrottle::Outcome::wrong;
    // Reached on all three outcomes, before any return, so the throttle hears the result of each
    // check it admitted.
    const auto settled = throttle.settle(admission, outcome);
    if (outcome == LANPinThrottle::Outcome::right) return true;
    if (outcome == LANPinThrottle::Outcome::wrong) {
        log(VaelLogLevel::warn,
            "Wrong LAN PIN from " + address +
                (settled.lockout ? "; refusing its PINs for " + std::to_string(settled.lockout->count()) + " s" : ""));
        if (settled.guessingBegan) tellOwner(*settled.guessingBegan, callbacks);
    }
    // A retired PIN gets the same words as a wrong one; the difference shows only in the throttle
    // and the log.
    replies->json("401 Unauthorized", {{"error", "Invalid PIN"}}, connection);
    return false;
}

void LANBeamServer::Impl::tellOwner(const LANPinThrottle::Guessing& guessing, const LANServerCallbacks& callbacks) {
    std::string from;
    for (const auto& address : guessing.addresses) from += (from.empty() ? "" : ", ") + address;
    log(VaelLogLevel::warn,
        std::to_string(guessing.wrongPINs) + " wrong LAN PINs, from " + from +
            ": someone on the network may be guessing the PIN. Devices that already use it keep working; a new "
            "device's PIN is checked again in " +
            std::to_string(guessing.wait.count()) +
            " s, and the wait grows with every wrong PIN. If this is not you, turn LAN sharing off or choose a "
            "longer PIN.");
    // Runs on the worker's thread before the request is answered, so a slow callback delays the
    // reply.
    if (callbacks.onPINGuessing)
        callbacks.onPINGuessing(LANPinGuessing{guessing.wrongPINs, guessing.addresses, guessing.wait});
}

// The order of the checks matters: a malformed head, the host name, the route, then the two open
// routes, and only after them origin, preflight and PIN. A route that reveals or changes something
// must stay below those last three.
void LANBeamServer::Impl::dispatch(const LANRequestHead& request, ByteView initialBody, LANConnection& connection) {
    if (request.refusal) {
        replies->json("400 Bad Request", {{"error", *request.refusal}}, connection);
        return;
    }
    // Applies to the open routes as well. A web page whose domain name was pointed at this machine
    // still sends that name as Host, and is turned away here.
    if (!LANRequestGuards::isOwnHost(request, ownHostNames())) {
        replies->json("421 Misdirected Request", {{"error", "Unknown host name"}}, connection);
        return;
    }
    const Route route = routeOf(request);
    if (route == Route::none) {
        replies->json("404 Not Found", {{"error", "Endpoint not found"}}, connection);
        return;
    }
    // Copied together under one lock, so that a change by the host during a long upload does not
    // mix old and new settings in one request.
    Configuration current;
    LANServerCallbacks heard;
    {
        std::lock_guard guard(lock);
        current = config;
        heard = callbacks;
    }
    if (route == Route::page) {
        // Sent without a PIN check, because the page is where the visitor types the PIN. It is
        // only told whether one is required.
        replies->raw("200 OK", "text/html; charset=utf-8",
                     LANWebPortalHTML::render(current.deviceName, current.requirePIN), connection);
        return;
    }
    if (route == Route::info) {
        // Open to all, so a peer can learn that a PIN is required before it sends anything.
        replies->json("200 OK",
                      {{"id", deviceID},
                       {"deviceName", current.deviceName},
                       {"platform", platformName},
                       {"port", activePort.load()},
                       {"requiresPIN", current.requirePIN},
                       {"protocolVersion", 1}},
                      connection);
        return;
    }
    // Every other route changes something or answers with what the host keeps private.
    if (!LANRequestGuards::isSameOrigin(request)) {
        replies->json("403 Forbidden", {{"error", "Cross-origin request refused"}}, connection);
        return;
    }
    const bool withBody = route == Route::upload || route == Route::clipboardIn;
    // A plain HTML form on another site can post without the browser asking first. Requiring a
    // header or content type that a form cannot send makes the browser ask.
    if (withBody && !LANRequestGuards::needsPreflight(request)) {
        replies->json("403 Forbidden", {{"error", "An X-VaelBeam header or a JSON body is required"}}, connection);
        return;
    }
    if (!checkPIN(request, current, heard, connection)) return;

    if (withBody) {
        // Settled after the PIN check and before the handlers run, so nothing is stored for a body
        // whose end is unknown.
        const auto framing = bodyFraming(request, initialBody);
        if (framing.refusal) {
            replies->json("400 Bad Request", {{"error", *framing.refusal}}, connection);
        } else if (route == Route::upload) {
            transfers->handleUpload(request, framing.length, initialBody, current.downloadDirectory, heard, connection);
        } else if (const auto body =
                       transfers->readFixedBody(std::min(framing.length, clipboardLimit), initialBody, connection)) {
            transfers->handleIncomingClipboard(*body, heard, connection);
        }
        return;
    }
    switch (route) {
        case Route::clipboardOut: transfers->handleOutgoingClipboard(connection); break;
        case Route::shares: transfers->handleShareList(connection); break;
        // Only the download route can get here, since the others have returned or have a case
        // above. For "/api/v1/download/abc" the handler receives "abc".
        default: transfers->handleSharedFileDownload(request.path.substr(downloadPrefix.size()), connection); break;
    }
}

LANBeamServer::LANBeamServer(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN,
                             std::string pin, LANBeamServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(deviceName), std::move(downloadDirectory), requirePIN, std::move(pin),
                                   std::move(options))) {}

// Withdraws the advertisement and the listener first; `Impl`'s destructor then ends the
// connections still open.
LANBeamServer::~LANBeamServer() { stop(); }

// Takes effect from the next request that copies the configuration, without a restart. The
// advertisement is built in `start` alone and keeps the name and PIN flag it was given there.
void LANBeamServer::updateConfiguration(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN,
                                        std::string pin) {
    // Worked out first, because `pin` is moved from below.
    const bool emptyPIN = requirePIN && pin.empty();
    {
        std::lock_guard guard(impl_->lock);
        auto& retired = impl_->retiredPINs;
        if (pin != impl_->config.pin && !impl_->config.pin.empty()) {
            // Going from PIN A to B leaves the list [A]; going back to A removes it and leaves
            // [B]. An empty PIN is never added.
            std::erase(retired, pin);
            retired.push_back(impl_->config.pin);
            // One entry is added at a time, so dropping the oldest one is enough to hold the
            // limit: the ninth pushes out the first.
            if (retired.size() > rememberedRetiredPINs) retired.erase(retired.begin());
        }
        impl_->config = {std::move(deviceName), std::move(downloadDirectory), requirePIN, std::move(pin)};
    }
    if (emptyPIN) impl_->log(VaelLogLevel::warn, "A LAN PIN is required but empty: every guarded request is refused");
}

std::uint16_t LANBeamServer::start(std::uint16_t port, bool advertiseBonjour, LANServerCallbacks callbacks) {
    auto& impl = *impl_;
    std::lock_guard life(impl.lifecycle);
    // A running server is stopped first, so the same port can be bound again. If opening the new
    // listener then throws, the server stays stopped.
    impl.stopLocked();
    {
        std::lock_guard guard(impl.lock);
        impl.callbacks = std::move(callbacks);
    }
    auto listener = openListener(impl.options.listenAddress, port);
    const std::uint16_t bound = boundPort(listener.get());
    // Must come before the reader listens, since `arrive` hands requests to the workers at once.
    impl.startWorkers();
    // Done before listening, so the clean-up cannot meet a file that a new connection has just
    // begun.
    impl.transfers->removeAbandonedUploads(impl.configuration().downloadDirectory);
    impl.reader->listen(std::move(listener));

    const auto current = impl.configuration();
    if (advertiseBonjour) {
        platform::DnsSdService service;
        // The limits count bytes, not characters: forty two-byte letters are 80 bytes, over the 63
        // allowed.
        service.name = std::string(text::utf8Prefix(current.deviceName, serviceNameBytes));
        service.type = std::string(bonjourServiceType);
        service.domain = "local.";
        // The bound port rather than the requested one, which may be 0.
        service.port = bound;
        // "pin" says only whether one is required; the PIN itself is never announced.
        service.txt = {{"id", impl.deviceID},
                       {"name", std::string(text::utf8Prefix(current.deviceName, txtNameBytes))},
                       {"platform", std::string(platformName)},
                       {"pin", current.requirePIN ? "1" : "0"},
                       {"v", "1"}};
        // The reference stays valid because `impl` owns the advertisement. The callback only logs;
        // it must not take `lifecycle`, which `start` holds while the publisher is called.
        impl.advertisement = impl.options.publisher(service, [&impl](platform::DnsSdEvent event, const std::string& detail) {
            switch (event) {
                case platform::DnsSdEvent::established:
                    impl.log(VaelLogLevel::info, "LAN service announced as \"" + detail + "\"");
                    break;
                case platform::DnsSdEvent::renamed:
                    impl.log(VaelLogLevel::info, "LAN service name taken on the network; announcing as \"" + detail + "\"");
                    break;
                case platform::DnsSdEvent::waiting:
                case platform::DnsSdEvent::failed:
                    impl.log(VaelLogLevel::warn, "LAN service not announced: " + detail);
                    break;
            }
        });
    }
    if (current.requirePIN && current.pin.empty())
        impl.log(VaelLogLevel::warn, "A LAN PIN is required but empty: every guarded request is refused");

    // Set last, so `isRunning` turns true only when the steps above have succeeded and the port is
    // known.
    impl.activePort = bound;
    impl.isRunning = true;
    return bound;
}

void LANBeamServer::stop() {
    std::lock_guard life(impl_->lifecycle);
    impl_->stopLocked();
}

std::uint16_t LANBeamServer::activePort() const { return impl_->activePort; }
bool LANBeamServer::isRunning() const { return impl_->isRunning; }
const std::string& LANBeamServer::deviceID() const { return impl_->deviceID; }

void LANBeamServer::setSharedFiles(const std::vector<LANSharedFileItem>& items) { impl_->transfers->setSharedFiles(items); }

void LANBeamServer::setLatestOutgoingClipboard(std::string text) {
    impl_->transfers->setLatestOutgoingClipboard(std::move(text));
}

// Compares SHA-256 digests instead of the texts: both are 32 bytes whatever the lengths, so the
// time of the comparison tells neither the PIN's length nor how many leading characters match. If
// hashing fails the answer is false, and the PIN is refused.
bool LANBeamServer::constantTimeEquals(std::string_view a, std::string_view b) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digestA{}, digestB{};
    unsigned int lengthA = 0, lengthB = 0;
    if (EVP_Digest(a.data(), a.size(), digestA.data(), &lengthA, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest(b.data(), b.size(), digestB.data(), &lengthB, EVP_sha256(), nullptr) != 1)
        return false;
    return lengthA == lengthB && CRYPTO_memcmp(digestA.data(), digestB.data(), lengthA) == 0;
}

}  // namespace vael
