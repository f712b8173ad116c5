/*
 * Checks how a backup run's record becomes a webhook message and how that message is sent. The
 * first tests cover the address rules and the JSON payload without any network. The sending tests
 * start a small HTTP server on the loopback address, post a fixed record to it and compare what
 * arrived with what the sender reports. The server records a request before it answers, so
 * requests can be counted even when the answer is an error, a redirect or never comes.
 */
#include "VaelBackupCore/Operations/BackupWebhookNotifier.hpp"

#include "VaelKit/Core/Json.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vael {
namespace {

using namespace std::chrono_literals;
using BackupWebhookNotifier::WebhookPayload;

// A fixed run of 42 s, so tests can compare exact text and numbers; only the status varies.
BackupRunHistoryRecord record(BackupRunStatus status = BackupRunStatus::succeeded) {
    BackupRunHistoryRecord r;
    r.planName = "Documents";
    r.snapshotID = "20261214-090000-abcdef";
    r.startedAt = *IsoDate::parseSeconds("2026-12-14T09:00:00Z");
    r.finishedAt = r.startedAt + 42s;
    r.status = status;
    r.totalFiles = 12;
    // Too large for 32 bits, so a narrowed number on the way into the JSON would show.
    r.logicalBytes = 5'000'000'000;
    r.newlyStoredBytes = 1234;
    r.summaryMessage = "Stored 12 files";
    return r;
}

// Each row pairs an address with whether it must be accepted. The host has to match as a whole: a
// name that merely starts with a loopback name is refused, and so is a neighbouring loopback
// address. Scheme and host match in either case, and surrounding blanks are dropped.
TEST(WebhookURL, OnlyHttpsOrLoopbackHttpIsAccepted) {
    const std::pair<const char*, bool> cases[] = {
        {"https://hooks.example.com/T0K3N", true},
        {"  HTTPS://Hooks.Example.com/x?token=1 \n", true},
        {"http://localhost:8080/hook", true},
        {"http://127.0.0.1/hook", true},
        {"http://[::1]:9000/hook", true},
        {"HTTP://LOCALHOST/hook", true},
        {"http://example.com/hook", false},
        {"http://127.0.0.2/hook", false},
        {"http://localhost.example.com/hook", false},
        {"ftp://localhost/file", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"hooks.example.com/x", false},
        {"https://\xd8ooks.example.com/T0K3N", false},  // broken UTF-8
        {"   ", false},
        {"", false},
    };
    for (const auto& [text, accepted] : cases)
        EXPECT_EQ(BackupWebhookNotifier::validatedURL(text).has_value(), accepted) << text;
    // The address is the trimmed text as written, not lower-cased.
    EXPECT_EQ(BackupWebhookNotifier::validatedURL(" https://Hooks.Example.com/T0K3N\n"),
              "https://Hooks.Example.com/T0K3N");
}

TEST(WebhookPayload, FieldsAndSummaryLine) {
    auto payload = WebhookPayload::from(record());
    // The status appears here in capitals, while the JSON field further down keeps the lower-case
    // form.
    EXPECT_EQ(payload.content, "[VaelBackup] Documents \u00B7 SUCCEEDED \u00B7 Stored 12 files");
    EXPECT_EQ(payload.text, payload.content);
    EXPECT_DOUBLE_EQ(payload.durationSeconds, 42.0);

    const Json encoded = json::parse(payload.encode());
    EXPECT_EQ(payload.encode().find('\n'), std::string::npos);  // compact
    EXPECT_EQ(payload.encode().find("\": "), std::string::npos);
    EXPECT_EQ(encoded["app"], "VaelBackup");
    EXPECT_EQ(encoded["status"], "succeeded");
    EXPECT_EQ(encoded["logicalBytes"], 5'000'000'000);
    // Decoding what was encoded must give back an equal payload, so no field may be lost or
    // rounded on the way.
    EXPECT_EQ(WebhookPayload::decode(payload.encode()), payload);

    BackupRunHistoryRecord bare = record(BackupRunStatus::partialWarnings);
    // A run without a snapshot leaves the key out of the JSON altogether instead of writing null.
    bare.snapshotID.reset();
    // Equal start and finish would give a duration of 0; the payload reports 0.01 s instead.
    bare.finishedAt = bare.startedAt;
    payload = WebhookPayload::from(bare);
    EXPECT_FALSE(json::parse(payload.encode()).contains("snapshotID"));
    EXPECT_DOUBLE_EQ(payload.durationSeconds, 0.01);
    // The status name is put in capitals as one word, with no break between its two parts.
    EXPECT_EQ(payload.content, "[VaelBackup] Documents \u00B7 PARTIALWARNINGS \u00B7 Stored 12 files");
    EXPECT_EQ(WebhookPayload::decode(payload.encode()), payload);
    EXPECT_NE(WebhookPayload::from(record(BackupRunStatus::cancelled)).content.find("CANCELLED"), std::string::npos);
    // Receivers know four statuses: a run a guard held back reaches them as the failure it was
    // to them before.
    const WebhookPayload held = WebhookPayload::from(record(BackupRunStatus::held));
    EXPECT_EQ(json::parse(held.encode())["status"], "failed");
    EXPECT_EQ(held.content, "[VaelBackup] Documents \u00B7 FAILED \u00B7 Stored 12 files");

    // The payload at this point is the one without a snapshot ID, which decoded well above. A
    // missing message, by contrast, is an error.
    Json missing = json::parse(payload.encode());
    missing.erase("message");
    EXPECT_THROW(WebhookPayload::decode(missing.dump()), JsonDecodeError);
}

// A receiver on 127.0.0.1 that records what it was sent and answers as the test says.
class Receiver {
public:
    // Keeps copies of path, body and headers, since the library's request object does not outlive
    // the handler.
    struct Request {
        std::string path;
        std::string body;
        httplib::Headers headers;
    };

    // Records first and calls the answer after the lock is released, so a handler that stalls does
    // not block requests(). With no answer given, the library replies 200 with an empty body.
    explicit Receiver(std::function<void(const httplib::Request&, httplib::Response&)> answer = nullptr) {
        server_.Post(".*", [this, answer](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.path, req.body, req.headers});
            }
            if (answer) answer(req, res);
        });
        // Catches a client that follows a redirect with a GET; without this handler such a request
        // would go unrecorded.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.path, "", req.headers});
        });
        // Takes a free port, so tests running side by side do not collide. Binding before the
        // thread starts means url() has the port as soon as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Bound sockets already queue connections; the wait only keeps stop() from running first.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Receiver() {
        // The listening call returns only after the stop, so joining first would hang. A handler
        // that is still blocked also holds this up, which is why the stalling tests release theirs
        // before they end.
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards requests_, which the server's threads fill while the test reads.
    std::mutex mutex_;
    std::vector<Request> requests_;
};

