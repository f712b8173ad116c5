/*
 * Turns a finished run's record into a small JSON message and posts it to a webhook address with
 * libcurl. Sending first validates the address, then builds and encodes the payload, then performs
 * one blocking request whose outcome moves from refused to failed to answered as the stages are
 * passed. Exceptions are swallowed, so the caller learns of trouble through the returned value
 * alone. Decoding is the reverse of encoding and is stricter about missing keys. The curl handles
 * belong to smart pointers, so early returns release them.
 */
#include "VaelBackupCore/Operations/BackupWebhookNotifier.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Net/CurlLibrary.hpp"

#include <memory>

namespace vael::BackupWebhookNotifier {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { libcurl::url_cleanup(url); }
};
struct EasyDeleter {
    void operator()(CURL* curl) const { libcurl::easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { libcurl::slist_free_all(list); }
};

// curl allocates the returned text, so it is copied and then released with curl's own free. A part
// the address doesn't have gives nullopt.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (libcurl::url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    libcurl::free(value);
    return text;
}

// curl takes any return value other than the full byte count as a write error and aborts the
// transfer. Without a callback it would print the receiver's answer to standard output.
std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

WebhookPayload WebhookPayload::from(const BackupRunHistoryRecord& record) {
    WebhookPayload payload;
    payload.planName = record.planName;
    payload.status = record.status;
    payload.snapshotID = record.snapshotID;
    payload.totalFiles = record.totalFiles;
    payload.logicalBytes = record.logicalBytes;
    payload.newlyStoredBytes = record.newlyStoredBytes;
    payload.durationSeconds = record.durationSeconds();
    payload.message = record.summaryMessage;
    // The record's full status is kept in the payload; summaryLine() and encode() each map it with
    // legacyStatus() when they write it out.
    payload.content = summaryLine(record.planName, record.status, record.summaryMessage);
    payload.text = payload.content;
    return payload;
}

std::string WebhookPayload::summaryLine(std::string_view planName, BackupRunStatus status, std::string_view message) {
    // Receivers know the first four statuses only.
    std::string upper(rawValue(legacyStatus(status)));
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return "[VaelBackup] " + std::string(planName) + " \u00B7 " + upper + " \u00B7 " + std::string(message);
}

