#pragma once
// The LAN server's routes that move data: uploads streamed to disk, clipboard text both ways,
// the share list and share downloads, with the share table and the outgoing clipboard text they
// serve. The server owns one and hands it only requests that passed its checks (host, origin,
// PIN), together with what it read of its configuration; this part knows nothing of the server.
// Every method may run on many connection workers at once.

#include "Platform/Mounts.hpp"
#include "VaelBeamCore/LAN/LANConnection.hpp"
#include "VaelBeamCore/LAN/LANReplies.hpp"
#include "VaelBeamCore/LAN/LANRequestHead.hpp"
#include "VaelBeamCore/LAN/LANServerCallbacks.hpp"
#include "VaelBeamCore/Records/LANRecords.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class Clock;
class VaelAppLogger;
namespace platform {
class FileSystem;
}

struct LANTransferSettings {
    std::shared_ptr<VaelAppLogger> logger;  // no log when null
    const Clock* clock = nullptr;           // the system clock when null
    platform::FileSystem* fileSystem = nullptr;
    // The free space uploads are measured against.
    std::function<std::optional<platform::VolumeCapacity>(const std::filesystem::path&)> volumeCapacity =
        platform::volumeCapacity;
};

class LANServerTransfers {
public:
    LANServerTransfers(LANTransferSettings settings, const LANReplies& replies);
    LANServerTransfers(const LANServerTransfers&) = delete;
    LANServerTransfers& operator=(const LANServerTransfers&) = delete;

    // Replaces the whole share table (ids are unique; of two equal ones the later stays).
    void setSharedFiles(const std::vector<LANSharedFileItem>& items);
    // The text "GET /api/v1/clipboard" returns.
    void setLatestOutgoingClipboard(std::string text);

    // "POST /api/v1/upload": the body, `contentLength` bytes of which `initialBody` came with the
    // head, streamed to a hidden file in `folder` and moved to a free name there.
    void handleUpload(const LANRequestHead& request, std::int64_t contentLength, ByteView initialBody,
                      const std::filesystem::path& folder, const LANServerCallbacks& callbacks,
                      LANConnection& connection);
    // The first `expected` body bytes (fewer when the peer stops early); nullopt when the
    // connection failed or the peer sent too slowly.
    std::optional<Bytes> readFixedBody(std::size_t expected, ByteView initialBody, LANConnection& connection);
    void handleIncomingClipboard(ByteView body, const LANServerCallbacks& callbacks, LANConnection& connection);
    void handleOutgoingClipboard(LANConnection& connection);
    void handleShareList(LANConnection& connection);
    void handleSharedFileDownload(const std::string& token, LANConnection& connection);

    // Removes what uploads of a server that was killed left in `folder`.
    void removeAbandonedUploads(const std::filesystem::path& folder);

    // Bytes announced by the uploads under way that are not written yet.
    std::int64_t bytesStillComing() const { return bytesStillComing_; }

private:
    class SpaceClaim;
    // Why an upload of `contentLength` bytes would leave too little free space beside the uploads
    // already under way, if it would; otherwise `claim` holds its bytes until they are written.
    std::optional<std::string> claimSpace(const std::filesystem::path& folder, std::int64_t contentLength,
                                          SpaceClaim& claim);

    const LANTransferSettings settings_;
    const Clock& clock_;
    platform::FileSystem& fileSystem_;
    const LANReplies& replies_;

    mutable std::mutex lock_;  // the share table and the outgoing text
    std::map<std::string, LANSharedFileItem> sharedFiles_;
    std::string latestOutgoingClipboard_;

    std::mutex spaceLock_;  // a free-space check and its claim are one step
    std::atomic<std::int64_t> bytesStillComing_{0};
};

}  // namespace vael
