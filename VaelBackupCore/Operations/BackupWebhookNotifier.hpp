#pragma once
// Tells another service about a finished run: one small JSON POST to the plan's webhook address,
// sent once and never retried. A failing receiver must never touch the run's outcome: what came of
// the send is handed back for a log line only, and never holds the address, which often carries a
// token.

#include "VaelBackupCore/Plans/BackupRunStatus.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael::BackupWebhookNotifier {

struct WebhookPayload {
    std::string app = "VaelBackup";
    std::string planName;
    BackupRunStatus status = BackupRunStatus::succeeded;
    std::optional<std::string> snapshotID;
    std::int64_t totalFiles = 0;
    std::int64_t logicalBytes = 0;
    std::int64_t newlyStoredBytes = 0;
    double durationSeconds = 0.01;
    std::string message;
    // The summary line, twice, for receivers that read one key or the other.
    std::string content;
    std::string text;

    static WebhookPayload from(const BackupRunHistoryRecord& record);
    // "[VaelBackup] <plan> · <STATUS> · <message>".
    static std::string summaryLine(std::string_view planName, BackupRunStatus status, std::string_view message);

    // Compact JSON, keys in field order, "snapshotID" left out when absent.
    std::string encode() const;
    // Every key but "snapshotID" required; throws JsonDecodeError.
    static WebhookPayload decode(std::string_view json);

    bool operator==(const WebhookPayload&) const = default;
};

inline constexpr std::chrono::milliseconds defaultTimeout{10'000};

// The trimmed text when it is an https address, or an http address of a loopback host
// ("127.0.0.1", "localhost", "::1"); nullopt otherwise.
std::optional<std::string> validatedURL(std::string_view text);

// What became of one send.
struct WebhookDelivery {
    enum class Outcome { refused, answered, failed };
    // refused: the address is not one validatedURL() accepts, and nothing was sent.
    Outcome outcome = Outcome::refused;
    // The receiver's status code when it answered.
    long httpStatus = 0;
    // The transport's own words when no answer came (never the address).
    std::string error;

    bool operator==(const WebhookDelivery&) const = default;
};

// One POST with "Content-Type: application/json" and "User-Agent: VaelBackup/1.0", no
// redirects followed, TLS peers and host names verified, ended after `timeout`. Blocks until the
// answer or the time-out; never throws, and the answer changes nothing but what it returns.
WebhookDelivery send(std::string_view urlString, const BackupRunHistoryRecord& record,
                     std::chrono::milliseconds timeout = defaultTimeout) noexcept;

}  // namespace vael::BackupWebhookNotifier
