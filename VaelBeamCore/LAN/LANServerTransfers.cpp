/*
 * Moves data between LAN peers and this machine: uploads are streamed to disk, clipboard text goes
 * both ways, and registered files are listed and sent out. An upload claims its disk space, runs
 * through a hidden temporary file and a running SHA-256, and gets its final name only after the
 * length and digest checks; the callback hears of it before the peer does. The share table and the
 * outgoing text sit behind one lock and are copied out before a reply is sent. Leftover temporary
 * files are told from live ones by name pattern and file lock.
 */
#include "VaelBeamCore/LAN/LANServerTransfers.hpp"

#include "Platform/FileSystem.hpp"
#include "VaelBeamCore/LAN/LANNetworkHelpers.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vael {
namespace {

constexpr std::string_view logCategory = "LAN";
constexpr std::size_t uploadPieceSize = 262144;
constexpr std::size_t fixedBodyPieceSize = 65536;
constexpr std::size_t downloadChunkSize = 262144;
constexpr std::string_view defaultFileName = "beamed-file.bin";
constexpr std::string_view defaultSender = "LAN Peer";
// Owner-only access; a rename keeps the mode, so the finished upload has it as well.
constexpr unsigned temporaryFileMode = 0600;
constexpr unsigned downloadFolderMode = 0700;
// Free names tried when another upload takes the chosen one between the choice and the move.
constexpr int placementAttempts = 100;
constexpr std::string_view temporarySuffix = ".vaelbeam.tmp";
// Free space an upload leaves on the download folder's file system: 5 % of it, at most 1 GiB.
constexpr std::int64_t reserveDivisor = 20;
constexpr std::int64_t largestReserve = std::int64_t{1} << 30;

void log(const std::shared_ptr<VaelAppLogger>& logger, VaelLogLevel level, const std::string& message) {
    if (logger) logger->log(level, logCategory, message);
}

// A percent-encoded header value, decoded when it decodes to UTF-8; as sent otherwise.
std::string decodedHeader(const std::string& value) {
    // For example "a%20b.txt" becomes "a b.txt", while "%FF" stays as it is, because the single
    // byte 0xFF is not UTF-8.
    auto decoded = text::strictPercentDecoded(value);
    return decoded && text::isValidUtf8(*decoded) ? *decoded : value;
}

std::string_view asText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The temporary file of one upload: removed unless it was moved to its final name.
class UploadFile {
public:
    // The file is locked while it lives, so a server starting meanwhile knows it is in use.
    UploadFile(platform::FileSystem& fileSystem, std::filesystem::path path)
        : fileSystem_(fileSystem), path_(std::move(path)), file_(fileSystem.createFile(path_, temporaryFileMode)) {
        // flock needs an open descriptor, so the new file is opened a second time just to carry
        // the lock. LOCK_NB keeps the constructor from waiting.
        inUse_ = fileSystem.openForReading(path_);
        ::flock(inUse_->descriptor(), LOCK_EX | LOCK_NB);
    }
    ~UploadFile() {
        file_.reset();
        inUse_.reset();
        if (!placed_) {
            try {
                fileSystem_.remove(path_);
            } catch (const std::system_error&) {
            }
        }
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    void write(ByteView bytes) { file_->write(bytes); }
    void close() {
        try {
            file_->close();
        } catch (const std::system_error&) {
        }
    }
    // Moves the file to a free name made from `name`; never replaces an existing file.
    std::filesystem::path place(const std::filesystem::path& folder, const std::string& name) {
        for (int attempt = 0; attempt < placementAttempts; ++attempt) {
            const auto target = LANNetworkHelpers::uniqueSaveURL(folder, name, &fileSystem_);
            // After a false result the next round asks for a fresh name. Only success sets
            // placed_, which keeps the destructor from removing anything.
            if (fileSystem_.renameNoReplace(path_, target)) {
                placed_ = true;
                return target;
            }
        }
        throw std::system_error(EEXIST, std::generic_category(), "no free name for " + name);
    }

private:
    platform::FileSystem& fileSystem_;
    // Must stay declared before file_: members are initialised in declaration order, and file_ is
    // created from path_.
    std::filesystem::path path_;
    std::unique_ptr<platform::WritableFile> file_;
    std::unique_ptr<platform::ReadableFile> inUse_;
    bool placed_ = false;
};

// The name of an upload's temporary file: "." + an upper-case UUID + temporarySuffix.
bool isUploadTemporaryName(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(temporarySuffix)) return false;
    // For the bare name ".vaelbeam.tmp" the length 13 - 1 - 13 wraps to a huge count; substr then
    // yields the 12 characters after the dot, which the length test below turns down.
    const auto id = name.substr(1, name.size() - 1 - temporarySuffix.size());
    // Length, parse and letter case must all fit, so a user's own hidden file that merely ends in
    // the suffix is left alone.
    return id.size() == 36 && Uuid::parse(std::string(id)).has_value() &&
           id.find_first_of("abcdef") == std::string_view::npos;
}

std::string senderNameOf(const std::optional<std::string>& sent) {
    return sent ? LANNetworkHelpers::sanitizeSenderName(*sent) : std::string(defaultSender);
}

}  // namespace

