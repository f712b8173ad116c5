/*
 * Runs the LAN client over real loopback sockets against three kinds of peer. A LANBeamServer
 * shows that both ends agree, from the probe through the PIN to the stored file. ScriptedPeer
 * records the raw request and returns whatever text a test gives it, which shows the exact
 * headers, the handling of odd replies and the number of parallel sends. An HTTP server that
 * answers at excessive length checks the bound on replies. Tests usually obtain a LANPeerInfo
 * first, by probing or by hand, and pass it to the send calls.
 */
#include "VaelBeamCore/LAN/LANBeamClient.hpp"
#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Net/HttpSession.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "testsupport/LoopbackHttpServer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <thread>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// A peer that answers every request with a reply the test scripts, recording what it was sent
// and how many requests it held at once. Replies can be held until a number of requests are in
// flight together, so a limit on concurrency shows without timing.
class ScriptedPeer {
public:
    // The head is kept without the blank line that ends it, so its last header has no line break
    // after it.
    struct Request {
        std::string head;
        std::string body;
        // Finds a header whatever its case, and only at the start of a line. Lower-casing keeps
        // the length, so an offset found in the copy fits the original. In "POST /
        // HTTP/1.1\r\nHost: a" the match is at 15; adding 3 for CR, LF and the colon and 4 for the
        // name gives 22, and skipping the space gives 23. For the last header the line break is
        // not found, and the huge count that results makes substr run to the end.
        std::string header(const std::string& name) const {
            const auto lowerHead = lower(head);
            const auto at = lowerHead.find("\r\n" + lower(name) + ":");
            if (at == std::string::npos) return "";
            const auto start = head.find_first_not_of(' ', at + 3 + name.size());
            return head.substr(start, head.find("\r\n", start) - start);
        }
        // Tells a header that was sent empty from one that was not sent; header() gives an empty
        // string for both.
        bool hasHeader(const std::string& name) const { return lower(head).find("\r\n" + lower(name) + ":") != std::string::npos; }
    };
    using Script = std::function<std::string(const Request&)>;

    // With the default of 0 the first request already meets the count, so nothing is held.
    explicit ScriptedPeer(Script script, int holdUntilInFlight = 0)
        : script_(std::move(script)), holdUntil_(holdUntilInFlight), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port was left at 0, so the system picks a free one and getsockname reads it back.
        // Tests running side by side therefore do not collide.
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 64) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("scripted peer cannot listen");
        port_ = ntohs(address.sin_port);
        // Started last, when the port is known and the members declared after the thread, such as
        // the lock, have been constructed.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // Shutting the listener down makes the blocked accept return. The acceptor is joined first
    // because it adds to connections_; only then is that list complete and can be walked.
    ~ScriptedPeer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
    }

    std::uint16_t port() const { return port_; }
    LANPeerInfo peer() const { return {"scripted", "Scripted", "Linux", "127.0.0.1", port_, "", false, true}; }
    // Returns a copy made under the lock, since connection threads may still be adding requests.
    std::vector<Request> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    int mostInFlight() {
        std::lock_guard guard(lock_);
        return mostInFlight_;
    }

    // Each connection serves one request, so the reply says it will close and the client opens a
    // new connection for the next.
    static std::string reply(const std::string& status, const std::string& body) {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    static std::string lower(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // connections_ needs no lock: only this thread adds to it, and the destructor reads it
            // after joining this thread.
            connections_.emplace_back([this, fd] { serve(platform::UniqueFd(fd)); });
        }
    }

    // Reads one whole request, records it, waits for the hold to be lifted, and answers.
    void serve(platform::UniqueFd fd) {
        std::string data;
        char buffer[65536];
        auto headEnd = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                // A request without a body yet, made only to reuse header(). No Content-Length
                // means a body of 0 bytes.
                Request probe{data.substr(0, headEnd), ""};
                const auto value = probe.header("Content-Length");
                length = value.empty() ? 0 : std::stoul(value);
            }
            // The 4 is the blank line's CR LF CR LF. A head of 100 bytes with a length of 4 is
            // complete at 108 bytes.
            if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) break;
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
            // A client that hangs up before its request is complete leaves no record, so
            // requests() holds whole requests only.
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        const Request request{data.substr(0, headEnd), data.substr(headEnd + 4, length)};
        {
            std::unique_lock guard(lock_);
            requests_.push_back(request);
            mostInFlight_ = std::max(mostInFlight_, ++inFlight_);
            // Stays set once reached. With a count of 8 and ten files, the first eight wait for
            // one another and the last two pass straight through.
            if (inFlight_ >= holdUntil_) released_ = true;
            changed_.notify_all();
            // If the count is never reached, the request goes on after 30 seconds, so the test
            // fails on a low peak instead of hanging.
            changed_.wait_for(guard, std::chrono::seconds(30), [&] { return released_; });
        }
        // Runs outside the lock, so a script may be called from several connection threads at once
        // and must allow for that.
        const auto answer = script_(request);
        {
            // Out of flight before the client can see the answer and start its next file.
            std::lock_guard guard(lock_);
            --inFlight_;
        }
        ::send(fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(fd.get(), SHUT_WR);
        // Reads until the client closes. Closing a socket with unread input can send a reset,
        // which may cost the client the end of the answer.
        while (::recv(fd.get(), buffer, sizeof buffer, 0) > 0) {
        }
    }

    Script script_;
    const int holdUntil_;
    platform::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    // Guards requests_, inFlight_, mostInFlight_ and released_.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    int inFlight_ = 0;
    int mostInFlight_ = 0;
    bool released_ = false;
};

