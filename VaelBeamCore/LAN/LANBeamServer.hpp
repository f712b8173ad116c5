#pragma once
// The LAN sharing service: other machines (through the LAN client) and any browser on the same
// network (through the page it serves) send it files and clipboard text and download what it
// shares. It listens on TCP, announces itself over DNS-SD, reads one HTTP/1.1 request per
// connection, checks the optional PIN, answers with "Connection: close" and closes.
//
// It holds against hostile pages, peers and slow or crowded clients: a request must name this
// machine in its Host header; a browser request for a route that changes something or returns
// private data must come from the service's own page; guessing the PIN takes years however many
// addresses take part, and never holds back a device that has shown it (LANPinThrottle); a peer
// address holds only a few connections and a few workers, a head must arrive in time, a request
// must find a worker in time, bodies both ways keep a minimum rate, and a transfer that waits
// ends the slowest one; the routes that move a body never take the places the others need, so
// the page and the information route stay answered.
//
// Threads: one reader thread accepts connections, reads request heads and closes answered
// connections (LANRequestReader); two lanes of workers, made on the first start and kept for the
// object's life, run the requests: one for the routes that move a body, one for the rest
// (LANWorkers). One lock guards the configuration and the callbacks; the transfer routes keep
// the share table and the outgoing clipboard text (LANServerTransfers); file and network work
// runs outside every lock. Connections accepted before a stop finish their request; destroying
// the server ends every connection at once, removing any unfinished upload.

#include "Platform/DnsSd/DnsSdAdvertisement.hpp"
#include "Platform/Mounts.hpp"
#include "VaelBeamCore/LAN/LANServerCallbacks.hpp"
#include "VaelBeamCore/Records/LANRecords.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class Clock;
class VaelAppLogger;
namespace platform {
class FileSystem;
}

struct LANBeamServerOptions {
    std::shared_ptr<VaelAppLogger> logger;  // no log when null
    const Clock* clock = nullptr;           // the system clock when null
    platform::FileSystem* fileSystem = nullptr;
    platform::DnsSdPublisher publisher = platform::publishThroughAvahi;
    // The free space an upload is measured against.
    std::function<std::optional<platform::VolumeCapacity>(const std::filesystem::path&)> volumeCapacity =
        platform::volumeCapacity;
    // The numeric address to listen on; empty for every address of both families.
    std::string listenAddress;
    // Workers for the routes that move a body (uploads, clipboard text sent here, downloads).
    std::size_t workerCount = 16;
    // Of those, what one peer address may hold at once; its further requests wait. The LAN
    // client sends at most 8 files at a time.
    std::size_t maxWorkersPerAddress = 8;
    // Workers for every other reply (the page, the information route, lists, refusals), so those
    // are answered while every transfer worker is busy; one peer address holds half of them.
    std::size_t quickWorkerCount = 4;
    // Open connections, reading their head, served, waiting for a worker or closing; past this a
    // new one replaces the oldest that is still sending its head or closing, else it waits in the
    // kernel's queue.
    std::size_t maxOpenConnections = 64;
    // Of those, how many a route that moves a body can never hold, running or waiting: room for
    // the page, the information route and the PIN check however many transfers come.
    std::size_t reservedForQuickRoutes = 16;
    // Open connections of one peer address; more are closed at once.
    std::size_t maxConnectionsPerAddress = 12;
    // The whole request head must arrive within this time of the accept.
    std::chrono::milliseconds headTimeout{10'000};
    // A request whose head has arrived must find a worker within this time, or it is answered
    // "503 Service Unavailable".
    std::chrono::milliseconds workerWaitTimeout{20'000};
    // A transfer that has waited this long for a worker ends the slowest transfer that has run
    // at least as long (answered 503 when nothing of a reply was sent yet) and takes its worker,
    // so peers moving bytes just above the minimum rate cannot hold every transfer worker. Zero:
    // transfers are never ended for others.
    std::chrono::milliseconds endSlowestTransferAfter{5'000};
    // Bodies both ways, and every reply, must move at this average rate over every window, or
    // the request is given up: a peer that trickles or reads slowly cannot hold a worker long.
    std::int64_t minimumBodyBytesPerSecond = 16384;
    std::chrono::milliseconds bodyRateWindow{15'000};
    std::chrono::milliseconds lingerTimeout{2'000};
};

class LANBeamServer {
public:
    static constexpr std::string_view bonjourServiceType = "_vaelbeam._tcp";

    LANBeamServer(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN, std::string pin,
                  LANBeamServerOptions options = {});
    ~LANBeamServer();
    LANBeamServer(const LANBeamServer&) = delete;
    LANBeamServer& operator=(const LANBeamServer&) = delete;

    // Later requests see the new values; a running advertisement keeps its TXT values until the
    // next start. A replaced PIN is refused without counting as a guess; how many guesses the
    // service allows stays as it was (LANPinThrottle).
    void updateConfiguration(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN,
                             std::string pin);

    // Stops a running listener, then listens on `port` (0: any free port) and returns the bound
    // port. Throws std::system_error when the socket cannot be bound; the server is then stopped
    // and keeps the new callbacks. The advertisement is started, never waited for.
    std::uint16_t start(std::uint16_t port, bool advertiseBonjour, LANServerCallbacks callbacks);
    // Closes the listener and withdraws the advertisement; idempotent.
    void stop();

    std::uint16_t activePort() const;
    bool isRunning() const;
    // Twelve characters of a random UUID, lower case, fixed for the object's life.
    const std::string& deviceID() const;

    // Replaces the whole share table (ids are unique; of two equal ones the later stays).
    void setSharedFiles(const std::vector<LANSharedFileItem>& items);
    // The text "GET /api/v1/clipboard" returns.
    void setLatestOutgoingClipboard(std::string text);

    // Equal texts, compared through their SHA-256 digests in constant time.
    static bool constantTimeEquals(std::string_view a, std::string_view b);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vael
