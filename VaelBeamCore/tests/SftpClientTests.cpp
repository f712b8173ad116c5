// The SFTP client against servers that misbehave: a scripted one that sends chosen bytes, and
// OpenSSH's own server program behind a relay that reorders its replies, fails a chosen write or
// cuts the stream in the middle of a batch.
#include "VaelBeamCore/SFTP/SFTPClient.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Process/VaelProcessSession.hpp"
#include "testsupport/TestSupport.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;

constexpr const char* serverProgram = "/usr/lib/openssh/sftp-server";

void setBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// To a socket or a pipe; a pipe's reader ends only after the writer here has stopped.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool readExactly(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= std::size_t(n);
    }
    return true;
}

std::uint32_t u32At(std::string_view bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

std::string u32(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string str(std::string_view text) { return u32(std::uint32_t(text.size())) + std::string(text); }

// A whole packet, length first, from a blocking descriptor; nullopt at the end of the stream.
std::optional<std::string> readPacket(int fd) {
    std::string length(4, '\0');
    if (!readExactly(fd, length.data(), 4)) return std::nullopt;
    std::string packet = length + std::string(u32At(length, 0), '\0');
    if (!readExactly(fd, packet.data() + 4, packet.size() - 4)) return std::nullopt;
    return packet;
}

// What a relay or script needs of a packet: its type, id and first string (a path or handle).
struct Packet {
    std::string bytes;
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string first;
    std::uint64_t offset = 0;  // of a read or write
};

Packet parse(std::string bytes) {
    Packet p;
    p.type = std::uint8_t(bytes[4]);
    if (bytes.size() >= 9) p.id = u32At(bytes, 5);
    if (bytes.size() >= 13 && bytes.size() >= 13 + u32At(bytes, 9)) {
        p.first = bytes.substr(13, u32At(bytes, 9));
        const std::size_t at = 13 + p.first.size();
        if (bytes.size() >= at + 8) p.offset = std::uint64_t(u32At(bytes, at)) << 32 | u32At(bytes, at + 4);
    }
    p.bytes = std::move(bytes);
    return p;
}

std::string packet(std::uint8_t type, std::string body) { return u32(std::uint32_t(body.size() + 1)) + char(type) + body; }
std::string statusReply(std::uint32_t id, std::uint32_t code, std::string_view message) {
    return packet(101, u32(id) + u32(code) + str(message) + str(""));
}
std::string versionReply(std::uint32_t version = 3) { return packet(2, u32(version)); }

// The client's stream: one end of a socket pair.
class SocketTransport : public SFTPTransport {
public:
    explicit SocketTransport(int fd) : fd_(fd) {}
    ~SocketTransport() override { ::close(fd_); }
    int fromServerFd() const override { return fd_; }
    int toServerFd() const override { return fd_; }
    std::string endReason() override { return "The test server closed the stream."; }

private:
    int fd_;
};

std::pair<int, int> socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::system_error(errno, std::generic_category());
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return {fds[0], fds[1]};
}

// How a scripted server's client waits, and how slowly the server sends.
struct Pace {
    std::chrono::milliseconds answerTimeout{};    // none when zero
    std::chrono::milliseconds requestDeadline{};  // the client's default when zero
    std::chrono::milliseconds pieceDelay{};       // before each piece of an answer
    std::shared_ptr<SFTPConnectionWatch> watch{};
};

// A server that answers the opening with `version` and each request with what `answer` returns
// (any bytes, written in pieces of `pieceSize`; nothing at all for an empty answer). The client
// has `answerTimeout`, none when zero.
class ScriptedServer {
public:
    using Answer = std::function<std::string(const Packet& request)>;
    ScriptedServer(Answer answer, std::string version = versionReply(), std::size_t pieceSize = 0,
                   std::chrono::milliseconds answerTimeout = {})
        : ScriptedServer(std::move(answer), std::move(version), pieceSize, Pace{.answerTimeout = answerTimeout}) {}
    ScriptedServer(Answer answer, std::string version, std::size_t pieceSize, Pace pace)
        : answer_(std::move(answer)),
          version_(std::move(version)),
          pieceSize_(pieceSize),
          pieceDelay_(pace.pieceDelay) {
        auto [clientEnd, serverEnd] = socketPair();
        serverEnd_ = serverEnd;
        client_ = std::make_unique<SFTPClient>(std::make_unique<SocketTransport>(clientEnd), pace.answerTimeout,
                                               std::chrono::milliseconds::zero(), pace.watch, pace.requestDeadline);
        thread_ = std::jthread([this] { serve(); });
    }
    ~ScriptedServer() {
        ::shutdown(serverEnd_, SHUT_RDWR);
        thread_.join();
        client_.reset();
        ::close(serverEnd_);
    }
    SFTPClient& client() { return *client_; }
    // Whether the client's opening has come.
    bool opened() const { return opened_; }

private:
    // False once the stream is shut.
    bool send(std::string_view bytes) {
        if (pieceSize_ == 0) return writeAll(serverEnd_, bytes);
        for (std::size_t at = 0; at < bytes.size(); at += pieceSize_) {
            if (pieceDelay_ > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(pieceDelay_);
            if (!writeAll(serverEnd_, bytes.substr(at, pieceSize_))) return false;
        }
        return true;
    }
    void serve() {
        if (!readPacket(serverEnd_)) return;  // the opening
        opened_ = true;
        if (!send(version_)) return;
        while (const auto request = readPacket(serverEnd_))
            if (!send(answer_(parse(*request)))) return;
    }

    Answer answer_;
    std::string version_;
    std::size_t pieceSize_;
    std::chrono::milliseconds pieceDelay_;
    int serverEnd_ = -1;
    std::atomic<bool> opened_ = false;
    std::unique_ptr<SFTPClient> client_;
    std::jthread thread_;
};

// OpenSSH's server program behind a relay, which reads every packet both ways and may change
// what passes.
class Relay {
public:
    struct Policy {
        // Replies are held while the server has requests to answer, then sent newest first.
        bool reverseReplies = false;
        // A write to a file whose path holds this, at this offset, is answered with a failure
        // by the relay and never reaches the server.
        std::optional<std::pair<std::string, std::uint64_t>> failWrite{};
        // The stream is cut when this many writes have passed.
        std::optional<int> cutAfterWrites{};
    };

    explicit Relay(Policy policy) : policy_(std::move(policy)) {
        server_ = std::make_unique<VaelProcessSession>(serverProgram, std::vector<std::string>{});
        setBlocking(server_->stdinFd());
        setBlocking(server_->stdoutFd());
        auto [clientEnd, relayEnd] = socketPair();
        relayEnd_ = relayEnd;
        client_ = std::make_unique<SFTPClient>(std::make_unique<SocketTransport>(clientEnd));
        requests_ = std::jthread([this] { relayRequests(); });
        replies_ = std::jthread([this] { relayReplies(); });
    }
    ~Relay() {
        // The server's input closes only once nothing writes to it any more.
        cut();
        requests_.join();
        client_.reset();
        server_->closeInput();
        replies_.join();
        server_.reset();
        ::close(relayEnd_);
    }

    SFTPClient& client() { return *client_; }
    int reordered() const { return reordered_; }

private:
    void toClient(std::string_view bytes) {
        std::lock_guard lock(clientMutex_);
        writeAll(relayEnd_, bytes);
    }
    void cut() { ::shutdown(relayEnd_, SHUT_RDWR); }

    void relayRequests() {
        while (auto bytes = readPacket(relayEnd_)) {
            const Packet request = parse(std::move(*bytes));
            {
                std::lock_guard lock(mutex_);
                if (request.type == 3) openedPaths_[request.id] = request.first;
                if (request.type == 6) {
                    if (policy_.cutAfterWrites && writes_ == *policy_.cutAfterWrites) {
                        cut();
                        return;
                    }
                    ++writes_;
                    const auto path = handles_.find(request.first);
                    if (policy_.failWrite && path != handles_.end() &&
                        path->second.find(policy_.failWrite->first) != std::string::npos &&
                        request.offset == policy_.failWrite->second) {
                        toClient(statusReply(request.id, 4, "No space left on device"));
                        continue;
                    }
                }
                if (request.type != 1) ++outstanding_;
            }
            if (!writeAll(server_->stdinFd(), request.bytes)) return;
        }
    }

    void relayReplies() {
        while (auto bytes = readPacket(server_->stdoutFd())) {
            Packet reply = parse(std::move(*bytes));
            std::vector<std::string> out;
            {
                std::lock_guard lock(mutex_);
                if (reply.type == 2) {
                    out.push_back(reply.bytes);
                } else {
                    --outstanding_;
                    if (reply.type == 102) handles_[reply.first] = openedPaths_[reply.id];
                    held_.push_back(reply.bytes);
                    if (!policy_.reverseReplies || outstanding_ == 0) {
                        if (held_.size() > 1) ++reordered_;
                        out.assign(held_.rbegin(), held_.rend());
                        held_.clear();
                    }
                }
            }
            for (const auto& b : out) toClient(b);
        }
    }

    Policy policy_;
    std::unique_ptr<VaelProcessSession> server_;
    int relayEnd_ = -1;
    std::unique_ptr<SFTPClient> client_;
    std::mutex clientMutex_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::string> openedPaths_;
    std::map<std::string, std::string> handles_;
    std::vector<std::string> held_;
    int outstanding_ = 0;
    int writes_ = 0;
    std::atomic<int> reordered_{0};
    std::jthread requests_;
    std::jthread replies_;
};

Bytes patterned(std::size_t size, int seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = std::uint8_t((i * 131 + std::size_t(seed) * 17) >> 3);
    return out;
}

Bytes readBack(SFTPClient& client, const std::string& path) {
    Bytes out;
    const auto attributes = client.readFile(path, 1 << 24, [&](std::uint64_t offset, std::string_view piece) {
        if (out.size() < offset + piece.size()) out.resize(offset + piece.size());
        std::copy(piece.begin(), piece.end(), out.begin() + std::ptrdiff_t(offset));
    });
    out.resize(attributes.value().size.value());
    return out;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ConcurrentSftpClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(serverProgram, X_OK) != 0) GTEST_SKIP() << serverProgram << " is not installed";
    }
    test::TempDir folder_{"vael-sftp-client"};
};

