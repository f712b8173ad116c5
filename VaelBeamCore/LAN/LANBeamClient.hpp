#pragma once
// The sending side of LAN sharing: checks a peer typed in by hand, sends files (several at once,
// with a bound) and clipboard text to another machine's LAN service, over the kit's HTTP client.
// Stateless; every call is independent and may run on any thread. Failures of the protocol are
// BeamError; transport failures (HttpError), cancellation (HttpError::cancelled) and local file
// failures (std::system_error) are passed on unchanged, and so is a reply longer than 8 KiB
// (HttpError::responseTooLarge), which the client stops reading there. Nothing retries.

#include "VaelBeamCore/Records/LANRecords.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace vael {

class HttpSession;

struct LANBeamUploadResponse {
    // As the peer stored it, made safe as one name to show or use (LANNetworkHelpers), or the
    // local name when the peer does not say.
    std::string fileName;
    std::int64_t bytes = 0; // as the peer counted them, or the local size
    std::string sha256Hex;  // the client's own digest of the local file
    bool remoteVerified = false;  // the peer said it checked the digest; false when it says nothing

    bool operator==(const LANBeamUploadResponse&) const = default;
};

// One file of a parallel send: its response, or the error that ended its transfer.
struct LANBeamFileOutcome {
    std::filesystem::path localURL;
    std::variant<LANBeamUploadResponse, std::exception_ptr> outcome;
};

class LANBeamClient {
public:
    explicit LANBeamClient(std::shared_ptr<HttpSession> session);

    // GET /api/v1/info within 6 seconds; the peer as it describes itself, marked manual.
    LANPeerInfo probePeer(const std::string& host, std::uint16_t port, std::stop_token stop = {}) const;

    // Hashes the file (nothing is sent before the digest is known), then posts it streamed from
    // disk; the transfer may stall for at most 300 seconds. An empty PIN is no PIN.
    LANBeamUploadResponse sendFile(const std::filesystem::path& localURL, const LANPeerInfo& peer,
                                   const std::string& senderName, const std::optional<std::string>& pin,
                                   std::stop_token stop = {}) const;

    // At most `maxConcurrency` (clamped to 1...8) files in flight, started in list order; the
    // outcomes in the order the transfers ended. Never throws for a file's failure.
    std::vector<LANBeamFileOutcome> sendFilesInParallel(const std::vector<std::filesystem::path>& localURLs,
                                                        const LANPeerInfo& peer, const std::string& senderName,
                                                        const std::optional<std::string>& pin, int maxConcurrency,
                                                        std::stop_token stop = {}) const;

    // Posts {"sender", "text"} within a 60-second idle limit; the text's SHA-256 in hex.
    std::string sendClipboard(const std::string& text, const LANPeerInfo& peer, const std::string& senderName,
                              const std::optional<std::string>& pin, std::stop_token stop = {}) const;

private:
    std::shared_ptr<HttpSession> session_;
};

}  // namespace vael
