#pragma once
// The LAN server's state and request handlers, shared by its lifecycle and routing
// (LANBeamServer.cpp) and its transfer routes (LANServerTransfers.cpp). Internal to the library.

#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/LAN/LANConnection.hpp"
#include "VaelBeamCore/LAN/LANPinThrottle.hpp"
#include "VaelBeamCore/LAN/LANRequestHead.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace vael {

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

    // Lifecycle (LANBeamServer.cpp).
    void stopLocked();  // with `lifecycle` held
    void acceptLoop(int listenFd, int stopFd);
    void serve(LANConnection& connection);
    void dispatch(const LANRequestHead& request, ByteView initialBody, LANConnection& connection);
    bool pinAccepted(const LANRequestHead& request, const LANConnection& connection);
    void log(VaelLogLevel level, const std::string& message) const;

    // Replies; each ends the connection with a lingering close.
    void sendRaw(std::string_view status, std::string_view contentType, std::string_view body,
                 LANConnection& connection) const;
    void sendJSON(std::string_view status, const Json& body, LANConnection& connection) const;
    void finish(LANConnection& connection) const { connection.lingeringClose(options.lingerTimeout); }

    // Transfers (LANServerTransfers.cpp).
    void handleStreamingUpload(const LANRequestHead& request, std::int64_t contentLength, ByteView initialBody,
                               LANConnection& connection);
    // The first `expected` body bytes (fewer when the peer stops early); nullopt when the
    // connection failed or fell silent.
    std::optional<Bytes> readFixedBody(std::size_t expected, ByteView initialBody, LANConnection& connection);
    void handleIncomingClipboard(ByteView body, LANConnection& connection);
    void handleOutgoingClipboard(LANConnection& connection);
    void handleShareList(LANConnection& connection);
    void handleSharedFileDownload(const std::string& token, LANConnection& connection);

    const LANBeamServerOptions options;
    const Clock& clock;
    platform::FileSystem& fileSystem;
    const std::string deviceID;
    LANPinThrottle throttle;

    mutable std::mutex lock;
    Configuration config;
    std::map<std::string, LANSharedFileItem> sharedFiles;
    std::string latestOutgoingClipboard;
    std::optional<LANServerCallbacks> callbacks;

    std::atomic<std::uint16_t> activePort{0};
    std::atomic<bool> isRunning{false};

    // Start and stop, one at a time.
    std::mutex lifecycle;
    platform::UniqueFd listenFd;
    platform::UniqueFd acceptStopFd;  // an eventfd: readable once the accept thread must end
    std::thread acceptThread;
    std::unique_ptr<platform::DnsSdAdvertisement> advertisement;

    // Readable once the server is going away: every connection gives up.
    platform::UniqueFd abortFd;
    std::unique_ptr<TaskGroup> workers;
    std::mutex connectionsLock;
    std::condition_variable connectionsChanged;
    std::size_t openConnections = 0;
    bool acceptStopping = false;
};

}  // namespace vael