std::string WebhookPayload::encode() const {
    // The ordered variant keeps keys in the order they are assigned; the plain nlohmann type would
    // sort them.
    nlohmann::ordered_json object;
    object["app"] = app;
    object["planName"] = planName;
    object["status"] = std::string(rawValue(legacyStatus(status)));
    if (snapshotID) object["snapshotID"] = *snapshotID;
    object["totalFiles"] = totalFiles;
    object["logicalBytes"] = logicalBytes;
    object["newlyStoredBytes"] = newlyStoredBytes;
    object["durationSeconds"] = durationSeconds;
    object["message"] = message;
    object["content"] = content;
    object["text"] = text;
    // An indent of -1 gives a single line. Invalid UTF-8, for instance in a plan name or message,
    // is replaced by U+FFFD; the default handler would throw and the message would not be sent.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

WebhookPayload WebhookPayload::decode(std::string_view text) {
    const Json object = json::object(json::parse(text), "webhook payload");
    WebhookPayload payload;
    payload.app = json::required<std::string>(object, "app");
    payload.planName = json::required<std::string>(object, "planName");
    const auto status = backupRunStatusFromRawValue(json::required<std::string>(object, "status"));
    // An unknown status is an error and isn't replaced by a default. Since encode() writes the
    // mapped status, a decoded payload can differ there from the one encoded.
    if (!status) json::fail("status", "unknown case");
    payload.status = *status;
    payload.snapshotID = json::optional<std::string>(object, "snapshotID");
    payload.totalFiles = json::required<std::int64_t>(object, "totalFiles");
    payload.logicalBytes = json::required<std::int64_t>(object, "logicalBytes");
    payload.newlyStoredBytes = json::required<std::int64_t>(object, "newlyStoredBytes");
    payload.durationSeconds = json::required<double>(object, "durationSeconds");
    payload.message = json::required<std::string>(object, "message");
    payload.content = json::required<std::string>(object, "content");
    payload.text = json::required<std::string>(object, "text");
    return payload;
}

std::optional<std::string> validatedURL(std::string_view text) {
    // Trimming would repair broken UTF-8 and so send to an address nobody wrote.
    if (!text::isValidUtf8(text)) return std::nullopt;
    const std::string trimmed = text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> url(libcurl::url());
    // The flag lets curl parse schemes it can't transfer, which leaves the choice of scheme to the
    // checks below. Text without a scheme is rejected here, as curl isn't asked to guess one.
    if (!url || libcurl::url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    auto host = urlPart(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    const std::string lowerScheme = text::asciiLowercased(*scheme);
    std::string lowerHost = text::asciiLowercased(*host);
    // curl returns an IPv6 host in brackets. "[::1]" has 5 characters, so the 3 after the first
    // are kept and "::1" can match the loopback list.
    if (lowerHost.size() > 2 && lowerHost.front() == '[' && lowerHost.back() == ']')
        lowerHost = lowerHost.substr(1, lowerHost.size() - 2);
    if (lowerScheme == "https") return trimmed;
    // Plain http is accepted for these exact loopback names only, so elsewhere the payload needs
    // TLS. The comparison uses the lowercased host, but the caller gets its own trimmed text back.
    if (lowerScheme == "http" && (lowerHost == "127.0.0.1" || lowerHost == "localhost" || lowerHost == "::1"))
        return trimmed;
    return std::nullopt;
}

WebhookDelivery send(std::string_view urlString, const BackupRunHistoryRecord& record,
                     std::chrono::milliseconds timeout) noexcept {
    WebhookDelivery delivery;
    try {
        const auto url = validatedURL(urlString);
        if (!url) return delivery;
        // Set before anything else can go wrong, so each later early return or exception reports
        // failed, while a rejected address stays refused.
        delivery.outcome = WebhookDelivery::Outcome::failed;
        const std::string body = WebhookPayload::from(record).encode();

        std::unique_ptr<CURL, EasyDeleter> curl(libcurl::easy_init());
        if (!curl) return delivery;
        curl_slist* rawHeaders = libcurl::slist_append(nullptr, "Content-Type: application/json");
        rawHeaders = libcurl::slist_append(rawHeaders, "User-Agent: VaelBackup/1.0");
        std::unique_ptr<curl_slist, ListDeleter> headers(rawHeaders);

        CURL* c = curl.get();
        libcurl::easy_setopt(c, CURLOPT_URL, url->c_str());
        libcurl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect isn't followed; its 3xx code comes back as the answer, and the payload goes
        // to no other address.
        libcurl::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps curl from using signals for its time-outs, which would disturb a program with
        // several threads.
        libcurl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Covers the whole transfer, connecting included. curl reads 0 as no limit.
        libcurl::easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        libcurl::easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        libcurl::easy_setopt(c, CURLOPT_POST, 1L);
        // curl keeps the pointer and doesn't copy the text, so `body` has to live until the
        // transfer ends. The same holds for the header list.
        libcurl::easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        libcurl::easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, discardBody);
        // curl_easy_strerror names the failure only, never the address.
        if (const CURLcode code = libcurl::easy_perform(c); code != CURLE_OK) {
            delivery.error = libcurl::easy_strerror(code);
            return delivery;
        }
        // Any HTTP response counts as answered, a 404 or 500 too; callers judge success from
        // `httpStatus`.
        delivery.outcome = WebhookDelivery::Outcome::answered;
        libcurl::easy_getinfo(c, CURLINFO_RESPONSE_CODE, &delivery.httpStatus);
    } catch (...) {
    }
    return delivery;
}

}  // namespace vael::BackupWebhookNotifier
