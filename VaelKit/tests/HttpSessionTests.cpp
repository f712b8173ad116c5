#include "VaelKit/Net/HttpSession.hpp"

#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/LoopbackHttpServer.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace vael;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

TEST(HttpClient, RequestBodiesGoOutWithTheirLengthAndNoExpectHeader) {
    test::LoopbackHttpServer server;
    const auto echo = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
    server.server().Post(".*", echo).Put(".*", echo).Patch(".*", echo).Delete(".*", echo);

    test::TempDir dir;
    test::writeTextFile(dir / "upload.bin", "from a file");
    const Bytes memory = bytesOf("from memory");
    std::string streamed = "streamed in pieces";
    const auto reader = [&](std::size_t piece) {
        return [&streamed, piece, offset = std::size_t(0)](std::span<std::uint8_t> buffer) mutable {
            const std::size_t n = std::min({piece, buffer.size(), streamed.size() - offset});
            std::copy_n(streamed.data() + offset, n, buffer.data());
            offset += n;
            return n;
        };
    };
    const struct {
        const char* what;
        const char* method;
        HttpBody body;
        std::string sent;
        std::optional<std::string> contentLength;  // nullopt: chunked
    } cases[] = {
        {"bytes", "POST", HttpBody::bytes(memory), "from memory", "11"},
        {"file", "PUT", HttpBody::file(dir / "upload.bin"), "from a file", "11"},
        {"stream of known length", "post", HttpBody::stream(reader(4), streamed.size()), streamed, "18"},
        {"stream of unknown length", "PATCH", HttpBody::stream(reader(5)), streamed, std::nullopt},
        {"POST without a body", "POST", {}, "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = server.seen().size();
        const HttpResponse response = HttpSession().send({server.endpoint() + "/in", c.method, {}, c.body});
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(textOf(response.body), "ok");
        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), before + 1);
        const auto& request = seen.back();
        EXPECT_EQ(request.body, c.sent);
        EXPECT_EQ(request.headers.count("Expect"), 0u);
        EXPECT_EQ(request.headers.count("Content-Type"), 0u);  // the client adds none of its own
        if (c.contentLength) {
            EXPECT_EQ(request.headers.find("Content-Length")->second, *c.contentLength);
        } else {
            EXPECT_EQ(request.headers.find("Transfer-Encoding")->second, "chunked");
        }
    }
    EXPECT_EQ(HttpSession().send({server.endpoint() + "/gone", "DELETE", {}}).status, 200);
    EXPECT_EQ(server.seen().back().method, "DELETE");
}

TEST(HttpClient, AnswerBodiesGoToACallbackAFileOrCappedMemory) {
    test::LoopbackHttpServer server;
    const std::string big(300000, 'b');
    server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    server.server().Get("/refused", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(big, "text/plain");
    });
    const HttpSession session;
    const std::string url = server.endpoint() + "/big";

    std::string streamed;
    int pieces = 0;
    HttpSendOptions toCallback;
    toCallback.onBody = [&](ByteView chunk) {
        streamed.append(chunk.begin(), chunk.end());
        ++pieces;
    };
    const HttpResponse viaCallback = session.send({url, "GET"}, toCallback);
    EXPECT_EQ(streamed, big);
    EXPECT_GT(pieces, 1);
    EXPECT_TRUE(viaCallback.body.empty());

    test::TempDir dir;
    HttpSendOptions toFile;
    toFile.responseFile = dir / "answer";
    session.send({url, "GET"}, toFile);
    EXPECT_EQ(test::readTextFile(dir / "answer"), big);

    // A body as long as the bound is kept whole; one byte more is refused.
    HttpSendOptions capped;
    capped.maxResponseBytes = std::int64_t(big.size());
    EXPECT_EQ(textOf(session.send({url, "GET"}, capped).body), big);
    capped.maxResponseBytes = std::int64_t(big.size()) - 1;
    try {
        session.send({url, "GET"}, capped);
        ADD_FAILURE() << "a body over the bound was taken";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::responseTooLarge);
        EXPECT_EQ(e.what(), "The answer is larger than " + std::to_string(big.size() - 1) + " bytes.");
    }

    // An error answer is never handed to the callback, and is kept only up to the bound.
    streamed.clear();
    const HttpResponse refused = session.send({server.endpoint() + "/refused", "GET"}, toCallback);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body.size(), HttpSession::errorBodyLimit);
    EXPECT_TRUE(streamed.empty());

    // What the caller's callbacks throw ends the transfer and reaches the caller as it was.
    HttpSendOptions throwing;
    throwing.onBody = [](ByteView) { throw Failure("receiver gave up"); };
    EXPECT_THROW(session.send({url, "GET"}, throwing), Failure);
    const auto failingReader = [](std::span<std::uint8_t>) -> std::size_t { throw Failure("source broke"); };
    server.server().Post("/in", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    EXPECT_THROW(session.send({server.endpoint() + "/in", "POST", {}, HttpBody::stream(failingReader)}), Failure);
}