// The bytes one upload announced and has not written yet, counted against the free space every
// later upload is measured by, until they are written or the upload ends.
class LANServerTransfers::SpaceClaim {
public:
    SpaceClaim() = default;
    ~SpaceClaim() { release(); }
    SpaceClaim(const SpaceClaim&) = delete;
    SpaceClaim& operator=(const SpaceClaim&) = delete;

    // The counter is kept by address and must outlive the claim. Hold only once before a release,
    // as a second call would forget the first amount and leave it in the total.
    void hold(std::atomic<std::int64_t>& total, std::int64_t bytes) {
        total_ = &total;
        held_ = bytes;
        total += bytes;
    }
    void written(std::size_t bytes) {
        if (!total_) return;
        // Clamped to what is held, so a claim never takes other uploads' bytes out of the total.
        // With 100 held, written(30) leaves 70 and lowers the total by 30.
        const auto done = std::min<std::int64_t>(static_cast<std::int64_t>(bytes), held_);
        held_ -= done;
        *total_ -= done;
    }
    // Dropping the pointer makes a repeated release harmless, so the destructor may run after the
    // explicit call in handleUpload.
    void release() {
        if (total_) *total_ -= held_;
        total_ = nullptr;
        held_ = 0;
    }

private:
    std::atomic<std::int64_t>* total_ = nullptr;
    std::int64_t held_ = 0;
};

// settings_ is declared first and thus filled before the references are bound from it; the
// parameter has been moved from by then. The clock, the file system and `replies` are kept by
// reference and must outlive this object.
LANServerTransfers::LANServerTransfers(LANTransferSettings settings, const LANReplies& replies)
    : settings_(std::move(settings)),
      clock_(settings_.clock ? *settings_.clock : Clock::system()),
      fileSystem_(settings_.fileSystem ? *settings_.fileSystem : platform::FileSystem::real()),
      replies_(replies) {}

void LANServerTransfers::setSharedFiles(const std::vector<LANSharedFileItem>& items) {
    std::map<std::string, LANSharedFileItem> table;
    for (const auto& item : items) table.insert_or_assign(item.id, item);
    std::lock_guard guard(lock_);
    sharedFiles_ = std::move(table);
}

void LANServerTransfers::setLatestOutgoingClipboard(std::string text) {
    std::lock_guard guard(lock_);
    latestOutgoingClipboard_ = std::move(text);
}