TEST(WebhookSend, PostsTheJsonOnceWithItsHeaders) {
    Receiver receiver;
    // The token travels in the query, which the library splits off, so the recorded path below is
    // just "/hook".
    const auto delivery = BackupWebhookNotifier::send(receiver.url("/hook?token=T0K3N"), record());
    EXPECT_EQ(delivery, (BackupWebhookNotifier::WebhookDelivery{
                            BackupWebhookNotifier::WebhookDelivery::Outcome::answered, 200, ""}));
    const auto requests = receiver.requests();
    // An assert rather than an expect, because the lines after it index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/hook");
    EXPECT_EQ(WebhookPayload::decode(requests[0].body), WebhookPayload::from(record()));
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "VaelBackup/1.0");
}

TEST(WebhookSend, ErrorAnswersAndRedirectsChangeNothingAndAreNotFollowed) {
    Receiver failing([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // The receiver's 500 is handed back as a status and not thrown, and the count of one shows
    // that the post was not repeated.
    EXPECT_EQ(BackupWebhookNotifier::send(failing.url("/hook"), record()).httpStatus, 500);
    EXPECT_EQ(failing.requests().size(), 1u);

    // Status 307 asks for the same POST at another path. Only "/hook" redirects, so a client that
    // followed would leave a second request at "/elsewhere" rather than loop.
    Receiver redirecting([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/hook") res.set_redirect("/elsewhere", 307);
    });
    BackupWebhookNotifier::send(redirecting.url("/hook"), record());
    const auto requests = redirecting.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/hook");
}

TEST(WebhookSend, ARefusedAddressSendsNothing) {
    Receiver receiver;
    // Cutting 16 characters below drops the scheme (7) and the loopback address (9) and leaves the
    // port and path, to be put behind another host name.
    const std::string plainRemote = receiver.url("/hook");
    // The same receiver under a name that is not a loopback host name is refused before sending.
    for (const std::string& refused : {"http://127.0.0.1.nip.io" + plainRemote.substr(16), std::string("   ")})
        EXPECT_EQ(BackupWebhookNotifier::send(refused, record()).outcome,
                  BackupWebhookNotifier::WebhookDelivery::Outcome::refused);
    EXPECT_TRUE(receiver.requests().empty());
}

TEST(WebhookSend, AStalledReceiverIsLeftAfterTheTimeLimit) {
    // These three are declared before the receiver and so outlive it: its destructor waits for the
    // handler that uses them.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    Receiver stalled([&](const httplib::Request&, httplib::Response&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    // Returning at all is the point: without the limit this would wait for the receiver forever.
    const auto delivery = BackupWebhookNotifier::send(stalled.url("/hook"), record(), 200ms);
    // Running into the limit is reported as an outcome of its own and not as an exception.
    EXPECT_EQ(delivery.outcome, BackupWebhookNotifier::WebhookDelivery::Outcome::failed);
    // The transport's words, never the address.
    EXPECT_FALSE(delivery.error.empty());
    EXPECT_EQ(delivery.error.find("127.0.0.1"), std::string::npos);
    {
        // The flag is set under the lock, so the handler cannot check it and fall asleep between
        // the change and the notify. Without the release, the receiver's destructor would wait for
        // the handler forever.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
}

// The real limit: a receiver that never answers holds the run for the default 10 s, and no longer.
TEST(WebhookSend, TheDefaultLimitIsTenSeconds) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    Receiver stalled([&](const httplib::Request&, httplib::Response&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    // The steady clock is not moved by changes to the system time, which would spoil the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    BackupWebhookNotifier::send(stalled.url("/hook"), record());
    const auto waited = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // Half a second below the limit, as room for small differences in how the timeout is measured.
    EXPECT_GE(waited, 9500ms);
    // Generous: a loaded machine may be slow to wake the sender, never to end it early.
    EXPECT_LT(waited, 60s);
    // A timed-out post is not tried again, though the receiver did get it.
    EXPECT_EQ(stalled.requests().size(), 1u);
}

}  // namespace
}  // namespace vael
