/*
 * Stores, lists, copies and deletes objects through signed HTTP requests. A public operation turns
 * its path into a key and hands it to send, which checks the profile while building the URL,
 * signs, and repeats what may be repeated. The answer then goes through validate or a similar
 * check, because send returns error statuses as ordinary answers. Listings follow continuation
 * tokens page by page. The retries and the record of a silent store sit in send, so a new
 * operation should go through it too.
 */
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"

#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/S3/S3HttpTransport.hpp"
#include "VaelBeamCore/S3/S3Texts.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace vael {

namespace {

constexpr std::string_view kMetaDigestHeader = "x-amz-meta-vaelbeam-sha256";
constexpr std::string_view kChecksumHeader = "x-amz-checksum-sha256";

// Encodes segment by segment, so a slash stays a separator and is not escaped. One leading slash
// is dropped, while empty segments survive: "a//b" keeps both slashes, and the marker key "dir/"
// keeps its last one, without which it would name a different object.
std::string encodedKeyPath(std::string_view key) {
    if (key.starts_with('/')) key.remove_prefix(1);
    std::string out;
    while (true) {
        const auto slash = key.find('/');
        out += AWSSigV4Signer::awsPercentEncode(key.substr(0, slash));
        if (slash == std::string_view::npos) break;
        out += '/';
        key.remove_prefix(slash + 1);
    }
    return out;
}

// Letters, digits, dots, hyphens and underscores only: the bucket may end up in a host name
// and is always part of the signed path, so nothing that changes a URL's shape gets through.
bool isValidBucket(std::string_view bucket) {
    // The lambda takes unsigned char because std::isalnum is undefined for negative values, which
    // bytes above 0x7F become where plain char is signed.
    return !bucket.empty() && bucket.size() <= 255 && std::all_of(bucket.begin(), bucket.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

// The region is part of the credential scope inside the Authorization header and, for AWS,
// of the endpoint's host name.
bool isValidRegion(std::string_view region) {
    return !region.empty() && region.size() <= 64 && std::all_of(region.begin(), region.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

// The access key id travels in the Authorization header (and a presigned link's query), where
// a line break would start a header of its own.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool isHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// A status below 100 is no HTTP status, so it counts as a failed connection. The check runs after
// send has returned, so this failure is not retried.
void requireHttpAnswer(const HttpResponse& response) {
    if (response.status < 100) throw BeamError::connectionFailed("Invalid HTTP response");
}

void validate(const HttpResponse& response) {
    requireHttpAnswer(response);
    if (isHttpSuccess(response.status)) return;
    // The store's own words make the better message, so up to 400 bytes of the body are used. An
    // answer without a body, such as one to a DELETE, falls back on the text for its status.
    std::string text = s3text::utf8Prefix(response.body, 400);
    if (text.empty()) text = s3text::statusDescription(response.status);
    throw BeamError::httpStatus(static_cast<int>(response.status), std::move(text));
}

// A copy can fail after the store has sent its 200 status; the failure then arrives as an
// Error document in the body, and the source must not be deleted.
void validateCopy(const HttpResponse& response) {
    validate(response);
    pugi::xml_document document;
    // Only a body that parses and has a root element named Error is a failure here. The exception
    // then carries the success status together with the start of that document.
    if (document.load_buffer(response.body.data(), response.body.size()) && document.document_element() &&
        std::string_view(document.document_element().name()) == "Error")
        throw BeamError::httpStatus(static_cast<int>(response.status), s3text::utf8Prefix(response.body, 400));
}

// The digest written as metadata at upload comes first and is passed on as it stands. The store's
// own checksum is base64 and is converted to hex; if it is not a plain 32-byte digest, the result
// is nullopt, the same as for no digest at all.
std::optional<std::string> remoteDigest(const HttpResponse& response) {
    if (auto meta = response.header(kMetaDigestHeader)) return meta;
    if (auto checksum = response.header(kChecksumHeader)) return s3text::base64DigestToHex(*checksum);
    return std::nullopt;
}

void requireKey(const std::string& key) {
    // An empty key would address the bucket itself (a DELETE there deletes the bucket).
    if (key.empty()) throw BeamError::invalidProfile("Object key is required.");
}

}  // namespace

// Members are initialised in the order the class declares them, and the later ones read the
// earlier: signer_ needs profile_ and secretAccessKey_, and silence_ needs session_. Reordering
// the declarations would make them read members not yet built.
S3R2StorageProvider::S3R2StorageProvider(ConnectionProfile profile, std::string secretAccessKey,
                                         std::shared_ptr<HttpSession> session)
    : profile_(std::move(profile)),
      secretAccessKey_(std::move(secretAccessKey)),
      session_(session ? std::move(session) : objectStoreSession()),
      signer_{profile_.accessKeyID, secretAccessKey_, profile_.resolvedSigningRegion(), "s3"},
      silence_(std::make_shared<BeamSilentPeer>(session_->options().idleTimeout)) {}

// Trims slashes and spaces from both ends only, so "/a/b/ " becomes "a/b" and inner ones stay. A
// path made of nothing else is the bucket's root, returned as an empty key.
std::string S3R2StorageProvider::normalizeObjectKey(const std::string& path) {
    const auto first = path.find_first_not_of("/ ");
    if (first == std::string::npos) return "";
    const auto last = path.find_last_not_of("/ ");
    return path.substr(first, last - first + 1);
}

// The closing slash keeps a listing of "a/b" from also matching "a/bc". The root stays empty,
// since a prefix of "/" would match only keys that begin with a slash.
std::string S3R2StorageProvider::normalizePrefix(const std::string& path) {
    std::string key = normalizeObjectKey(path);
    return key.empty() ? key : key + "/";
}

std::string S3R2StorageProvider::bucket() const { return text::trimmed(profile_.bucket); }

bool S3R2StorageProvider::usesPathStyle() const {
    return profile_.usePathStyleAddressing || profile_.kind == ConnectionProtocolKind::cloudflareR2;
}

// Checks the profile before it builds anything, and send calls it ahead of signing. The transfers
// also call it just for these checks and drop the URL.
std::string S3R2StorageProvider::buildObjectURL(const std::string& objectKey, const QueryItems& queryItems) const {
    const std::string endpoint = profile_.resolvedObjectStorageEndpoint();
    const std::string bucketName = bucket();
    if (endpoint.empty() || bucketName.empty())
        throw BeamError::invalidProfile("Endpoint and bucket name are required.");
    if (!isValidBucket(bucketName)) throw BeamError::invalidProfile("Invalid bucket name: " + bucketName);
    if (!isValidRegion(signer_.region)) throw BeamError::invalidProfile("Invalid signing region: " + signer_.region);
    if (hasControlCharacter(profile_.accessKeyID)) throw BeamError::invalidProfile("Invalid access key ID.");

    const auto parsed = parseUrl(endpoint);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
        throw BeamError::invalidProfile("Invalid endpoint URL: " + endpoint);
    if (parsed->host.empty()) throw BeamError::invalidProfile("Invalid endpoint host");

    std::string url = parsed->scheme + "://";
    std::string path;
    // With host h, port 9000, bucket b and key a/c, path style gives h:9000/b/a/c and the other
    // form b.h:9000/a/c.
    if (usesPathStyle()) {
        url += parsed->host;
        path = "/" + AWSSigV4Signer::awsPercentEncode(bucketName);
        // Without a key the path ends at the bucket name, which is the address a listing needs.
        if (!objectKey.empty()) path += "/" + encodedKeyPath(objectKey);
    } else {
        url += bucketName + "." + parsed->host;
        path = "/" + encodedKeyPath(objectKey);
    }
    if (parsed->port) url += fmt::format(":{}", *parsed->port);
    url += path;
    if (!queryItems.empty()) {
        std::string query;
        for (const auto& [name, value] : queryItems) {
            if (!query.empty()) query += '&';
            query += AWSSigV4Signer::awsPercentEncode(name) + "=" + AWSSigV4Signer::awsPercentEncode(value);
        }
        url += "?" + query;
    } else if (parsed->rawQuery) {
        // The endpoint's own query is used only when the call brings none; the two are not merged.
        url += "?" + *parsed->rawQuery;
    }
    // Parsed once more because the host may now hold the bucket name, which the check of the
    // endpoint did not cover.
    if (!parseUrl(url)) throw BeamError::invalidProfile("Could not assemble S3/R2 request URL");
    return url;
}

namespace {

// An answer the store gives when it cannot serve the request now and asks for it again: an
// internal error, an overloaded or unavailable service, a gateway that lost it, too many requests
// at once, or a request it gave up reading.
bool asksToBeRetried(const HttpResponse& response) {
    switch (response.status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    // A 400 normally means the request itself is wrong and would fail again. Only the code for a
    // request the store stopped waiting for is worth another attempt, so the body decides.
    case 400: return s3text::utf8Prefix(response.body, 400).find("<Code>RequestTimeout</Code>") != std::string::npos;
    default: return false;
    }
}

// How long before attempt `attempt` + 1: a doubling back-off, half of it drawn at random so that
// the many transfers of one run do not all come back at once; a Retry-After the store gives is
// kept where it is longer, up to the cap.
std::chrono::milliseconds pauseAfter(int attempt, const std::optional<HttpResponse>& answer) {
    // Attempts 1 to 4 give steps of 200, 400, 800 and 1600 ms. No pause follows the fifth attempt,
    // so with these constants the cap of 3200 ms only ever limits a Retry-After.
    const auto step = std::min(S3R2StorageProvider::firstRetryPause * (1 << (attempt - 1)),
                               S3R2StorageProvider::longestRetryPause);
    // One generator per thread, so concurrent transfers need no lock around it.
    thread_local std::mt19937 random{std::random_device{}()};
    // For a step of 400 ms the pause is 200 ms plus a random 0 to 200 ms.
    auto pause =
        step / 2 + std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(0, step.count() / 2)(random));
    if (answer)
        if (const auto after = answer->header("Retry-After")) {
            int seconds = 0;
            const auto [end, error] = std::from_chars(after->data(), after->data() + after->size(), seconds);
            // Accepts only a whole positive number of seconds. The date form of the header,
            // trailing text or an overflowing number leaves the back-off as it is. A value of 2
            // waits 2 seconds; 10 is cut to 3.2.
            if (error == std::errc() && end == after->data() + after->size() && seconds > 0)
                pause = std::max(pause, std::min<std::chrono::milliseconds>(std::chrono::seconds(seconds),
                                                                            S3R2StorageProvider::longestRetryPause));
        }
    return pause;
}

}  // namespace

// Returns the first answer that does not ask for a retry, whatever its status, and throws when no
// answer came. An HttpError for a response that is too large passes through untouched, which
// downloadBytes relies on.
HttpResponse S3R2StorageProvider::send(const std::string& method, const std::string& key, const QueryItems& query,
                                       std::vector<std::pair<std::string, std::string>> headers,
                                       std::string_view payloadHash, HttpBody body, const HttpSendOptions& options,
                                       std::stop_token stop) const {
    const HttpRequest request{buildObjectURL(key, query), method, std::move(headers), std::move(body)};
    // Every request here reads, or replaces or removes an object whole: sent again, it does what
    // it would have done once. Only what still fails after the last attempt is reported.
    for (int attempt = 1;; ++attempt) {
        // Signed anew for each attempt, since the signature carries the time and a store refuses
        // one that has grown too old. The unsigned request stays as the base, so no attempt
        // carries headers from an earlier signature.
        const HttpRequest signedRequest = signer_.sign(request, payloadHash, std::chrono::system_clock::now());
        // Asked before each attempt, not just the first: another transfer sharing silence_ may
        // have met silence while this one was pausing.
        silence_->throwIfSilent();
        std::optional<HttpResponse> answer;
        try {
            answer = sendToObjectStore(*session_, signedRequest, options, stop);
        } catch (const BeamError& e) {
            if (e.kind() == BeamError::Kind::noAnswer) silence_->noteSilence(e);
            // A connection lost under the request; a silent store is not asked again and again.
            if (e.kind() != BeamError::Kind::connectionFailed || attempt == maxAttempts) throw;
        }
        // On the last attempt even an answer such as 503 is returned, so that the caller's check
        // reports the real status. After a lost connection there is no answer and the loop goes
        // on.
        if (answer && (!asksToBeRetried(*answer) || attempt == maxAttempts)) return std::move(*answer);
        // A sleep that does not run to its end means a stop was requested, so cancelling takes
        // effect during a pause as well.
        if (!Clock::system().sleepFor(pauseAfter(attempt, answer), stop)) throw BeamError::cancelled();
    }
}

// Gathers all pages before returning, so a failure on a later page yields an exception and not a
// partial list. With delimited set the store groups deeper keys by their next "/", which gives one
// directory level.
std::vector<BeamFileEntry> S3R2StorageProvider::listPages(const std::string& prefix, bool delimited,
                                                         std::stop_token stop) const {
    std::map<std::string, BeamFileEntry> byPath;
    std::set<std::string> seenTokens;
    std::optional<std::string> token;
    while (true) {
        QueryItems query{{"list-type", "2"}};
        if (delimited) query.emplace_back("delimiter", "/");
        query.emplace_back("max-keys", "1000");
        if (!prefix.empty()) query.emplace_back("prefix", prefix);
        if (token) query.emplace_back("continuation-token", *token);

        const HttpResponse response =
            send("GET", "", query, {}, AWSSigV4Signer::emptyPayloadSHA256, {}, {}, stop);
        validate(response);
        ListObjectsV2Page page = parseListObjectsV2PageXML(response.body, prefix);
        // Keyed by path, so an entry that turns up on two pages is listed once, with the later
        // page's data.
        for (auto& entry : page.entries) byPath.insert_or_assign(entry.path, std::move(entry));

        if (!page.isTruncated) break;
        // A listing ends only when the store says it is complete; a page that cannot lead to
        // the next one would otherwise cut the listing short without anyone noticing.
        if (!page.nextContinuationToken)
            throw BeamError::remoteCommandFailed("Incomplete listing without a continuation token.");
        // The set keeps every token followed so far, so a cycle across several pages is caught
        // too, not only a token repeated at once; either would loop for ever.
        if (!seenTokens.insert(*page.nextContinuationToken).second)
            throw BeamError::remoteCommandFailed("The store repeated a listing continuation token.");
        token = page.nextContinuationToken;
    }
    std::vector<BeamFileEntry> entries;
    entries.reserve(byPath.size());
    for (auto& [path, entry] : byPath) entries.push_back(std::move(entry));
    sortBeamEntries(entries);
    return entries;
}

std::vector<BeamFileEntry> S3R2StorageProvider::listDirectory(const std::string& path, std::stop_token stop) const {
    return listPages(normalizePrefix(path), true, stop);
}

// Lists the root to its last page and drops the entries. Success shows that the address, the
// signature and the right to list work; writing is not tried.
void S3R2StorageProvider::testConnection(std::stop_token stop) const { listPages("", true, stop); }

BeamDownloadResult S3R2StorageProvider::downloadFile(const std::string& remotePath,
                                                     const std::filesystem::path& localURL,
                                                     const BeamProgressCallback& onProgress,
                                                     std::stop_token stop) const {
    const std::string key = normalizeObjectKey(remotePath);
    requireKey(key);
    buildObjectURL(key);  // endpoint and bucket errors come before any local change

    // Declared outside the callback because its headers are still needed for the digest once the
    // transfer is done.
    HttpResponse response;
    const std::int64_t bytes = downloadThroughTemporaryFile(localURL, onProgress, [&](const auto& temporary) {
        HttpSendOptions options;
        options.responseFile = temporary;
        response = send("GET", key, {}, {}, AWSSigV4Signer::emptyPayloadSHA256, {}, options, stop);
        requireHttpAnswer(response);
        // Thrown inside the callback, so an error answer never counts as a finished transfer. The
        // body was directed to the temporary file, so the message comes from the status alone.
        if (!isHttpSuccess(response.status))
            throw BeamError::httpStatus(static_cast<int>(response.status), s3text::statusDescription(response.status));
    });
    return {bytes, remoteDigest(response)};
}

void S3R2StorageProvider::uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                                     const std::optional<std::string>& sha256Hex,
                                     const BeamProgressCallback& onProgress, std::stop_token stop) const {
    const std::string key = normalizeObjectKey(remotePath);
    requireKey(key);
    buildObjectURL(key);

    std::string digest;
    if (sha256Hex && !sha256Hex->empty()) {
        // The digest goes into two headers; anything but 64 hex digits is refused before it can
        // change what is sent.
        if (!isHexDigest(*sha256Hex)) throw BeamError::invalidProfile("Invalid SHA-256 digest: " + *sha256Hex);
        // Lower case is the form the signing scheme uses for hashes, and it makes the stored
        // metadata uniform whatever the caller passed.
        digest = text::asciiLowercased(*sha256Hex);
    } else {
        // Without a digest from the caller the file is read once here, before the request reads it
        // to send it.
        digest = VaelChecksum::sha256(localURL, 1048576);
    }
    // Length and digest are fixed from here on, so the file must not change until the last attempt
    // has ended. The digest serves as the signed payload hash and as the metadata that
    // remoteDigest reads back on download.
    const std::int64_t size = localFileSizeOrZero(localURL);
    const HttpResponse response = send("PUT", key, {},
                                       {{"Content-Type", "application/octet-stream"},
                                        {"Content-Length", fmt::format("{}", size)},
                                        {std::string(kMetaDigestHeader), digest}},
                                       digest, HttpBody::file(localURL), {}, stop);
    validate(response);
    // Progress is reported once, with the full size, after the store has accepted the object.
    if (onProgress) onProgress(size, size);
}

std::string S3R2StorageProvider::parentPath(const std::string& path) const {
    const std::string key = normalizeObjectKey(path);
    const auto slash = key.rfind('/');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

void S3R2StorageProvider::uploadBytes(ByteView data, const std::string& remotePath, std::stop_token stop) const {
    const std::string key = normalizeObjectKey(remotePath);
    requireKey(key);
    buildObjectURL(key);
    const std::string digest = AWSSigV4Signer::sha256Hex(data);
    validate(send("PUT", key, {},
                  {{"Content-Type", "application/octet-stream"},
                   {"Content-Length", fmt::format("{}", data.size())},
                   {std::string(kMetaDigestHeader), digest}},
                  digest, HttpBody::bytes(data), {}, stop));
}

// A nullopt means the object is larger than maxBytes, not that it is absent: a missing object
// throws with its 404 status. A negative limit counts as zero.
std::optional<Bytes> S3R2StorageProvider::downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                                        std::stop_token stop) const {
    const std::string key = normalizeObjectKey(remotePath);
    requireKey(key);
    HttpSendOptions options;
    options.maxResponseBytes = std::max<std::int64_t>(maxBytes, 0);
    HttpResponse response;
    try {
        response = send("GET", key, {}, {}, AWSSigV4Signer::emptyPayloadSHA256, {}, options, stop);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::responseTooLarge) return std::nullopt;
        throw;
    }
    requireHttpAnswer(response);
    if (!isHttpSuccess(response.status))
        throw BeamError::httpStatus(static_cast<int>(response.status), s3text::statusDescription(response.status));
    return std::move(response.body);
}

void S3R2StorageProvider::createDirectory(const std::string& path, std::stop_token stop) const {
    const std::string prefix = normalizePrefix(path);
    // The root exists with the bucket and needs no marker. For "a/b" an empty object named "a/b/"
    // is written.
    if (prefix.empty()) return;
    validate(send("PUT", prefix, {}, {}, AWSSigV4Signer::emptyPayloadSHA256, {}, {}, stop));
}

// Sends one DELETE for one key. For a directory that is the marker "a/b/"; objects below it have
// keys of their own and stay. The root becomes an empty key and is refused.
void S3R2StorageProvider::deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) const {
    const std::string key = isDirectory ? normalizePrefix(path) : normalizeObjectKey(path);
    requireKey(key);
    validate(send("DELETE", key, {}, {}, AWSSigV4Signer::emptyPayloadSHA256, {}, {}, stop));
}