void LANServerTransfers::handleUpload(const LANRequestHead& request, std::int64_t contentLength, ByteView initialBody,
                                      const std::filesystem::path& folder, const LANServerCallbacks& callbacks,
                                      LANConnection& connection) {
    const auto* nameHeader = request.header("x-vaelbeam-filename");
    // Decoding comes before sanitising, so that the sanitiser sees "%2F" as the slash it stands
    // for.
    const std::string rawFileName =
        LANNetworkHelpers::sanitizeIncomingFileName(nameHeader ? decodedHeader(*nameHeader) : std::string(defaultFileName));
    const auto* senderHeader = request.header("x-vaelbeam-sender");
    const std::string senderName =
        senderNameOf(senderHeader ? std::optional<std::string>(decodedHeader(*senderHeader)) : std::nullopt);
    const auto* digestHeader = request.header("x-vaelbeam-sha256");
    // Stays unset when the header is absent or blank: the upload is then stored without a
    // comparison and reported as not verified.
    std::optional<std::string> expectedSHA256;
    if (digestHeader)
        if (auto digest = text::asciiLowercased(text::trimmed(*digestHeader)); !digest.empty()) expectedSHA256 = digest;

    // Declared before `file`, so on an early return the temporary file is removed first and the
    // unwritten rest of the claim is given back after it.
    SpaceClaim claim;
    std::unique_ptr<UploadFile> file;
    std::int64_t receivedBytes = 0;
    VaelChecksum::Sha256 hasher;
    try {
        fileSystem_.createFolders(folder, downloadFolderMode);
        if (const auto refusal = claimSpace(folder, contentLength, claim)) {
            replies_.json("507 Insufficient Storage", {{"error", *refusal}}, connection);
            return;
        }
        file = std::make_unique<UploadFile>(fileSystem_,
                                            folder / ("." + Uuid::random().string() + std::string(temporarySuffix)));
        // More than the body may have arrived with the head; the surplus is ignored. With 10 bytes
        // here and a length of 6, only the first 6 are stored.
        const auto first = initialBody.first(std::min<std::size_t>(initialBody.size(), static_cast<std::size_t>(contentLength)));
        file->write(first);
        claim.written(first.size());
        hasher.update(first.data(), first.size());
        receivedBytes = static_cast<std::int64_t>(first.size());
    } catch (const std::system_error& e) {
        file.reset();
        replies_.json("500 Internal Server Error", {{"error", e.code().message()}}, connection);
        return;
    }

    Bytes piece(uploadPieceSize);
    auto pace = replies_.pace();
    while (receivedBytes < contentLength) {
        // Never asks for bytes beyond the body. For a length of 300000 the first request is for at
        // most 262144 bytes, and for 37856 once those have come.
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(contentLength - receivedBytes, uploadPieceSize));
        const auto received = connection.receive(piece.data(), wanted, pace.deadline());
        // Both cases fall through to the incomplete-upload reply below. The test stands before the
        // timeout case, so a silent peer is measured too before another wait.
        if (received.status == LANConnection::Status::peerFinished || !pace.keepsUp(received.count)) break;
        if (received.status == LANConnection::Status::timedOut) continue;
        if (received.status != LANConnection::Status::data) return;  // the upload file goes with `file`
        try {
            file->write(ByteView(piece).first(received.count));
        } catch (const std::system_error&) {
            file.reset();
            replies_.json("500 Internal Server Error", {{"error", "Disk write failed"}}, connection);
            return;
        }
        claim.written(received.count);
        hasher.update(piece.data(), received.count);
        receivedBytes += static_cast<std::int64_t>(received.count);
    }
    // Whatever is unwritten now will not come, so later uploads need not be measured against it
    // during the remaining steps.
    claim.release();

    file->close();
    // Checked ahead of the digest, so a cut-off body is reported as incomplete and not as a
    // mismatch. A zero length skips both the loop and this test and stores an empty file.
    if (contentLength > 0 && receivedBytes < contentLength) {
        file.reset();
        replies_.json("400 Bad Request",
                      {{"error", "Incomplete upload: received " + std::to_string(receivedBytes) + " of " +
                                     std::to_string(contentLength) + " bytes"}},
                      connection);
        return;
    }
    const std::string digest = hasher.hexDigest();
    if (expectedSHA256 && *expectedSHA256 != digest) {
        file.reset();
        replies_.json("422 Unprocessable Entity",
                      {{"error", "SHA-256 verification failed"}, {"expected", *expectedSHA256}, {"actual", digest}},
                      connection);
        return;
    }
    std::filesystem::path stored;
    try {
        // The final name appears only now, after both checks. It may differ from rawFileName when
        // that one is taken, so the record and the reply use `stored`.
        stored = file->place(folder, rawFileName);
    } catch (const std::system_error& e) {
        file.reset();
        replies_.json("500 Internal Server Error", {{"error", e.code().message()}}, connection);
        return;
    }

    // A wrong digest has returned above, so a digest having been sent is enough to mark the item
    // verified.
    LANReceivedFileItem item{Uuid::random(), stored.filename().string(), stored.string(), receivedBytes, senderName,
                             digest, expectedSHA256.has_value(), clock_.now()};
    if (callbacks.onFileReceived) callbacks.onFileReceived(item);
    replies_.json("200 OK",
                  {{"status", "ok"}, {"fileName", item.fileName}, {"bytes", receivedBytes}, {"sha256", digest},
                   {"verified", item.verifiedMatch}},
                  connection);
}