// A file body that cannot be written or read whole (a full disk at any write, or at the close
// that writes the last of it; a read error) ends the send with that error: never a short answer
// file taken for the whole, never a short upload.
TEST(HttpClient, FileBodiesThatCannotBeWrittenOrReadWholeAreErrors) {
    using Call = test::FaultInjectingFileSystem::Call;
    test::LoopbackHttpServer server;
    const std::string big(300000, 'b');
    std::atomic<int> uploads = 0;
    server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    server.server().Put("/in", [&](const httplib::Request&, httplib::Response& res) {
        ++uploads;
        res.status = 204;
    });
    test::TempDir dir;
    const HttpSession session;
    const auto errorOf = [&](const HttpRequest& request, const HttpSendOptions& options) {
        try {
            session.send(request, options);
        } catch (const std::system_error& e) {
            return e.code().value();
        }
        return 0;
    };

    const struct {
        Call call;
        int nth;
    } writes[] = {{Call::createFile, 1}, {Call::write, 1}, {Call::write, 3}, {Call::close, 1}};
    for (const auto& c : writes) {
        SCOPED_TRACE(testing::Message() << "call " << int(c.call) << " #" << c.nth);
        test::FaultInjectingFileSystem full;
        full.failNth(c.call, c.nth, ENOSPC);
        HttpSendOptions toFile;
        toFile.responseFile = dir / "answer";
        toFile.fileSystem = &full;
        EXPECT_EQ(errorOf({server.endpoint() + "/big", "GET"}, toFile), ENOSPC);
    }

    test::writeTextFile(dir / "upload.bin", big);
    test::FaultInjectingFileSystem unreadable;
    unreadable.failNth(Call::read, 2, EIO);
    HttpSendOptions fromFile;
    fromFile.fileSystem = &unreadable;
    EXPECT_EQ(errorOf({server.endpoint() + "/in", "PUT", {}, HttpBody::file(dir / "upload.bin")}, fromFile), EIO);
    EXPECT_EQ(uploads, 0);

    // Through the same seam, both arrive whole.
    test::FaultInjectingFileSystem working;
    HttpSendOptions both;
    both.responseFile = dir / "answer";
    both.fileSystem = &working;
    EXPECT_EQ(errorOf({server.endpoint() + "/big", "GET"}, both), 0);
    EXPECT_EQ(test::readTextFile(dir / "answer"), big);
    EXPECT_EQ(errorOf({server.endpoint() + "/in", "PUT", {}, HttpBody::file(dir / "upload.bin")}, both), 0);
    EXPECT_EQ(uploads, 1);
    EXPECT_GE(working.calls(Call::read), 2);
}