// The store copies the bytes itself, so none pass through here. The source is a header value and
// has to be percent-encoded like a URL path. The COPY directive keeps the metadata, so the
// upload's digest moves along with the object.
void S3R2StorageProvider::copySingleObject(const std::string& fromKey, const std::string& toKey,
                                           std::stop_token stop) const {
    const std::string source = "/" + AWSSigV4Signer::awsPercentEncode(bucket()) + "/" + encodedKeyPath(fromKey);
    validateCopy(send("PUT", toKey, {}, {{"x-amz-copy-source", source}, {"x-amz-metadata-directive", "COPY"}},
                      AWSSigV4Signer::emptyPayloadSHA256, {}, {}, stop));
}

void S3R2StorageProvider::renameItem(const std::string& from, const std::string& to, bool isDirectory,
                                     std::stop_token stop) const {
    if (isDirectory) {
        renameDirectory(from, to, stop);
        return;
    }
    const std::string fromKey = normalizeObjectKey(from);
    const std::string toKey = normalizeObjectKey(to);
    // Equal keys must stop here: the delete that follows the copy would otherwise remove the only
    // object.
    if (fromKey.empty() || toKey.empty() || fromKey == toKey) return;
    // The copy has to succeed first, since it throws on failure and the delete is then not
    // reached. If the delete fails, both objects exist.
    copySingleObject(fromKey, toKey, stop);
    deleteItem("/" + fromKey, false, stop);
}

std::string S3R2StorageProvider::generatePresignedDownloadURL(const std::string& remotePath,
                                                              std::int64_t expiresInSeconds,
                                                              std::chrono::system_clock::time_point date) const {
    const std::string key = normalizeObjectKey(remotePath);
    if (key.empty()) throw BeamError::invalidProfile("Cannot generate a signed link for bucket root.");
    // Nothing is sent: the link is computed locally, so it can be made for a key that does not
    // exist. The date is passed in, which makes the result repeatable.
    return signer_.presignedURL(buildObjectURL(key), "GET", expiresInSeconds, date);
}

}  // namespace vael