std::optional<Bytes> LANServerTransfers::readFixedBody(std::size_t expected, ByteView initialBody,
                                                       LANConnection& connection) {
    Bytes body(initialBody.begin(), initialBody.begin() + std::min(expected, initialBody.size()));
    auto pace = replies_.pace();
    while (body.size() < expected) {
        const std::size_t before = body.size();
        const std::size_t wanted = std::min(expected - before, fixedBodyPieceSize);
        // Grown to receive in place, then cut back to what came, so the size is the count received
        // so far. With 30000 of 100000 bytes present, wanted is 65536; if 1000 arrive, 95536
        // shrinks to 31000.
        body.resize(before + wanted);
        const auto received = connection.receive(body.data() + before, wanted, pace.deadline());
        body.resize(before + received.count);
        // Tested before the pace, so a peer that ends early yields a short body instead of
        // nullopt; the caller has to look at the size.
        if (received.status == LANConnection::Status::peerFinished) break;
        if (!pace.keepsUp(received.count)) return std::nullopt;
        if (received.status == LANConnection::Status::timedOut) continue;
        if (received.status != LANConnection::Status::data) return std::nullopt;
    }
    return body;
}

void LANServerTransfers::handleIncomingClipboard(ByteView body, const LANServerCallbacks& callbacks,
                                                 LANConnection& connection) {
    // With exceptions off, malformed input gives a discarded value, which is not an object, so the
    // test below covers it too.
    const auto payload = Json::parse(asText(body), nullptr, false);
    // The order matters: payload is const, and looking up a missing key with [] is not allowed on
    // a const object.
    if (!payload.is_object() || !payload.contains("text") || !payload["text"].is_string()) {
        replies_.json("400 Bad Request", {{"error", "Invalid JSON clipboard payload"}}, connection);
        return;
    }
    const auto sender = payload.find("sender");
    LANClipboardMessage message;
    message.id = Uuid::random();
    message.senderName = senderNameOf(sender != payload.end() && sender->is_string()
                                          ? std::optional<std::string>(sender->get<std::string>())
                                          : std::nullopt);
    message.text = payload["text"].get<std::string>();
    // Taken over the decoded text and not the JSON body, so a peer compares it with the hash of
    // its own text in UTF-8.
    message.sha256Hex = VaelChecksum::sha256Hex(message.text);
    message.receivedAt = clock_.now();
    message.isOutgoing = false;

    if (callbacks.onClipboardReceived) callbacks.onClipboardReceived(message);
    replies_.json("200 OK", {{"status", "ok"}, {"sha256", message.sha256Hex}}, connection);
}

void LANServerTransfers::handleOutgoingClipboard(LANConnection& connection) {
    std::string text;
    {
        std::lock_guard guard(lock_);
        text = latestOutgoingClipboard_;
    }
    replies_.json("200 OK", {{"text", text}}, connection);
}

void LANServerTransfers::handleShareList(LANConnection& connection) {
    std::vector<LANSharedFileItem> items;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, item] : sharedFiles_) items.push_back(item);
    }
    // The map yields the items by id, and the stable sort keeps that order among equal names, so
    // the list does not jump between requests. Names compare by bytes: "Zoo.txt" comes before
    // "apple.txt".
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.fileName < b.fileName; });
    std::string body;
    try {
        // The replace handler puts a substitute character where a string is not valid UTF-8; the
        // default handler would throw, and one odd file name would cost the whole list.
        body = Json(items).dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        replies_.json("500 Internal Server Error", {{"error", "Encoding failed"}}, connection);
        return;
    }
    replies_.raw("200 OK", "application/json", body, connection);
}

