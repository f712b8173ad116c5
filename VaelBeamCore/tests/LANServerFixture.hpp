/*
 * The fixture runs a real server inside the test process and lets a test look at it from every
 * side. A test adjusts options() if it needs to, calls startServer, then builds request text and
 * sends it to port_ with the raw peer. What the server did is then read from the recorded
 * callbacks, the download folder and the log. The callback records are shared with the server and
 * sit behind one mutex, so tests read them through functions that return copies.
 */
#pragma once
// A LAN server on 127.0.0.1 with its download folder in a temporary folder, recording what its
// callbacks receive, and request builders for the raw peer.

#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/tests/LANRawClient.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vael::test {

class LANServerFixture : public ::testing::Test {
protected:
    LANBeamServerOptions options() {
        LANBeamServerOptions o;
        o.listenAddress = "127.0.0.1";
        o.logger = logger_;
        return o;
    }

    void startServer(bool requirePIN = false, std::string pin = "") { startServer(requirePIN, std::move(pin), options()); }
    void startServer(bool requirePIN, std::string pin, LANBeamServerOptions o) {
        // Calling this again in one test replaces the server, while the folder, the log and the
        // recorded items carry over.
        server_ = std::make_unique<LANBeamServer>(deviceName_, downloads_, requirePIN, std::move(pin), std::move(o));
        // Port 0 lets the system pick a free port, so tests can run side by side. Requests that
        // name the port must be built after this line.
        port_ = server_->start(0, false, callbacks());
    }

    LANServerCallbacks callbacks() {
        // The callbacks take the lock because they may run on a server thread while the test reads
        // the same lists.
        return {[this](const LANReceivedFileItem& item) {
                    std::lock_guard guard(lock_);
                    files_.push_back(item);
                },
                [this](const LANClipboardMessage& message) {
                    std::lock_guard guard(lock_);
                    clips_.push_back(message);
                },
                [this](const LANPinGuessing& guessing) {
                    std::lock_guard guard(lock_);
                    guessings_.push_back(guessing);
                }};
    }
    std::vector<LANReceivedFileItem> receivedFiles() {
        std::lock_guard guard(lock_);
        return files_;
    }
    std::vector<LANClipboardMessage> receivedClips() {
        std::lock_guard guard(lock_);
        return clips_;
    }
    std::vector<LANPinGuessing> pinGuessings() {
        std::lock_guard guard(lock_);
        return guessings_;
    }

    // Names in the download folder, sorted; hidden temporary files included.
    std::vector<std::string> downloadedNames() const {
        std::vector<std::string> names;
        // A folder that does not exist yet counts as empty, so a test can check that nothing was
        // stored without creating it first.
        if (!std::filesystem::exists(downloads_)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(downloads_)) names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting lets tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Waits until `count` uploads are being written (their hidden files exist), at most 30 s.
    bool uploadsUnderWay(std::size_t count) const {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            const auto names = downloadedNames();
            // Finished uploads do not count, as they no longer bear the temporary suffix. A
            // leftover file with that suffix would count, so the folder should hold none
            // beforehand.
            if (static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const std::string& name) {
                    return name.ends_with(".vaelbeam.tmp");
                })) >= count)
                return true;
        }
        return false;
    }

    std::vector<std::string> loggedMessages() const {
        std::vector<std::string> messages;
        for (const auto& entry : logger_->recentEntries(1000, VaelLogLevel::debug)) messages.push_back(entry.message);
        return messages;
    }
    // Matches any part of a message, so a test can leave out the parts that vary. Messages from an
    // earlier server in the same test are found too.
    bool logged(const std::string& part) const {
        const auto messages = loggedMessages();
        return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.find(part) != std::string::npos; });
    }

    // A file to send, in a folder of its own.
    std::filesystem::path file(const std::string& name, const std::string& content) {
        const auto path = dir_ / "outbox" / name;
        writeTextFile(path, content);
        return path;
    }

    // Adds no header of its own, not even Host or Content-Length, so a test can leave out, repeat
    // or falsify any of them. With no headers, "GET / HTTP/1.1" is followed by just two line ends.
    static std::string request(const std::string& line, const std::vector<std::string>& headers = {},
                               const std::string& body = "") {
        std::string out = line + "\r\n";
        for (const auto& header : headers) out += header + "\r\n";
        return out + "\r\n" + body;
    }
    static std::string upload(const std::string& body, std::vector<std::string> headers = {}) {
        // The length is that of the body given, so "abc" announces 3. Passing a Content-Length in
        // the headers as well sends two.
        headers.push_back("Content-Length: " + std::to_string(body.size()));
        return request("POST /api/v1/upload HTTP/1.1", headers, body);
    }

    // Must stay the first member: the download path and the logger below are initialised from it,
    // and it is destroyed after them.
    TempDir dir_;
    std::string deviceName_ = "Desk";
    std::filesystem::path downloads_ = dir_ / "Downloads/VaelBeam";
    std::shared_ptr<VaelAppLogger> logger_ =
        std::make_shared<VaelAppLogger>("VaelBeamTests", dir_ / "logs", 1 << 20, 1, nullptr);
    // Null until startServer is called; a changed deviceName_ or downloads_ reaches the server
    // only if set before that.
    std::unique_ptr<LANBeamServer> server_;
    std::uint16_t port_ = 0;

private:
    // Guards the three lists below.
    std::mutex lock_;
    std::vector<LANReceivedFileItem> files_;
    std::vector<LANClipboardMessage> clips_;
    std::vector<LANPinGuessing> guessings_;
};

}  // namespace vael::test
