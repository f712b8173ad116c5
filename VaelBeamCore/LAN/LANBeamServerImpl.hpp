#pragma once
// The LAN server's state and request handlers, shared by its lifecycle and routing
// (LANBeamServer.cpp) and its transfer routes (LANServerTransfers.cpp). Internal to the library.

#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/LAN/LANConnection.hpp"
#include "VaelBeamCore/LAN/LANPinThrottle.hpp"
#include "VaelBeamCore/LAN/LANRequestHead.hpp"
#include "VaelBeamCore/LAN/LANRequestReader.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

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
    void startWorkers();
    // On the reader's thread: hands the request to the pool its route belongs to.
    void arrive(LANArrival arrival);
    void dispatch(const LANRequestHead& request, ByteView initialBody, LANConnection& connection);
    // Whether the request may go on; otherwise it has been answered.
    bool checkPIN(const LANRequestHead& request, LANConnection& connection);
    std::vector<std::string> ownHostNames() const;
    void log(VaelLogLevel level, const std::string& message) const;

    // Replies; each ends the connection with a lingering close. `extraHeaders` are whole lines,
    // each ending in CR LF.
    void sendRaw(std::string_view status, std::string_view contentType, std::string_view body,
                 LANConnection& connection, std::string_view extraHeaders = {}) const;
    void sendJSON(std::string_view status, const Json& body, LANConnection& connection,
                  std::string_view extraHeaders = {}) const;
    void finish(LANConnection& connection) const { reader->linger(std::move(connection)); }

    // Transfers (LANServerTransfers.cpp).
    void handleStreamingUpload(const LANRequestHead& request, std::int64_t contentLength, ByteView initialBody,
                               LANConnection& connection);
    // The first `expected` body bytes (fewer when the peer stops early); nullopt when the
    // connection failed or the peer sent too slowly.
    std::optional<Bytes> readFixedBody(std::size_t expected, ByteView initialBody, LANConnection& connection);
    void handleIncomingClipboard(ByteView body, LANConnection& connection);
    void handleOutgoingClipboard(LANConnection& connection);
    void handleShareList(LANConnection& connection);
    void handleSharedFileDownload(const std::string& token, LANConnection& connection);
    // Why an upload of `contentLength` bytes would leave too little free space, if it would.
    std::optional<std::string> spaceRefusal(const std::filesystem::path& folder, std::int64_t contentLength) const;
    // Removes what uploads of a server that was killed left in `folder`.
    void removeAbandonedUploads(const std::filesystem::path& folder);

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

    // Start and stop, one at a time; also guards `advertisement` for the Host check.
    mutable std::mutex lifecycle;
    std::unique_ptr<platform::DnsSdAdvertisement> advertisement;

    // Readable once the server is going away: every connection gives up.
    platform::UniqueFd abortFd;
    // Made on the first start and kept for the object's life; the pools go first, since their
    // connections hand themselves back to the reader.
    std::unique_ptr<LANRequestReader> reader;
    std::unique_ptr<TaskGroup> transfers;  // routes that read or send a body
    std::unique_ptr<TaskGroup> quickWork;  // every other reply, so they never wait behind transfers
};

}  // namespace vael