class LANClientTest : public test::LANServerFixture {
protected:
    // Made by hand to save the probe. The id is invented, since the client finds the server by
    // host and port, and a PIN given to a send call travels although both flags here are false.
    LANPeerInfo serverPeer() const { return {"x", "Desk", "Linux", "127.0.0.1", port_, "", false, false}; }

    // Returns the BeamError the call throws. Another type of exception passes through and fails
    // the test; no exception at all is recorded as a failure, and the cancelled error lets the
    // caller's comparisons go on.
    template <typename F>
    static BeamError beamError(F&& call) {
        try {
            call();
        } catch (const BeamError& e) {
            return e;
        }
        ADD_FAILURE() << "no BeamError";
        return BeamError::cancelled();
    }

    LANBeamClient client_{std::make_shared<HttpSession>()};
};

}  // namespace

TEST_F(LANClientTest, ProbesAndSendsToTheServer) {
    startServer();
    const auto peer = client_.probePeer("127.0.0.1", port_);
    EXPECT_EQ(peer, (LANPeerInfo{server_->deviceID(), "Desk", "Linux", "127.0.0.1", port_, "", false, true}));

    const std::string content(3 << 20, 'z');
    // The name has a space, a two-byte letter, a plus and a percent sign. Each would come back
    // changed if client and server disagreed on the header's encoding, for instance by reading the
    // plus as a space.
    const auto local = file("My File ü+%.txt", content);
    const auto sent = client_.sendFile(local, peer, "Ana's Laptop / 2", std::nullopt);
    const auto digest = VaelChecksum::sha256Hex(content);
    EXPECT_EQ(sent, (LANBeamUploadResponse{"My File ü+%.txt", 3 << 20, digest, true}));
    EXPECT_EQ(test::readTextFile(downloads_ / "My File ü+%.txt"), content);
    const auto received = receivedFiles();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].senderName, "Ana's Laptop / 2");
    EXPECT_TRUE(received[0].verifiedMatch);

    // The name is already taken in the download folder, so the server numbers the new file before
    // its extension and the client reports that name, not its own.
    EXPECT_EQ(client_.sendFile(local, peer, "Ana", std::nullopt).fileName, "My File ü+% (1).txt");
    EXPECT_EQ(client_.sendFile(file("empty", ""), peer, "Ana", "").bytes, 0);

    EXPECT_EQ(client_.sendClipboard("héllo ✓", peer, "Ana", std::nullopt), VaelChecksum::sha256Hex("héllo ✓"));
    // The digest of zero bytes. An empty clipboard is still sent, and it counts as the second of
    // the two clips below.
    EXPECT_EQ(client_.sendClipboard("", peer, "Ana", std::nullopt),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto clips = receivedClips();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].text, "héllo ✓");
    EXPECT_EQ(clips[0].senderName, "Ana");
}