// Each file is written in several pieces by its own thread while the relay answers in reverse
// order: every write, read and listing still gets its own reply.
TEST_F(ConcurrentSftpClient, RepliesInAnyOrderReachTheirOwnRequests) {
    Relay relay({.reverseReplies = true});
    SFTPClient& client = relay.client();
    client.awaitReady();
    constexpr int files = 6;
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < files; ++i) {
            writers.emplace_back([&, i] {
                const std::string path = (folder_ / fmt::format("file-{}", i)).string();
                const Bytes data = patterned(100'000 + std::size_t(i) * 7'000, i);
                if (i % 2) {
                    client.writeFile(path, data, 0600);
                } else {
                    bool given = false;
                    client.writeFile(path, [&]() -> ByteView { return std::exchange(given, true) ? ByteView() : data; },
                                     0600, std::nullopt);
                }
                EXPECT_EQ(readBack(client, path), data) << path;
                EXPECT_EQ(client.realPath(path), path);
            });
        }
    }
    EXPECT_EQ(client.readDirectory(folder_.path().string()).size(), std::size_t(files));
    EXPECT_GT(relay.reordered(), 0) << "the relay never held replies back";
}

// Eight files go up at once on one session, each from a thread of its own or all from one call;
// the server fails one write in the middle of one of them. Only that upload fails, naming its own
// file, and it leaves nothing behind.
TEST_F(ConcurrentSftpClient, AFailedWriteInAPipelinedBatchFailsOnlyItsOwnFile) {
    enum class Way { bytes, pieces, together };
    for (const Way way : {Way::bytes, Way::pieces, Way::together}) {
        const bool fromPieces = way == Way::pieces;
        const char* name = way == Way::pieces ? "pieces" : way == Way::bytes ? "bytes" : "together";
        SCOPED_TRACE(name);
        const fs::path into = folder_ / name;
        fs::create_directories(into);
        // The third write of the file: pieces of 40,000 bytes are cut where a write would pass one.
        const std::uint64_t failedOffset = fromPieces ? 40'000 : 2 * SFTPClient::writeBytes;
        Relay relay({.failWrite = std::pair(std::string("chunk-3"), failedOffset)});
        SFTPClient& client = relay.client();
        client.awaitReady();
        std::vector<std::optional<std::string>> failures(8);
        if (way == Way::together) {
            std::vector<Bytes> data;
            std::vector<SFTPClient::FileBytes> files;
            for (int i = 0; i < 8; ++i) data.push_back(patterned(5 * SFTPClient::writeBytes, i));
            for (int i = 0; i < 8; ++i)
                files.push_back({(into / fmt::format("chunk-{}", i)).string(), data[std::size_t(i)], {}});
            std::size_t failedIndex = 99;
            try {
                client.writeFiles(files, 0600, failedIndex);
                ADD_FAILURE() << "no failure";
            } catch (const SFTPFailure& e) {
                EXPECT_EQ(e.kind(), SFTPFailure::Kind::status);
                failures.at(failedIndex) = e.what();
            }
            for (int i = 0; i < 8; ++i)
                if (i != 3) EXPECT_EQ(readBack(client, files[std::size_t(i)].path), data[std::size_t(i)]) << i;
        } else {
            std::vector<std::jthread> writers;
            for (int i = 0; i < 8; ++i) {
                writers.emplace_back([&, i] {
                    const std::string path = (into / fmt::format("chunk-{}", i)).string();
                    const Bytes data = patterned(5 * SFTPClient::writeBytes, i);
                    try {
                        if (fromPieces) {
                            std::size_t at = 0;
                            client.writeFile(
                                path,
                                [&]() -> ByteView {
                                    const ByteView piece = ByteView(data).subspan(at, std::min<std::size_t>(40'000, data.size() - at));
                                    at += piece.size();
                                    return piece;
                                },
                                0600, std::nullopt);
                        } else {
                            client.writeFile(path, data, 0600);
                        }
                    } catch (const SFTPFailure& e) {
                        EXPECT_EQ(e.kind(), SFTPFailure::Kind::status);
                        failures[std::size_t(i)] = e.what();
                    }
                });
            }
        }
        for (int i = 0; i < 8; ++i) {
            if (i == 3) {
                EXPECT_EQ(failures[3], "Cannot write " + (into / "chunk-3").string() + ": No space left on device");
            } else {
                EXPECT_EQ(failures[std::size_t(i)], std::nullopt) << i;
            }
        }
        EXPECT_EQ(namesIn(into), (std::vector<std::string>{"chunk-0", "chunk-1", "chunk-2", "chunk-4", "chunk-5",
                                                            "chunk-6", "chunk-7"}));
        EXPECT_TRUE(client.isOpen());
    }
}

// The stream ends while a file's writes are in flight: the upload and every later request fail
// with the stream's end, and none of them waits for an answer that cannot come.
TEST_F(ConcurrentSftpClient, AServerThatClosesMidBatchFailsEveryWaitingRequest) {
    Relay relay({.cutAfterWrites = 5});
    SFTPClient& client = relay.client();
    client.awaitReady();
    const Bytes data = patterned(40 * SFTPClient::writeBytes, 1);
    for (const bool inFlight : {true, false}) {
        try {
            if (inFlight) client.writeFile((folder_ / "big").string(), data, 0600);
            else client.removeFile((folder_ / "anything").string());
            ADD_FAILURE() << "no failure";
        } catch (const SFTPFailure& e) {
            EXPECT_EQ(e.kind(), SFTPFailure::Kind::sessionEnded);
            EXPECT_STREQ(e.what(), "The test server closed the stream.");
        }
    }
    EXPECT_FALSE(client.isOpen());
    EXPECT_FALSE(fs::exists(folder_ / "big"));
}

// Replies cut into single bytes, and several replies in one write, read the same.
TEST(ConcurrentSftpReplies, RepliesArriveWhateverTheirPieces) {
    for (const std::size_t pieceSize : {std::size_t(1), std::size_t(0)}) {
        SCOPED_TRACE(pieceSize);
        ScriptedServer server(
            [](const Packet& request) {
                // A realpath names the path back; anything else succeeds.
                if (request.type == 16)
                    return packet(104, u32(request.id) + u32(1) + str("/resolved" + request.first) + str("long") + u32(0));
                return statusReply(request.id, 0, "");
            },
            versionReply(), pieceSize);
        server.client().awaitReady();
        EXPECT_EQ(server.client().realPath("/a"), "/resolved/a");
        std::vector<std::jthread> callers;
        for (int i = 0; i < 4; ++i)
            callers.emplace_back([&, i] { EXPECT_EQ(server.client().realPath(fmt::format("/p{}", i)), fmt::format("/resolved/p{}", i)); });
        callers.clear();
        server.client().removeFile("/x");
        EXPECT_TRUE(server.client().isOpen());
    }
}

// Replies that break the protocol end the session: the request waiting fails with the reason,
// and so does every later one.
TEST(ConcurrentSftpReplies, MalformedRepliesEndTheSession) {
    const struct {
        const char* what;
        std::function<std::string(const Packet&)> reply;  // to a realpath request
        std::string version = versionReply();
    } cases[] = {
        {"empty packet", [](const Packet&) { return u32(0); }},
        {"packet longer than any reply", [](const Packet&) { return u32(300 * 1024) + std::string(16, 'x'); }},
        {"reply to no request", [](const Packet& r) { return statusReply(r.id + 1000, 0, ""); }},
        {"reply of a type the request cannot have", [](const Packet& r) { return packet(103, u32(r.id) + str("data")); }},
        {"unknown type", [](const Packet& r) { return packet(77, u32(r.id)); }},
        {"string past the end", [](const Packet& r) { return packet(104, u32(r.id) + u32(1) + u32(50) + "abc"); }},
        {"name count beyond the packet", [](const Packet& r) { return packet(104, u32(r.id) + u32(0x10000000)); }},
        {"status cut inside its code", [](const Packet& r) { return packet(101, u32(r.id) + "\x01"); }},
        {"version too old", [](const Packet& r) { return statusReply(r.id, 0, ""); }, versionReply(2)},
        {"first packet not a version", [](const Packet& r) { return statusReply(r.id, 0, ""); }, statusReply(0, 0, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.reply, c.version);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                server.client().awaitReady();
                server.client().realPath("/a");
                ADD_FAILURE() << "accepted";
            } catch (const SFTPFailure& e) {
                EXPECT_EQ(e.kind(), SFTPFailure::Kind::sessionEnded);
                EXPECT_TRUE(std::string_view(e.what()).starts_with("The SFTP server broke the protocol: ")) << e.what();
            }
        }
        EXPECT_FALSE(server.client().isOpen());
    }
}

// A server that says nothing while the client waits for it ends the session after the answer
// time-out, whatever the client waits for; one that goes on talking, however slowly, or that the
// client expects nothing of, keeps it.
TEST(ConcurrentSftpReplies, SilenceEndsTheSessionOnlyWhileAnAnswerIsAwaited) {
    using namespace std::chrono_literals;
    const auto name = [](const Packet& r, const std::string& text) {
        return packet(104, u32(r.id) + u32(1) + str(text) + str("") + u32(0));
    };
    const struct {
        const char* what;
        std::string version;
        std::function<std::string(const Packet&)> answer;
    } silent[] = {
        {"no version", "", [](const Packet& r) { return statusReply(r.id, 0, ""); }},
        {"no reply", versionReply(), [](const Packet&) { return std::string(); }},
    };
    for (const auto& c : silent) {
        SCOPED_TRACE(c.what);
        // The client waits for the version from the moment it starts, inside the server's making.
        const auto started = std::chrono::steady_clock::now();
        ScriptedServer server(c.answer, c.version, 0, 1s);
        try {
            server.client().awaitReady();
            server.client().realPath("/a");
            ADD_FAILURE() << "answered";
        } catch (const SFTPFailure& e) {
            EXPECT_EQ(e.kind(), SFTPFailure::Kind::sessionEnded);
            EXPECT_EQ(e.ending(), SFTPFailure::Ending::noAnswer);
            EXPECT_STREQ(e.what(), "No answer for 1 s.");
        }
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, 1s);
        EXPECT_LT(waited, 30s);
        EXPECT_FALSE(server.client().isOpen());
    }

    // Ten replies half a second apart: five seconds in all, and never three of silence.
    ScriptedServer slow(
        [&](const Packet& r) {
            std::this_thread::sleep_for(500ms);
            return name(r, "/slow" + r.first);
        },
        versionReply(), 0, 3s);
    slow.client().awaitReady();
    std::vector<std::jthread> callers;
    for (int i = 0; i < 10; ++i)
        callers.emplace_back([&, i] { EXPECT_EQ(slow.client().realPath(fmt::format("/{}", i)), fmt::format("/slow/{}", i)); });
    callers.clear();
    // Nothing awaited for longer than the time-out ends nothing.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(slow.client().realPath("/later"), "/slow/later");
    EXPECT_TRUE(slow.client().isOpen());
}