TEST(HttpClient, RedirectsAreFollowedOnlyWithinTheirOriginAndOnlyWhenAllowed) {
    test::LoopbackHttpServer server;
    test::LoopbackHttpServer elsewhere;  // another port: another origin
    const std::string other = elsewhere.endpoint();
    const auto redirect = [](int status, std::string location) {
        return [status, location](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", location);
        };
    };
    const auto target = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + " " + req.body, "text/plain");
    };
    server.server().Get("/same", redirect(302, "/target")).Get("/target", target).Post("/target", target);
    server.server().Get("/other", redirect(302, other + "/target"));
    server.server().Post("/post-307", redirect(307, "/target")).Post("/post-302", redirect(302, "/target"));
    server.server().Post("/post-other-307", redirect(307, other + "/target"));
    server.server().Get("/loop", redirect(301, "/loop"));
    elsewhere.server().Get("/target", target).Post("/target", target);

    const Bytes note = bytesOf("note");
    std::string streamed = "note";
    const auto streamNote = [&streamed, done = false](std::span<std::uint8_t> buffer) mutable -> std::size_t {
        if (done) return 0;
        done = true;
        std::copy(streamed.begin(), streamed.end(), buffer.begin());
        return streamed.size();
    };
    const struct {
        const char* what;
        HttpRequest request;
        HttpRedirects policy;
        long status;
        std::string body;
    } cases[] = {
        {"same origin, allowed", {server.endpoint() + "/same", "GET"}, HttpRedirects::sameOrigin, 200, "GET "},
        {"same origin, not allowed", {server.endpoint() + "/same", "GET"}, HttpRedirects::never, 302, ""},
        {"another origin", {server.endpoint() + "/other", "GET"}, HttpRedirects::sameOrigin, 302, ""},
        {"307 keeps the method and body", {server.endpoint() + "/post-307", "POST", {}, HttpBody::bytes(note)},
         HttpRedirects::sameOrigin, 200, "POST note"},
        {"302 would turn a POST into a GET", {server.endpoint() + "/post-302", "POST", {}, HttpBody::bytes(note)},
         HttpRedirects::sameOrigin, 302, ""},
        {"a stream cannot be sent twice", {server.endpoint() + "/post-307", "POST", {}, HttpBody::stream(streamNote, 4)},
         HttpRedirects::sameOrigin, 307, ""},
        {"307 to another origin", {server.endpoint() + "/post-other-307", "POST", {}, HttpBody::bytes(note)},
         HttpRedirects::sameOrigin, 307, ""},
        {"an endless loop ends", {server.endpoint() + "/loop", "GET"}, HttpRedirects::sameOrigin, 301, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpSendOptions options;
        options.redirects = c.policy;
        const HttpResponse response = HttpSession().send(c.request, options);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(textOf(response.body), c.body);
        }
    }
    EXPECT_TRUE(elsewhere.seen().empty());
}

// A server whose "/stall" answers only when the test opens its gate.
class HttpClientStall : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            gate_.pass();
            res.set_content("late", "text/plain");
        });
    }
    std::string stall() const { return server_.endpoint() + "/stall"; }

    test::Gate gate_;
    test::LoopbackHttpServer server_;
    test::OpenGateOnExit opener_{gate_};
};

TEST_F(HttpClientStall, AConcurrentStopEndsAWaitingTransferAtOnce) {
    const HttpSession patient(HttpSession::Options(std::chrono::seconds(60)));
    std::stop_source stop;
    auto sending = std::async(std::launch::async, [&] {
        return patient.send({stall(), "GET"}, {}, stop.get_token());
    });
    gate_.waitForWaiting(1);
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    try {
        sending.get();
        ADD_FAILURE() << "the stalled request was answered";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::cancelled);
    }
    // Well before the 60 s idle limit, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(10));

    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(patient.send({stall(), "GET"}, {}, already.get_token()), HttpError);
    EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(HttpClientStall, IdleLimitAndRefusedConnectionsAreReportedApart) {
    const HttpSession hasty(HttpSession::Options(std::chrono::seconds(1)));
    const auto started = std::chrono::steady_clock::now();
    try {
        hasty.send({stall(), "GET"});
        ADD_FAILURE() << "the stalled request was answered";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::timedOut) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // the stall has no end

    // A request's own idle limit wins over its session's.
    const HttpSession patient(HttpSession::Options(std::chrono::seconds(60)));
    HttpSendOptions quick;
    quick.idleTimeout = std::chrono::seconds(1);
    try {
        patient.send({stall(), "GET"}, quick);
        ADD_FAILURE() << "the stalled request was answered";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::timedOut);
        EXPECT_STREQ(e.what(), "No data moved for 1 seconds");
    }

    // A port nobody listens on: the server's own port after it is gone.
    int closedPort = 0;
    {
        test::LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    try {
        hasty.send({"http://127.0.0.1:" + std::to_string(closedPort) + "/", "GET"});
        ADD_FAILURE() << "a closed port answered";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::cannotConnect) << e.what();
    }
}

