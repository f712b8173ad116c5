/*
 * Sends files and clipboard text to another device on the local network over HTTP, and asks a
 * device for its description. Each call builds the peer's base URL, sets a timeout and a ceiling
 * on the reply size, and goes through the one shared session. Uploads and clipboard posts carry
 * the PIN when there is one and turn error statuses into typed errors before the reply is used. A
 * file is hashed before it is sent, and the hash is compared with the one the peer reports.
 * Sending several files runs the single-file call on a bounded group of tasks and gathers a result
 * or an error for each.
 */
#include "VaelBeamCore/LAN/LANBeamClient.hpp"

#include "VaelBeamCore/LAN/LANNetworkHelpers.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Net/HttpSession.hpp"

#include <algorithm>
#include <mutex>

namespace vael {
namespace {

using namespace std::chrono_literals;

constexpr auto probeTimeout = 6s;
constexpr auto uploadTimeout = 300s;
constexpr auto clipboardTimeout = 60s;
constexpr std::size_t hashReadSize = 1048576;
constexpr long uploadBufferBytes = 1048576;
// The most bytes of an error reply that go into the error for an upload; the clipboard has its
// own, shorter limit.
constexpr std::size_t uploadErrorPrefix = 300;
constexpr std::size_t clipboardErrorPrefix = 200;
// The upper bound on parallel uploads, whatever the caller asks for.
constexpr int mostFilesInFlight = 8;
// A peer's info, upload and clipboard replies are small JSON documents: a longer one ends the
// transfer rather than growing in memory for as long as the peer keeps writing.
constexpr std::int64_t mostAnswerBytes = 8192;

// Characters left as they are in a path segment and in a query, besides letters and digits.
constexpr std::string_view pathAllowed = "!$&'()*+,-./:;=@_~";
// Differs from the path set by the question mark alone. The percent sign is in neither, so a
// literal one is encoded too and decoding gives it back.
constexpr std::string_view queryAllowed = "!$&'()*+,-./:;=?@_~";

std::string peerLabel(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

// Turns a missing base URL into a connection error, so an unusable address fails before a file is
// hashed or a request is built.
std::string baseURLOf(const LANPeerInfo& peer) {
    const auto base = peer.baseURL();
    if (!base) throw BeamError::connectionFailed("Invalid peer URL");
    return *base;
}

// The first bytes of an error reply, as text.
std::string bodyPrefix(const HttpResponse& response, std::size_t limit) {
    // The cut counts bytes and may fall in the middle of a character, so the piece goes through
    // validUtf8 before it becomes part of an error. An empty body gives an empty text.
    const auto size = std::min(limit, response.body.size());
    return text::validUtf8(std::string_view(reinterpret_cast<const char*>(response.body.data()), size));
}

// Whole seconds of a Retry-After header; 0 when it is missing or not a number of seconds.
int retryAfterSeconds(const HttpResponse& response) {
    const auto value = response.header("retry-after");
    // Nine digits at most, so the largest value is 999999999, which fits an int and keeps stoi
    // from throwing. "120" gives 120; the header's date form, a sign or a blank gives 0.
    if (!value || value->empty() || value->size() > 9 || value->find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(*value);
}

// A 401 is the PIN and a 429 the peer's lockout after wrong ones; any other answer outside 2xx
// is reported with the start of its body.
void requireSuccess(const HttpResponse& response, std::size_t errorPrefix) {
    // 401 and 429 come before the general check, which would otherwise report them as plain HTTP
    // errors and lose the PIN meaning and the waiting time.
    if (response.status == 401) throw BeamError::invalidPIN();
    if (response.status == 429) throw BeamError::pinLockedOut(retryAfterSeconds(response));
    if (!isHttpSuccess(response.status)) throw BeamError::httpStatus(static_cast<int>(response.status), bodyPrefix(response, errorPrefix));
}

void addPIN(HttpRequest& request, const std::optional<std::string>& pin) {
    // An empty PIN counts as none: the header is left out rather than sent without a value.
    if (pin && !pin->empty()) request.headers.emplace_back("X-VaelBeam-PIN", *pin);
}

Json bodyJSON(const HttpResponse& response) {
    // With exceptions switched off, text that is not JSON comes back as a discarded value. That is
    // not an object, so callers need just the one is_object() check.
    return Json::parse(response.body.begin(), response.body.end(), nullptr, false);
}

}  // namespace

LANBeamClient::LANBeamClient(std::shared_ptr<HttpSession> session) : session_(std::move(session)) {}

// Asks the address for its info and builds a peer record from the reply. Host and port come from
// the arguments and not from the reply, so later calls go to the address that answered here.
LANPeerInfo LANBeamClient::probePeer(const std::string& host, std::uint16_t port, std::stop_token stop) const {
    LANPeerInfo address;
    address.host = host;
    address.port = port;
    const auto base = address.baseURL();
    if (!base) throw BeamError::connectionFailed("Invalid LAN peer address " + peerLabel(host, port));

    HttpSendOptions options;
    options.idleTimeout = probeTimeout;
    options.maxResponseBytes = mostAnswerBytes;
    const auto response = session_->send(HttpRequest(*base + "/api/v1/info", "GET"), options, stop);
    // Stricter than the check for uploads: another 2xx status also counts as no answer.
    if (response.status != 200) throw BeamError::connectionFailed("Peer did not respond on " + peerLabel(host, port));
    const auto info = bodyJSON(response);
    if (!info.is_object()) throw BeamError::connectionFailed("Malformed peer info JSON");

    // A key that is missing or holds something other than a string gives the fallback, so a peer
    // that sends an empty object still gets a usable record: its ID becomes host:port and its name
    // the host.
    const auto text = [&](const char* key, std::string fallback) {
        const auto it = info.find(key);
        return it != info.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    // Counts as true only when the peer sends the JSON value true; a missing key or a string
    // "true" means no PIN is asked for.
    const auto requiresPIN = info.find("requiresPIN");
    return LANPeerInfo{text("id", peerLabel(host, port)),
                       text("deviceName", host),
                       text("platform", "LAN Device"),
                       host,
                       port,
                       "",
                       requiresPIN != info.end() && requiresPIN->is_boolean() && requiresPIN->get<bool>(),
                       true};
}

// Hashes the file, uploads it with name, sender and hash in the headers, and checks the reply.
// Throws on a bad address, an error status or a hash that differs; otherwise fills gaps in the
// reply from local values.
LANBeamUploadResponse LANBeamClient::sendFile(const std::filesystem::path& localURL, const LANPeerInfo& peer,
                                              const std::string& senderName, const std::optional<std::string>& pin,
                                              std::stop_token stop) const {
    const std::string target = baseURLOf(peer) + "/api/v1/upload";
    // A pass over the file before the upload reads it again, so the hash can go ahead in a header.
    // If the file changes in between, a peer that reports its own hash gives a mismatch.
    const std::string digest = VaelChecksum::sha256(localURL, hashReadSize);
    // The error code keeps a failed size query from ending the transfer: the size only stands in
    // when the reply has no byte count, and 0 is used then.
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(localURL, sizeError);
    const std::int64_t localSize = sizeError ? 0 : static_cast<std::int64_t>(size);
    // Names can hold characters that do not belong in a header, so file name and sender are
    // percent-encoded below.
    const std::string localName = localURL.filename().string();

    // The kit sends the file's size as Content-Length.
    HttpRequest request(target, "POST",
                        {{"Content-Type", "application/octet-stream"},
                         {"X-VaelBeam-Filename", text::percentEncoded(localName, pathAllowed)},
                         {"X-VaelBeam-Sender", text::percentEncoded(senderName, queryAllowed)},
                         {"X-VaelBeam-SHA256", digest}},
                        HttpBody::file(localURL));
    addPIN(request, pin);
    HttpSendOptions options;
    options.idleTimeout = uploadTimeout;
    options.uploadBufferBytes = uploadBufferBytes;
    options.maxResponseBytes = mostAnswerBytes;
    const auto response = session_->send(request, options, stop);
    // Has to come before the body is read as JSON, because an error page would otherwise pass for
    // a reply without fields.
    requireSuccess(response, uploadErrorPrefix);

    auto reply = bodyJSON(response);
    // A 2xx answer that is not a JSON object still counts as delivered; every field then falls
    // back to its local value.
    if (!reply.is_object()) reply = Json::object();
    const auto remote = reply.find("sha256");
    const std::string remoteDigest = remote != reply.end() && remote->is_string() ? remote->get<std::string>() : "";
    // A peer that reports no hash is not checked here. The peer's hash is lower-cased first, so
    // one written in capitals does not count as a difference.
    if (!remoteDigest.empty() && text::asciiLowercased(remoteDigest) != digest)
        throw BeamError::checksumMismatch(localName, digest, remoteDigest);

    const auto fileName = reply.find("fileName");
    const auto bytes = reply.find("bytes");
    // Repeats the peer's own statement and is false unless that is the JSON value true. A matching
    // hash above does not set it.
    const auto verified = reply.find("verified");
    // The peer's name for the file is shown to the user and may be used as a path: it gets what
    // the server does to a name it receives.
    return {fileName != reply.end() && fileName->is_string()
                ? LANNetworkHelpers::sanitizeIncomingFileName(fileName->get<std::string>())
                : localName,
            bytes != reply.end() && bytes->is_number_integer() ? bytes->get<std::int64_t>() : localSize, digest,
            verified != reply.end() && verified->is_boolean() && verified->get<bool>()};
}

// Gives one outcome per file, holding either the upload's response or the exception it threw, so
// one failed file does not stop the rest. The outcomes come in the order the uploads finish, not
// in the order of the input; each carries its local path for matching.
std::vector<LANBeamFileOutcome> LANBeamClient::sendFilesInParallel(const std::vector<std::filesystem::path>& localURLs,
                                                                   const LANPeerInfo& peer, const std::string& senderName,
                                                                   const std::optional<std::string>& pin,
                                                                   int maxConcurrency, std::stop_token stop) const {
    std::vector<LANBeamFileOutcome> outcomes;
    if (localURLs.empty()) return outcomes;
    // A request for 0 becomes 1 and one for 20 becomes 8. The group below is made no larger than
    // the number of files, so three files with a limit of 8 use three.
    const int limit = std::clamp(maxConcurrency, 1, mostFilesInFlight);
    // Guards outcomes, to which the tasks append from their own threads.
    std::mutex lock;
    // Every task catches what its file throws, so the group never stops early and `wait` never
    // throws; the queue holds every file, so submitting never blocks.
    TaskGroup group(std::min<std::size_t>(static_cast<std::size_t>(limit), localURLs.size()), localURLs.size());
    for (const auto& localURL : localURLs)
        group.submit([&, localURL](std::stop_token) {
            // Starts with an empty exception pointer as a placeholder; both branches below replace
            // it.
            LANBeamFileOutcome result{localURL, std::exception_ptr()};
            try {
                // Uses the caller's stop token, not the one the group hands to the task, so a stop
                // request from outside reaches uploads that are already running.
                result.outcome = sendFile(localURL, peer, senderName, pin, stop);
            } catch (...) {
                result.outcome = std::current_exception();
            }
            // Taken after the upload has ended, so uploads run side by side and only the appending
            // takes turns.
            std::lock_guard guard(lock);
            outcomes.push_back(std::move(result));
        });
    // The tasks refer to this call's locals and arguments, so all of them must be done before it
    // returns.
    group.wait();
    return outcomes;
}

// Posts the text as JSON and returns the SHA-256 of the text itself, not of the JSON around it.
// The hash is worked out here; the peer's reply is checked for its status only.
std::string LANBeamClient::sendClipboard(const std::string& text, const LANPeerInfo& peer, const std::string& senderName,
                                         const std::optional<std::string>& pin, std::stop_token stop) const {
    const std::string target = baseURLOf(peer) + "/api/v1/clipboard";
    // The JSON library refuses to write text that is not valid UTF-8 and throws, so such text
    // fails before anything is sent. The string stays in scope until the send returns, as the
    // request is built from a view of it.
    const std::string body = Json{{"sender", senderName}, {"text", text}}.dump();
    HttpRequest request(target, "POST", {{"Content-Type", "application/json"}},
                        HttpBody::bytes(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
    addPIN(request, pin);
    HttpSendOptions options;
    options.idleTimeout = clipboardTimeout;
    options.maxResponseBytes = mostAnswerBytes;
    requireSuccess(session_->send(request, options, stop), clipboardErrorPrefix);
    return VaelChecksum::sha256Hex(text);
}

}  // namespace vael