TEST_F(LANClientTest, ThePINTravelsOnlyWhenGiven) {
    startServer(true, "2468");
    const auto peer = client_.probePeer("127.0.0.1", port_);
    EXPECT_TRUE(peer.requiresPIN);
    const auto local = file("a.txt", "a");
    // Five failures in all: one more would lock this address out for a while.
    for (const std::optional<std::string>& pin : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("1111")})
        EXPECT_EQ(beamError([&] { client_.sendFile(local, peer, "Ana", pin); }).kind(), BeamError::Kind::invalidPIN);
    // Three uploads and these two clipboard sends make the five failures: a missing PIN and an
    // empty one count like a wrong one.
    for (const std::optional<std::string>& pin : {std::optional<std::string>(), std::optional<std::string>("")})
        EXPECT_EQ(beamError([&] { client_.sendClipboard("t", peer, "Ana", pin); }).kind(), BeamError::Kind::invalidPIN);
    EXPECT_EQ(client_.sendFile(local, peer, "Ana", "2468").fileName, "a.txt");
    EXPECT_EQ(client_.sendClipboard("t", peer, "Ana", "2468"), VaelChecksum::sha256Hex("t"));
}

TEST_F(LANClientTest, AClientLockedOutAfterWrongPINsIsToldForHowLong) {
    test::TestHome home;
    ManualClock clock;
    auto o = options();
    // The server takes its time from this clock, so the seconds left can be compared exactly.
    o.clock = &clock;
    startServer(true, "2468", o);
    const auto peer = serverPeer();
    const auto local = file("a.txt", "a");
    // The sixth failure starts the lockout but is itself still answered as a wrong PIN.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(beamError([&] { client_.sendFile(local, peer, "Ana", "1111"); }).kind(), BeamError::Kind::invalidPIN);
    clock.advance(std::chrono::seconds(5));

    // Even the right PIN waits out the lockout; the error says how long, in the user's language.
    for (const auto& send :
         std::vector<std::function<void()>>{[&] { client_.sendFile(local, peer, "Ana", "2468"); },
                                            [&] { client_.sendClipboard("t", peer, "Ana", "2468"); }}) {
        const auto error = beamError(send);
        EXPECT_EQ(error.kind(), BeamError::Kind::pinLockedOut);
        // The lockout lasts 30 seconds and 5 have passed. Asking during it does not extend it:
        // both sends are told 25, and advancing 25 more ends it.
        EXPECT_EQ(error.retryAfterSeconds(), 25);
        // The text is built when asked for, so an error caught earlier still follows the language
        // set now. The language is global and is set back for the code that follows.
        setCurrentLanguage(VaelLanguage::tr);
        EXPECT_EQ(error.errorDescription(),
                  "Çok fazla yanlış yerel ağ eşleştirme PIN kodu: eş cihaz 25 sn boyunca hiçbirini kabul etmiyor. "
                  "Sonra yeniden deneyin.");
        setCurrentLanguage(VaelLanguage::en);
    }
    clock.advance(std::chrono::seconds(25));
    EXPECT_EQ(client_.sendFile(local, peer, "Ana", "2468").fileName, "a.txt");
    // The refused uploads left no file behind.
    EXPECT_EQ(receivedFiles().size(), 1u);
}

TEST_F(LANClientTest, ParallelSendsKeepToTheirLimitAndReportEachFile) {
    // Returns the digest the client announced, because the client compares the two and would
    // otherwise report a mismatch.
    const auto ok = [](const ScriptedPeer::Request& request) {
        return ScriptedPeer::reply("200 OK", Json{{"sha256", request.header("X-VaelBeam-SHA256")}}.dump());
    };
    std::vector<fs::path> files;
    for (int i = 0; i < 10; ++i) files.push_back(file("f" + std::to_string(i), std::to_string(i)));

    // Zero and negative limits count as one; they neither stop the batch nor lift the limit.
    for (const int limit : {0, 1, -3}) {
        ScriptedPeer one(ok);
        const auto outcomes = client_.sendFilesInParallel({files[0], files[1], files[2]}, one.peer(), "Ana", std::nullopt, limit);
        EXPECT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(one.mostInFlight(), 1) << limit;
        // One at a time, so they end in the order they started.
        EXPECT_EQ(outcomes[2].localURL, files[2]);
    }

    // Answers are held until eight requests are in flight together. A client that ran fewer would
    // end with a lower peak, and the ten files leave room for one that ran more.
    ScriptedPeer eight(ok, 8);
    const auto outcomes = client_.sendFilesInParallel(files, eight.peer(), "Ana", std::nullopt, 100);
    EXPECT_EQ(eight.mostInFlight(), 8);
    ASSERT_EQ(outcomes.size(), files.size());
    for (const auto& outcome : outcomes) EXPECT_TRUE(std::holds_alternative<LANBeamUploadResponse>(outcome.outcome));

    EXPECT_TRUE(client_.sendFilesInParallel({}, eight.peer(), "Ana", std::nullopt, 4).empty());
}