void LANServerTransfers::handleSharedFileDownload(const std::string& token, LANConnection& connection) {
    std::optional<LANSharedFileItem> share;
    {
        std::lock_guard guard(lock_);
        // The token is only a key into the table, never a path, and the entry is copied so that a
        // new table cannot change it during the download.
        if (const auto it = sharedFiles_.find(token); it != sharedFiles_.end()) share = it->second;
    }
    std::unique_ptr<platform::ReadableFile> file;
    if (share) {
        try {
            // Opening a FIFO or a device must not wait for another party: whatever it is, it is
            // opened at once and refused below unless it is a regular file.
            file = fileSystem_.openForReading(share->filePath, {.nonBlocking = true});
        } catch (const std::system_error&) {
        }
    }
    struct stat status {};
    // fstat asks about the descriptor already open, so the file judged is the file read. An
    // unknown token, a failed opening and an irregular file give the same reply.
    if (!file || ::fstat(file->descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
        replies_.json("404 Not Found", {{"error", "Shared file not found"}}, connection);
        return;
    }

    std::string attachmentName = LANNetworkHelpers::sanitizeIncomingFileName(share->fileName);
    // A quote would end the quoted file name early, and a line break would end the header and
    // start another.
    std::replace(attachmentName.begin(), attachmentName.end(), '"', '_');
    std::erase_if(attachmentName, [](char c) { return c == '\r' || c == '\n'; });
    // The declared size is what the head announces, so no more than that is ever sent: a peer
    // must not read bytes past the length it was told.
    const std::int64_t declared = std::max<std::int64_t>(share->sizeBytes, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(declared) + "\r\nContent-Disposition: attachment; filename=\"" +
                             attachmentName + "\"\r\nX-VaelBeam-SHA256: " + share->sha256Hex +
                             "\r\nConnection: close\r\n" + std::string(LANReplies::protectiveHeaders) + "\r\n";
    // A peer that reads slower than the minimum rate is given up, as one that sends too slowly.
    auto pace = replies_.pace();
    if (!connection.sendAll(head, pace)) return;

    Bytes chunk(downloadChunkSize);
    for (std::int64_t left = declared; left > 0;) {
        std::size_t n = 0;
        try {
            n = file->read(std::span(chunk).first(static_cast<std::size_t>(std::min<std::int64_t>(left, downloadChunkSize))));
        } catch (const std::system_error&) {
            break;  // a read error counts as the end
        }
        // The file is shorter than declared. The length is already sent, so the peer can tell from
        // the missing bytes when the connection ends.
        if (n == 0) break;
        if (!connection.sendAll(asText(ByteView(chunk).first(n)), pace)) return;
        left -= std::int64_t(n);
    }
    replies_.finish(connection);
}

std::optional<std::string> LANServerTransfers::claimSpace(const std::filesystem::path& folder,
                                                          std::int64_t contentLength, SpaceClaim& claim) {
    if (contentLength <= 0) return std::nullopt;
    // Held from the query to the claim; otherwise two uploads of 6 GiB could both pass on 10 GiB
    // of room.
    std::lock_guard guard(spaceLock_);
    const auto capacity = settings_.volumeCapacity(folder);
    if (!capacity) return std::nullopt;  // unknown: the writes will tell
    // A volume of 10 GiB keeps 512 MiB free; from 20 GiB on the cap of 1 GiB applies.
    const std::int64_t reserve = std::min(capacity->totalBytes / reserveDivisor, largestReserve);
    // Bytes other uploads announced and still have to write will take their share of the space
    // free now, though none of it is taken yet.
    const std::int64_t room = std::max<std::int64_t>(capacity->availableBytes - reserve - bytesStillComing_, 0);
    // With 50 GiB available, 1 GiB reserved and 40 GiB still coming, room is 9 GiB: exactly 9 GiB
    // passes, one byte more does not.
    if (contentLength <= room) {
        claim.hold(bytesStillComing_, contentLength);
        return std::nullopt;
    }
    return "Not enough free space: " + std::to_string(contentLength) + " bytes announced, " + std::to_string(room) +
           " bytes available";
}

void LANServerTransfers::removeAbandonedUploads(const std::filesystem::path& folder) {
    std::vector<platform::FolderEntry> entries;
    try {
        entries = fileSystem_.listFolder(folder, platform::ListingDetail::namesAndKinds);
    } catch (const std::system_error&) {
        return;  // no folder yet, or none to read: nothing was left there
    }
    for (const auto& entry : entries) {
        if (!entry.status.isRegularFile || !isUploadTemporaryName(entry.name)) continue;
        // One try for each entry, so a file that cannot be opened or removed does not stop the
        // rest.
        try {
            // An upload still running, of another server sharing the folder, holds its lock.
            const auto file = fileSystem_.openForReading(folder / entry.name, {.noFollow = true, .nonBlocking = true});
            if (::flock(file->descriptor(), LOCK_EX | LOCK_NB) != 0) continue;
            fileSystem_.remove(folder / entry.name);
            log(settings_.logger, VaelLogLevel::info, "Removed the unfinished upload " + entry.name);
        } catch (const std::system_error&) {
        }
    }
}

}  // namespace vael