// A peer that sends a byte now and then keeps the idle limit from ever running out: a session with
// a minimum rate ends such a transfer once a span of its idle time carried less than that rate,
// while a transfer that keeps to the rate, however long, and any transfer of a session without
// one go on.
TEST(HttpClient, AMinimumRateEndsATrickleButNotASteadyTransfer) {
    using namespace std::chrono_literals;
    test::LoopbackHttpServer server;
    // A byte every 100 ms for 2 s; 16 KiB every 100 ms for 1.5 s.
    const auto paced = [](std::size_t piece, int pieces) {
        return [piece, pieces](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [=](size_t offset, httplib::DataSink& sink) {
                if (offset >= piece * std::size_t(pieces)) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(100ms);
                const std::string bytes(piece, 'x');
                return sink.write(bytes.data(), bytes.size());
            });
        };
    };
    server.server().Get("/trickle", paced(1, 20)).Get("/steady", paced(16384, 15));
    const struct {
        const char* what;
        const char* path;
        std::int64_t minimumRate;
        std::size_t bytes;  // 0: ends early
    } cases[] = {
        {"trickle under a minimum rate", "/trickle", 1024, 0},
        {"trickle without one", "/trickle", 0, 20},
        {"steady transfer under a minimum rate", "/steady", 1024, 16384 * 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpSession session(HttpSession::Options(1s, std::nullopt, c.minimumRate));
        const auto started = std::chrono::steady_clock::now();
        try {
            EXPECT_EQ(session.send({server.endpoint() + c.path, "GET"}).body.size(), c.bytes);
            EXPECT_NE(c.bytes, 0u) << "the trickle was taken whole";
        } catch (const HttpError& e) {
            EXPECT_EQ(c.bytes, 0u) << e.what();
            EXPECT_EQ(e.kind(), HttpError::Kind::timedOut);
            EXPECT_STREQ(e.what(), "Fewer than 1024 bytes moved in 1 seconds");
            EXPECT_LT(std::chrono::steady_clock::now() - started, 1900ms);
        }
    }
}