// A server that goes on sending but never finishes an answer, or that answers every request but
// one, ends the session as a silent one does: each whole answer has the answer time-out however
// many bytes come meanwhile, and each request a deadline of its own however many other answers
// come.
TEST(ConcurrentSftpReplies, ATrickleOrAHeldRequestEndsTheSessionInTime) {
    using namespace std::chrono_literals;
    const auto name = [](const Packet& r, const std::string& text) {
        return packet(104, u32(r.id) + u32(1) + str(text) + str("") + u32(0));
    };
    const struct {
        const char* what;
        std::size_t pieceSize;
        Pace pace;
        bool othersAsked;
        const char* says;
    } cases[] = {
        // 4 KiB a byte every 10 ms: 40 s for the answer, and never a second without a byte.
        {"an answer a byte at a time", 1, Pace{.answerTimeout = 1s, .pieceDelay = 10ms}, false,
         "No whole answer for 1 s."},
        {"one request held while others are answered", 0, Pace{.answerTimeout = 1s, .requestDeadline = 1500ms}, true,
         "A request went unanswered for 2 s."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(
            [&](const Packet& r) {
                return c.othersAsked && r.first == "/held" ? std::string() : name(r, std::string(4096, 'n'));
            },
            versionReply(), c.pieceSize, c.pace);
        server.client().awaitReady();
        std::jthread others;
        if (c.othersAsked)
            others = std::jthread([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    try {
                        server.client().realPath("/other");
                    } catch (const SFTPFailure&) {
                        return;
                    }
                    std::this_thread::sleep_for(100ms);
                }
            });
        const auto started = std::chrono::steady_clock::now();
        try {
            server.client().realPath("/held");
            ADD_FAILURE() << "answered";
        } catch (const SFTPFailure& e) {
            EXPECT_EQ(e.ending(), SFTPFailure::Ending::noAnswer);
            EXPECT_STREQ(e.what(), c.says);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_FALSE(server.client().isOpen());
    }
}

// What the watch of a connection counts as a stall, at given moments: several channels waiting
// for the server with a write in flight or a channel waiting for its start, on a connection that
// has carried something; the stall time counts from the last byte heard or from when the
// connection became busy so, whichever came later.
TEST(SftpConnectionWatchStalls, SeveralWaitingWithAWriteOrAStartAfterSilence) {
    using namespace std::chrono_literals;
    using Clock = SFTPConnectionWatch::Clock;
    const Clock::time_point at{100s};  // busy from here on
    const struct {
        const char* what;
        std::optional<Clock::duration> heard;  // after `at` when positive
        int awaiting;
        int writing;
        int opening;
        std::optional<Clock::duration> stallsAfter;  // of `at`
    } cases[] = {
        {"several wait, one writes", -1s, 2, 1, 0, 2s},
        {"several wait, one of them for its start", -1s, 2, 0, 1, 2s},
        {"a byte came after they became busy", 1s, 2, 1, 1, 3s},
        {"one waits alone for its start", -1s, 1, 0, 1, std::nullopt},
        {"several wait, neither writing nor starting", -1s, 3, 0, 0, std::nullopt},
        {"nothing was heard on the connection yet", std::nullopt, 2, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SFTPConnectionWatch watch(2s);
        if (c.heard && *c.heard < 0s) watch.noteHeard(at + *c.heard);
        for (int i = 0; i < c.awaiting; ++i) watch.startsAwaiting(at);
        for (int i = 0; i < c.writing; ++i) watch.startsWriting(at);
        for (int i = 0; i < c.opening; ++i) watch.startsOpening(at);
        if (c.heard && *c.heard >= 0s) watch.noteHeard(at + *c.heard);
        if (c.stallsAfter) EXPECT_EQ(watch.stallsAt(), std::optional(at + *c.stallsAfter));
        else EXPECT_EQ(watch.stallsAt(), std::nullopt);
        // Once the channel has started and nothing is written, the others may take their time.
        for (int i = 0; i < c.opening; ++i) watch.stopsOpening();
        if (c.writing == 0) EXPECT_EQ(watch.stallsAt(), std::nullopt);
    }
}

// Channels of one connection share a watch: when nothing at all comes on any of them for the
// stall time while several wait for the server and one writes or waits for its start, the waiting
// ones end as stalled at once. One channel waiting alone, channels that neither write nor start,
// and a connection on which answers still come wait for their own answer time-out instead.
TEST(ConcurrentSftpReplies, AConnectionStalledUnderSeveralChannelsEndsEarly) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        bool secondWaits;
        bool secondStarts;
        bool firstWrites;
        bool secondTalks;
        bool stalls;
    } cases[] = {
        {"several wait, one writes", true, true, true, false, true},
        {"several wait, one for its start", true, false, false, false, true},
        {"one waits alone", false, true, true, false, false},
        {"nothing is written", true, true, false, false, false},
        {"answers still come on another channel", true, true, true, true, false},
    };
    const Bytes data(64 * 1024, 0x33);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Pace pace{.answerTimeout = 1s, .watch = std::make_shared<SFTPConnectionWatch>(200ms)};
        // Opens are answered; writes and every other request never are.
        ScriptedServer first(
            [](const Packet& r) { return r.type == 3 ? packet(102, u32(r.id) + str("h")) : std::string(); },
            versionReply(), 0, pace);
        first.client().awaitReady();
        // A channel that never starts waits from the moment it is opened.
        std::atomic<int> secondAsked = 0;
        ScriptedServer second(
            [&secondAsked](const Packet& r) {
                ++secondAsked;
                return r.first == "/talk" ? packet(104, u32(r.id) + u32(1) + str("/t") + str("") + u32(0))
                                          : std::string();
            },
            c.secondStarts ? versionReply() : std::string(), 0, pace);
        if (c.secondStarts) second.client().awaitReady();
        std::jthread waiting, talking;
        if (c.secondWaits && c.secondStarts)
            waiting = std::jthread([&] {
                try {
                    second.client().realPath("/wait");
                } catch (const SFTPFailure&) {
                }
            });
        if (c.secondTalks)
            talking = std::jthread([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    try {
                        second.client().realPath("/talk");
                    } catch (const SFTPFailure&) {
                        return;
                    }
                    std::this_thread::sleep_for(50ms);
                }
            });
        // The second channel's opening and request go first: the first one's wait starts once they
        // have come.
        const bool secondAsks = (c.secondWaits && c.secondStarts) || c.secondTalks;
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             (!second.opened() || (secondAsks && secondAsked == 0)) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        const auto started = std::chrono::steady_clock::now();
        try {
            if (c.firstWrites) first.client().writeFile("/f", ByteView(data), 0600);
            else first.client().realPath("/quiet");
            ADD_FAILURE() << "answered";
        } catch (const SFTPFailure& e) {
            EXPECT_EQ(e.ending(), c.stalls ? SFTPFailure::Ending::stalled : SFTPFailure::Ending::noAnswer) << e.what();
        }
        const auto waited = std::chrono::steady_clock::now() - started;
        if (c.stalls) EXPECT_LT(waited, 1s);
        else EXPECT_GE(waited, 1s);
        talking.request_stop();
        second.client().abandon("done");
    }
}