TEST_F(LANClientTest, OneFailedFileLeavesTheOthers) {
    startServer();
    const std::vector<fs::path> files = {file("one.txt", "1"), dir_ / "missing.txt", file("three.txt", "3")};
    const auto outcomes = client_.sendFilesInParallel(files, serverPeer(), "Ana", std::nullopt, 2);
    ASSERT_EQ(outcomes.size(), 3u);
    // Two files run at a time, so the order of the outcomes is not fixed and each is recognised by
    // its path.
    for (const auto& outcome : outcomes) {
        if (outcome.localURL == files[1]) {
            ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(outcome.outcome));
            // The failure is kept as the original exception, so its type survives the trip from
            // the sending thread to the caller.
            EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(outcome.outcome)), std::system_error);
        } else {
            EXPECT_TRUE(std::holds_alternative<LANBeamUploadResponse>(outcome.outcome)) << outcome.localURL;
        }
    }
    EXPECT_EQ(receivedFiles().size(), 2u);
}

TEST_F(LANClientTest, WhatTheClientSendsOnTheWire) {
    ScriptedPeer peer([](const ScriptedPeer::Request&) { return ScriptedPeer::reply("200 OK", "{}"); });
    const auto local = file("Photo ü 1+1.jpg", "jpeg");
    // An empty PIN is treated as none: the checks below expect no PIN header, not an empty one.
    client_.sendFile(local, peer.peer(), "Büro & Co?", "");
    client_.sendClipboard("line\n\"two\"", peer.peer(), "Ana", "1234");
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);

    const auto& upload = requests[0];
    EXPECT_TRUE(upload.head.starts_with("POST /api/v1/upload HTTP/1.1\r\n"));
    EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(upload.header("Content-Length"), "4");
    // The space becomes %20 and the ü its two UTF-8 bytes, while the plus stays as it is. The
    // receiver must therefore not turn a plus into a space. In the sender's name below, & and ?
    // stay too.
    EXPECT_EQ(upload.header("X-VaelBeam-Filename"), "Photo%20%C3%BC%201+1.jpg");
    EXPECT_EQ(upload.header("X-VaelBeam-Sender"), "B%C3%BCro%20&%20Co?");
    EXPECT_EQ(upload.header("X-VaelBeam-SHA256"), VaelChecksum::sha256Hex("jpeg"));
    EXPECT_FALSE(upload.hasHeader("X-VaelBeam-PIN"));
    // A peer that never sends "100 Continue", as this one does not, would leave a client that
    // asked for it waiting before the body.
    EXPECT_FALSE(upload.hasHeader("Expect"));
    EXPECT_EQ(upload.body, "jpeg");

    const auto& clipboard = requests[1];
    EXPECT_TRUE(clipboard.head.starts_with("POST /api/v1/clipboard HTTP/1.1\r\n"));
    EXPECT_EQ(clipboard.header("Content-Type"), "application/json");
    EXPECT_EQ(clipboard.header("X-VaelBeam-PIN"), "1234");
    // Compared as parsed values, so key order and the style of escaping do not matter, only that
    // the line break and quotes survive.
    EXPECT_EQ(Json::parse(clipboard.body), (Json{{"sender", "Ana"}, {"text", "line\n\"two\""}}));
}