// A peer decides how long its answer is: a bounded request stops reading at its bound at once,
// however the answer is framed, and the session serves the next request as before.
TEST(HttpClient, AnAnswerWithoutEndStopsAtTheBound) {
    test::LoopbackHttpServer server;
    server.server()
        .Get("/chunked", [](const httplib::Request&, httplib::Response& res) { test::answerFarTooLong(res); })
        .Get("/announced", [](const httplib::Request&, httplib::Response& res) { test::answerFarTooLong(res, true); })
        .Get("/small",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    const HttpSession session;
    HttpSendOptions bounded;
    bounded.maxResponseBytes = 100000;
    for (const char* path : {"/chunked", "/announced"}) {
        SCOPED_TRACE(path);
        const auto started = std::chrono::steady_clock::now();
        try {
            session.send({server.endpoint() + path, "GET"}, bounded);
            ADD_FAILURE() << "the endless answer was taken";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::responseTooLarge) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(textOf(session.send({server.endpoint() + "/small", "GET"}, bounded).body), "{}");
    }
}

TEST(HttpClient, OnlySecureOrLoopbackAddressesCountAsSafeForPersonalData) {
    const struct {
        const char* url;
        bool safe;
    } cases[] = {
        {"https://feedback.example/api", true},  {"HTTPS://feedback.example", true},
        {"http://127.0.0.1:8080/x", true},       {"http://localhost/x", true},
        {"http://[::1]:9/x", true},              {"http://feedback.example/api", false},
        {"http://127.0.0.1.example.com/", false}, {"file:///etc/passwd", false},
        {"vaelbackup://open", false},            {"not a url", false},
        {"https://", false},
        // A browser reads these with another host than the check would: "\\" is "/" to it, tabs
        // and line breaks vanish, and "http:" needs no "//".
        {"http://evil.example\\@127.0.0.1/", false},
        {"http://evil.example\\@127.0.0.1:8080/cb?code=1", false},
        {"http:\\\\evil.example\\@localhost/", false},
        {"http://127.0.0.1\\.evil.example/", false},
        {"http:evil.example@127.0.0.1/", false},
        {"http:/127.0.0.1/", false},
        {"http://127.0.0.1\t.evil.example/", false},
        {"http://127.0.0.1\n/", false},
        {" http://127.0.0.1/", false},
        {"https://feedback.example/a\\b", false},
        // User-info, which none of our addresses carries.
        {"http://evil.example@127.0.0.1/", false},
        {"http://user:secret@localhost/", false},
        {"http://@[::1]/", false},
        {"https://user@feedback.example/", false},
        // "@" outside the host part is no user-info.
        {"http://127.0.0.1/cb?email=a@b.example", true},
        {"http://127.0.0.1/#@evil.example", true},
        {"http://localhost:8080/a@b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isSecureOrLoopbackURL(c.url), c.safe) << c.url;
}

// A session keeps a connection open for the next request to the same server, whatever status the
// last one was answered with, but never hands on one a stalled transfer was cut off on: its late
// answer would be read as the next request's.
TEST(HttpClient, KeptConnectionsCarryLaterRequestsButNotAStalledOne) {
    test::Gate gate;
    test::LoopbackHttpServer server;
    test::OpenGateOnExit opener{gate};
    std::mutex mutex;
    std::vector<int> ports;  // the client's port of each answered request
    const auto note = [&](const httplib::Request& req) {
        std::lock_guard lock(mutex);
        ports.push_back(req.remote_port);
    };
    server.server()
        .Put("/in/(.*)",
             [&](const httplib::Request& req, httplib::Response& res) {
                 note(req);
                 res.set_content(req.matches[1].str() + ":" + req.body, "text/plain");
             })
        .Get("/refused",
             [&](const httplib::Request& req, httplib::Response& res) {
                 note(req);
                 res.status = 500;
                 res.set_content("<Error>busy</Error>", "application/xml");
             })
        .Get("/stall",
             [&](const httplib::Request& req, httplib::Response& res) {
                 note(req);
                 gate.pass();
                 res.set_content("late", "text/plain");
             });

    const HttpSession session(HttpSession::Options(std::chrono::seconds(1)));
    const Bytes first = bytesOf("first"), second = bytesOf("second"), third = bytesOf("third");
    EXPECT_EQ(textOf(session.send({server.endpoint() + "/in/a", "PUT", {}, HttpBody::bytes(first)}).body), "a:first");
    EXPECT_EQ(textOf(session.send({server.endpoint() + "/in/b", "PUT", {}, HttpBody::bytes(second)}).body), "b:second");
    const HttpResponse refused = session.send({server.endpoint() + "/refused", "GET"});
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(textOf(refused.body), "<Error>busy</Error>");
    EXPECT_EQ(textOf(session.send({server.endpoint() + "/in/c", "PUT", {}, HttpBody::bytes(third)}).body), "c:third");
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(ports.size(), 4u);
        EXPECT_EQ(ports[1], ports[0]) << "the second request opened a connection of its own";
        EXPECT_EQ(ports[2], ports[0]);
        EXPECT_EQ(ports[3], ports[0]) << "an error answer cost the connection";
    }

    EXPECT_THROW(session.send({server.endpoint() + "/stall", "GET"}), HttpError);
    gate.open();  // the server now answers the stalled request, on the connection given up
    EXPECT_EQ(textOf(session.send({server.endpoint() + "/in/d", "PUT", {}, HttpBody::bytes(first)}).body), "d:first");
    EXPECT_EQ(textOf(session.send({server.endpoint() + "/in/e", "PUT", {}, HttpBody::bytes(second)}).body), "e:second");
    std::lock_guard lock(mutex);
    ASSERT_EQ(ports.size(), 7u);
    EXPECT_NE(ports[5], ports[4]) << "the stalled connection was used again";
    EXPECT_EQ(ports[6], ports[5]);
}

// Several sends at once on one session, each with its own body: every answer reaches its own
// sender, and a refused one fails only its own. (Fewer than the test server's threads: it gives
// each kept connection a thread of its own.)
TEST(HttpClient, ConcurrentSendsOnKeptConnectionsKeepTheirOwnBodiesAndAnswers) {
    test::LoopbackHttpServer server;
    server.server().Put("/in/(.*)", [](const httplib::Request& req, httplib::Response& res) {
        if (req.matches[1].str() == "3") {
            res.status = 503;
            res.set_content("slow down", "text/plain");
            return;
        }
        res.set_content(req.matches[1].str() + ":" + req.body, "text/plain");
    });
    const HttpSession session;
    for (int round = 0; round < 3; ++round) {
        std::vector<Bytes> bodies;
        for (int i = 0; i < 6; ++i) bodies.push_back(bytesOf(std::string(1000 + 99997 * i, char('a' + i))));
        std::vector<std::future<HttpResponse>> answers;
        for (int i = 0; i < 6; ++i)
            answers.push_back(std::async(std::launch::async, [&, i] {
                return session.send({server.endpoint() + "/in/" + std::to_string(i), "PUT", {}, HttpBody::bytes(bodies[i])});
            }));
        for (int i = 0; i < 6; ++i) {
            const HttpResponse answer = answers[i].get();
            if (i == 3) {
                EXPECT_EQ(answer.status, 503);
                EXPECT_EQ(textOf(answer.body), "slow down");
                continue;
            }
            EXPECT_EQ(answer.status, 200) << i;
            EXPECT_EQ(textOf(answer.body), std::to_string(i) + ":" + textOf(bodies[i])) << "round " << round << ", send " << i;
        }
    }
}

namespace {

// A server that answers each request with the length of its body, and closes its first connection
// without a word as the second request on it starts to arrive: what a server ending a kept
// connection it found idle does when the client's next request crosses the close.
class ClosesAKeptConnection {
public:
    ClosesAKeptConnection() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::system_error(errno, std::generic_category(), "loopback listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosesAKeptConnection() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    void serve() {
        for (bool first = true;; first = false) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            ++connections_;
            std::string received;
            for (int request = 0; readUntil(connection, received, "\r\n\r\n"); ++request) {
                // Closed with the request's bytes unread, the connection is reset under the sender.
                if (first && request == 1) break;
                const std::size_t headEnd = received.find("\r\n\r\n") + 4;
                const auto at = received.find("Content-Length: ");
                const std::size_t size = at < headEnd ? std::stoul(received.substr(at + 16)) : 0;
                while (received.size() < headEnd + size && readMore(connection, received)) {}
                if (received.size() < headEnd + size) break;
                received.erase(0, headEnd + size);
                const std::string body = std::to_string(size);
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }
    static bool readMore(int connection, std::string& received) {
        char buffer[65536];
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) return false;
        received.append(buffer, std::size_t(got));
        return true;
    }
    static bool readUntil(int connection, std::string& received, std::string_view mark) {
        while (received.find(mark) == std::string::npos)
            if (!readMore(connection, received)) return false;
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

}  // namespace

// A kept connection the server closes just as the next request goes out on it got no whole
// request and gave no answer: a body that can be read again goes again on a new connection,
// once; one read as it is sent cannot, and its send fails.
TEST(HttpClient, ARequestCutOffOnAKeptConnectionGoesAgainOnANewOneWhenItsBodyCan) {
    test::TempDir dir;
    const std::string big(8 << 20, 'b');  // far more than the sockets hold, so the reset meets a send
    test::writeTextFile(dir / "big.bin", big);
    const Bytes memory = bytesOf(big);
    const auto stream = [&big, offset = std::size_t(0)](std::span<std::uint8_t> buffer) mutable {
        const std::size_t n = std::min(buffer.size(), big.size() - offset);
        std::copy_n(big.data() + offset, n, buffer.data());
        offset += n;
        return n;
    };
    struct Case {
        const char* name;
        HttpBody body;
        bool goesAgain;
    };
    const Case cases[] = {
        {"bytes in memory", HttpBody::bytes(memory), true},
        {"a file", HttpBody::file(dir / "big.bin"), true},
        {"a stream", HttpBody::stream(stream, std::int64_t(big.size())), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClosesAKeptConnection server;
        const HttpSession session;
        EXPECT_EQ(textOf(session.send({server.endpoint() + "/first", "GET"}).body), "0");
        const HttpRequest second{server.endpoint() + "/second", "PUT", {}, c.body};
        if (c.goesAgain) {
            EXPECT_EQ(textOf(session.send(second).body), std::to_string(big.size()));
            EXPECT_EQ(server.connections(), 2);
            // The new connection is kept in turn.
            EXPECT_EQ(textOf(session.send({server.endpoint() + "/third", "GET"}).body), "0");
            EXPECT_EQ(server.connections(), 2);
        } else {
            EXPECT_THROW(session.send(second), HttpError);
        }
    }
}