// A continuation that fails after its reply arrived, as when another call gives the session up
// while it runs and its next request finds the session ended, fails the caller waiting for that
// reply with the session's end instead of leaving it waiting for good.
TEST(ConcurrentSftpReplies, AContinuationCutShortByTheSessionsEndFailsItsWaitingCaller) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        bool givenUp;  // ended by another call while the continuation ran, or by the continuation's failure
        const char* reason;
    } cases[] = {
        {"session given up meanwhile", true, "The connection to the server was given up."},
        {"continuation failed", false, "The SFTP session failed: no room for the next request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server([](const Packet& r) { return packet(104, u32(r.id) + u32(1) + str("/a") + str("") + u32(0)); });
        SFTPClient& client = server.client();
        client.awaitReady();
        SFTPClient::Exchange exchange(client);
        const std::size_t first = exchange.send(sftp::realpath("/a"), [&](const sftp::Reply&) {
            if (!c.givenUp) throw std::runtime_error("no room for the next request");
            client.abandon(c.reason);
            exchange.send(sftp::realpath("/b"));
        });
        // A caller passed by would wait for good: after 20 s a stop ends its wait, as a failure.
        std::stop_source giveUp;
        std::jthread watchdog([&](std::stop_token done) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait_for(lock, done, 20s, [] { return false; });
            if (!done.stop_requested()) giveUp.request_stop();
        });
        try {
            exchange.await(first, giveUp.get_token());
            ADD_FAILURE() << "answered";
        } catch (const SFTPFailure& e) {
            EXPECT_EQ(e.kind(), SFTPFailure::Kind::sessionEnded);
            EXPECT_STREQ(e.what(), c.reason);
        } catch (const VaelProcessError&) {
            ADD_FAILURE() << "still waiting after 20 s";
        }
        watchdog.request_stop();
        EXPECT_FALSE(client.isOpen());
    }
}