TEST_F(LANClientTest, RepliesOfAScriptedPeer) {
    const auto local = file("r.bin", "reply test");
    const auto digest = VaelChecksum::sha256Hex("reply test");
    std::string upperDigest = digest;
    for (auto& c : upperDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string longBody(1000, 'e');

    // A case sets either the response or the error; the loop reads the error whenever there is no
    // response.
    struct Case {
        std::string reply;
        std::optional<LANBeamUploadResponse> response;
        std::optional<BeamError::Kind> error;
        std::string message;  // the error's payload
    };
    // What the reply lacks or gives in the wrong type is filled from the client's side: its file
    // name, the 10 bytes of "reply test", its digest, and not verified. So "many" as a size
    // becomes 10, while a real 7 is taken as told. An upper-case digest matches and is returned in
    // lower case, and an empty one counts as absent. Error bodies are cut at 300 characters, and
    // the invalid byte FF becomes the three-byte replacement character.
    const std::vector<Case> cases = {
        {ScriptedPeer::reply("200 OK", "not json"), LANBeamUploadResponse{"r.bin", 10, digest, false}, {}, ""},
        {ScriptedPeer::reply("200 OK", "[1,2]"), LANBeamUploadResponse{"r.bin", 10, digest, false}, {}, ""},
        {ScriptedPeer::reply("201 Created", Json{{"fileName", "r (1).bin"}, {"bytes", 7}, {"sha256", upperDigest}, {"verified", true}}.dump()),
         LANBeamUploadResponse{"r (1).bin", 7, digest, true}, {}, ""},
        {ScriptedPeer::reply("200 OK", Json{{"sha256", ""}, {"verified", false}, {"bytes", "many"}}.dump()),
         LANBeamUploadResponse{"r.bin", 10, digest, false}, {}, ""},
        // A peer's name for the file is shown to the user, and may be used as a path.
        {ScriptedPeer::reply("200 OK", Json{{"fileName", "photo\u202Egnp.exe"}, {"sha256", digest}}.dump()),
         LANBeamUploadResponse{"photo_gnp.exe", 10, digest, false}, {}, ""},
        {ScriptedPeer::reply("200 OK", Json{{"fileName", "../../.bashrc"}, {"sha256", digest}}.dump()),
         LANBeamUploadResponse{"bashrc", 10, digest, false}, {}, ""},
        {ScriptedPeer::reply("200 OK", Json{{"sha256", std::string(64, 'f')}}.dump()), {}, BeamError::Kind::checksumMismatch, ""},
        {ScriptedPeer::reply("401 Unauthorized", "{\"error\":\"Invalid PIN\"}"), {}, BeamError::Kind::invalidPIN, ""},
        {ScriptedPeer::reply("422 Unprocessable Entity", longBody), {}, BeamError::Kind::httpStatus, std::string(300, 'e')},
        {ScriptedPeer::reply("500 Internal Server Error", "bad \xFF byte"), {}, BeamError::Kind::httpStatus, "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer([&](const ScriptedPeer::Request&) { return c.reply; });
        if (c.response) {
            EXPECT_EQ(client_.sendFile(local, peer.peer(), "Ana", std::nullopt), *c.response) << c.reply;
            continue;
        }
        const auto error = beamError([&] { client_.sendFile(local, peer.peer(), "Ana", std::nullopt); });
        EXPECT_EQ(error.kind(), *c.error) << c.reply;
        if (error.kind() == BeamError::Kind::httpStatus) {
            EXPECT_EQ(error.message(), c.message);
        }
        if (error.kind() == BeamError::Kind::checksumMismatch) {
            // Expected is the digest the client computed from its file; actual is the one the peer
            // returned.
            EXPECT_EQ(error.fileName(), "r.bin");
            EXPECT_EQ(error.expected(), digest);
            EXPECT_EQ(error.actual(), std::string(64, 'f'));
        }
    }

    ScriptedPeer clipboardPeer([&](const ScriptedPeer::Request&) { return ScriptedPeer::reply("500 Internal Server Error", longBody); });
    const auto clipboardError = beamError([&] { client_.sendClipboard("t", clipboardPeer.peer(), "Ana", std::nullopt); });
    EXPECT_EQ(clipboardError.kind(), BeamError::Kind::httpStatus);
    EXPECT_EQ(clipboardError.statusCode(), 500);
    // A clipboard error keeps 200 characters of the body, where an upload error keeps 300.
    EXPECT_EQ(clipboardError.message(), std::string(200, 'e'));
}

TEST_F(LANClientTest, ProbeAnswersThatAreNotAPeer) {
    // The first two fail on their status, 204 included although it is a success code. The last two
    // have status 200 but a body that is not a JSON object. Only the beginning of the message is
    // compared, because the port differs on each run.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {ScriptedPeer::reply("204 No Content", ""), "Peer did not respond on 127.0.0.1:"},
        {ScriptedPeer::reply("404 Not Found", "{}"), "Peer did not respond on 127.0.0.1:"},
        {ScriptedPeer::reply("200 OK", "<html>"), "Malformed peer info JSON"},
        {ScriptedPeer::reply("200 OK", "[]"), "Malformed peer info JSON"},
    };
    for (const auto& [scripted, message] : cases) {
        // Some compilers refuse to capture a structured binding in a lambda, so the lambda uses
        // this plain copy.
        const std::string reply = scripted;
        ScriptedPeer peer([&](const ScriptedPeer::Request&) { return reply; });
        const auto error = beamError([&] { client_.probePeer("127.0.0.1", peer.port()); });
        EXPECT_EQ(error.kind(), BeamError::Kind::connectionFailed);
        EXPECT_TRUE(error.message().starts_with(message)) << error.message();
    }
    // Fields of the wrong type count as missing. The name falls back to the host, the id to host
    // and port, and the platform to "LAN Device". The port stays the one that was dialled, not the
    // 1 the peer claims.
    ScriptedPeer sparse([](const ScriptedPeer::Request&) {
        return ScriptedPeer::reply("200 OK", R"({"deviceName":7,"requiresPIN":"yes","port":1})");
    });
    EXPECT_EQ(client_.probePeer("127.0.0.1", sparse.port()),
              (LANPeerInfo{"127.0.0.1:" + std::to_string(sparse.port()), "127.0.0.1", "LAN Device", "127.0.0.1",
                           sparse.port(), "", false, true}));
    EXPECT_EQ(beamError([&] { client_.probePeer("bad host", 1); }).message(), "Invalid LAN peer address bad host:1");
    LANPeerInfo noAddress;
    EXPECT_EQ(beamError([&] { client_.sendClipboard("t", noAddress, "Ana", std::nullopt); }).message(), "Invalid peer URL");
}

// The peer decides how long its reply is: one that writes without end is read only up to a few
// KiB, whichever call it answers and however it frames the reply.
TEST_F(LANClientTest, AReplyWithoutEndIsCutAtASmallBound) {
    // Set by the test thread and read by the server's threads while they answer, hence atomic.
    std::atomic<bool> announced = false;
    test::LoopbackHttpServer endless;
    const auto answer = [&](const httplib::Request&, httplib::Response& res) {
        test::answerFarTooLong(res, announced);
    };
    endless.server().Get("/api/v1/info", answer).Post("/api/v1/upload", answer).Post("/api/v1/clipboard", answer);
    const LANPeerInfo peer{"endless", "Endless", "Linux", "127.0.0.1", std::uint16_t(endless.port()), "", false, true};
    const auto local = file("small.txt", "small");
    const struct {
        const char* call;
        bool announced;
        std::function<void()> run;
    } cases[] = {
        {"probe", false, [&] { client_.probePeer("127.0.0.1", peer.port); }},
        {"probe", true, [&] { client_.probePeer("127.0.0.1", peer.port); }},
        {"upload", false, [&] { client_.sendFile(local, peer, "Ana", std::nullopt); }},
        {"clipboard", true, [&] { client_.sendClipboard("t", peer, "Ana", std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.announced ? " with a length" : " chunked"));
        // Must be set before the call, since the handler reads it when the request arrives.
        announced = c.announced;
        const auto started = std::chrono::steady_clock::now();
        try {
            c.run();
            ADD_FAILURE() << "the endless reply was taken";
        } catch (const HttpError& e) {
            // The bound is reported by the HTTP layer and passes through the client as it is, not
            // turned into a BeamError.
            EXPECT_EQ(e.kind(), HttpError::Kind::responseTooLarge) << e.what();
        }
        // A quick end shows that the client stopped at the bound instead of reading on.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST_F(LANClientTest, AFileThatCannotBeReadFailsBeforeAnythingIsSent) {
    ScriptedPeer peer([](const ScriptedPeer::Request&) { return ScriptedPeer::reply("200 OK", "{}"); });
    // The digest travels in a request header, so the file has to be read before the request can
    // begin, and a missing file stops the call there.
    EXPECT_THROW(client_.sendFile(dir_ / "nothing-here", peer.peer(), "Ana", std::nullopt), std::system_error);
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(LANClientTest, AnIPv6PeerIsReachedThroughBrackets) {
    auto o = options();
    o.listenAddress = "::1";
    // Listening on ::1 fails where IPv6 is turned off, which says nothing about the client.
    try {
        startServer(false, "", o);
    } catch (const std::system_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const auto peer = client_.probePeer("::1", port_);
    // The host stays bare in the peer info. Brackets belong only in the URL, so this same info can
    // go straight to sendFile.
    EXPECT_EQ(peer.host, "::1");
    EXPECT_EQ(client_.sendFile(file("six.txt", "6"), peer, "Ana", std::nullopt).fileName, "six.txt");
}
