#pragma once
// The LAN sharing service: other machines (through the LAN client) and any browser on the same
// network (through the page it serves) send it files and clipboard text and download what it
// shares. It listens on TCP, announces itself over DNS-SD, reads one HTTP/1.1 request per
// connection, checks the optional PIN, answers with "Connection: close" and closes.
//
// Threads: one accept thread per start, and a bounded pool of connection workers that lives as
// long as the object. One lock guards the configuration, the share table, the outgoing clipboard
// text and the callbacks; file and network work runs outside it. Connections accepted before a
// stop finish their request; destroying the server ends every connection at once, removing any
// unfinished upload.

#include "Platform/DnsSd/DnsSdAdvertisement.hpp"
#include "VaelBeamCore/Records/LANRecords.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class Clock;
class VaelAppLogger;
namespace platform {
class FileSystem;
}

// How the host hears of what arrived. Both are called on a connection worker, outside the
// server's lock and before the peer's reply is sent, so they must return promptly.
struct LANServerCallbacks {
    std::function<void(const LANReceivedFileItem&)> onFileReceived;
    std::function<void(const LANClipboardMessage&)> onClipboardReceived;
};

struct LANBeamServerOptions {
    std::shared_ptr<VaelAppLogger> logger;  // no log when null
    const Clock* clock = nullptr;           // the system clock when null
    platform::FileSystem* fileSystem = nullptr;
    platform::DnsSdPublisher publisher = platform::publishThroughAvahi;
    // The numeric address to listen on; empty for every address of both families.
    std::string listenAddress;
    std::size_t workerCount = 16;
    // Accepted connections, served or waiting for a worker; past this, new ones wait in the
    // kernel's queue.
    std::size_t maxOpenConnections = 64;
    std::chrono::milliseconds headTimeout{30'000};
    std::chrono::milliseconds bodyIdleTimeout{60'000};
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
    // next start.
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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vael