// A listing keeps only names an entry of the folder can have: none holding a NUL or a "/", and
// not "." or "..". Any other bytes, control characters among them, are the name as it stands.
TEST(ConcurrentSftpReplies, AListingKeepsOnlyNamesOfEntries) {
    std::atomic<int> listed{0};
    ScriptedServer server([&](const Packet& r) {
        if (r.type == 11) return packet(102, u32(r.id) + str("dir"));
        if (r.type == 12 && listed++ == 0) {
            const std::vector<std::string> names{"kept", "tab\tand\nline", std::string("nul\0cut", 7), "a/b", ".", "..",
                                                 ""};
            std::string body = u32(r.id) + u32(std::uint32_t(names.size()));
            for (const auto& n : names) body += str(n) + str("") + u32(0);
            return packet(104, body);
        }
        if (r.type == 12) return statusReply(r.id, 1, "");
        return statusReply(r.id, 0, "");
    });
    server.client().awaitReady();
    std::vector<std::string> names;
    for (const auto& entry : server.client().readDirectory("/d")) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "tab\tand\nline"}));
}

// A listing the server never ends stops at its bound, by names or by their bytes, with a
// failure of its own; the session goes on.
TEST(ConcurrentSftpReplies, AListingWithoutEndStopsAtItsBound) {
    const struct {
        const char* what;
        std::size_t nameBytes;
        std::size_t maxNames;
        std::size_t maxBytes;
        const char* says;
    } cases[] = {
        {"many names", 8, 5000, 1 << 30, "Cannot list /d: the server sent more than 5000 names or 1024 MiB of names"},
        {"long names", 2000, 1'000'000, 1 << 20, "Cannot list /d: the server sent more than 1000000 names or 1 MiB of names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> replies{0};
        ScriptedServer server([&](const Packet& r) {
            if (r.type == 11) return packet(102, u32(r.id) + str("dir"));  // opendir
            if (r.type == 12) {                                             // readdir: 100 names, for ever
                std::string names;
                for (int i = 0; i < 100; ++i)
                    names += str(fmt::format("{:0>{}}", replies * 100 + i, c.nameBytes)) + str("") + u32(0);
                ++replies;
                return packet(104, u32(r.id) + u32(100) + names);
            }
            if (r.type == 16) return packet(104, u32(r.id) + u32(1) + str("/home") + str("") + u32(0));
            return statusReply(r.id, 0, "");
        });
        server.client().awaitReady();
        try {
            server.client().readDirectory("/d", {}, c.maxNames, c.maxBytes);
            ADD_FAILURE() << "the listing ended";
        } catch (const SFTPFailure& e) {
            EXPECT_EQ(e.kind(), SFTPFailure::Kind::status);
            EXPECT_TRUE(std::string_view(e.what()).starts_with(c.says)) << e.what();
        }
        // No more than a few replies past the bound were asked for.
        EXPECT_LE(std::size_t(replies.load()) * 100, std::min(c.maxNames, c.maxBytes / c.nameBytes) + 300);
        EXPECT_EQ(server.client().realPath("."), "/home");
    }
}

// A handle longer than the protocol allows and a read answered with more than was asked are
// refused as well; so is data the caller never asked for.
TEST(ConcurrentSftpReplies, OversizedHandlesAndDataAreRefused) {
    for (const bool longHandle : {true, false}) {
        SCOPED_TRACE(longHandle ? "handle" : "data");
        ScriptedServer server([&](const Packet& r) {
            if (r.type == 3) return packet(102, u32(r.id) + str(std::string(longHandle ? 257 : 4, 'h')));
            if (r.type == 8) return packet(105, u32(r.id) + u32(0));
            if (r.type == 5) return packet(103, u32(r.id) + str(std::string(SFTPClient::readBytes + 1, 'd')));
            return statusReply(r.id, 0, "");
        });
        server.client().awaitReady();
        EXPECT_THROW(server.client().readFile("/f", 1 << 20, [](std::uint64_t, std::string_view) {}), SFTPFailure);
        EXPECT_FALSE(server.client().isOpen());
    }
}

}  // namespace
}  // namespace vael
