#pragma once
// One SFTP (version 3) session over a byte stream, in production an ssh subsystem channel. Any
// number of threads use one client at once, and each may keep many requests in flight: every
// request gets an id of its own and goes out at once, and its reply is matched by that id,
// whatever order the server answers in. One thread of the client does all reading and writing
// of the stream, so no caller ever blocks another on a pipe.
//
// A reply that breaks the protocol (a bad length, an id nobody is waiting for, a type its
// request cannot have, more data than was asked for) ends the session, as does the end of the
// stream: every request still waiting fails with the reason, and so does every later one. So
// does a server that keeps the client waiting. With an answer time-out, a session that waits for
// the server (its version, a reply, or room to send) ends once no whole packet has come for that
// long: a server that stopped answering, and one that sends a byte now and then but never
// finishes an answer, alike (a data reply of 32 KiB thus needs about 550 bytes a second). Each
// request also has a deadline of its own, counted from when it left for the server: a server
// that goes on answering others never keeps one waiting past it. Its stream is then abandoned,
// since such a server may never read or close it.
//
// Channels of one connection may share a watch (SFTPConnectionWatch): some servers stall the
// whole connection once several of its channels are busy and some write or start. A session
// waiting for the server ends when nothing at all has come on any channel of its connection for
// the watch's stall time while several of them waited and writes were in flight or a channel
// waited for its start, long before its own answer time-out.

#include "VaelBeamCore/SFTP/SFTPProtocol.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vael {

// The stream to the server. The client polls the descriptors from its own thread.
class SFTPTransport {
public:
    virtual ~SFTPTransport() = default;
    // The server's bytes arrive here, and requests go there (non-blocking; they may be one).
    virtual int fromServerFd() const = 0;
    virtual int toServerFd() const = 0;
    // Messages beside the stream (a tool's standard error), or -1; drained when readable.
    virtual int messagesFd() const { return -1; }
    virtual void drainMessages() {}
    // Called once the session has started: what was said while connecting (a host key newly
    // learned) is no part of a later failure.
    virtual void forgetMessages() {}
    // Once the stream has ended or broken: what ended it, for the error every waiting request
    // gets (for a tool, its message and exit). May wait a little for a tool to end.
    virtual std::string endReason() = 0;
    // The server stopped answering: the stream is given up at once, without waiting for it to
    // end by itself.
    virtual void abandon() {}
};

// A request the server answered with a failure, or a session that ended before the answer.
class SFTPFailure : public std::runtime_error {
public:
    enum class Kind { status, sessionEnded };
    // Why a session ended: its stream ended or broke (or the client closed it), the server broke
    // the protocol, the server did not answer in time, or the connection stalled under several
    // channels writing at once.
    enum class Ending { closed, protocolBroken, noAnswer, stalled };

    SFTPFailure(Kind kind, std::uint32_t status, const std::string& message, bool answered = true,
                Ending ending = Ending::closed, std::string place = {})
        : std::runtime_error(message),
          kind_(kind),
          status_(status),
          answered_(answered),
          ending_(ending),
          place_(std::move(place)) {}

    Kind kind() const { return kind_; }
    // For a `sessionEnded` failure: what ended the session.
    Ending ending() const { return ending_; }
    // The status code of a `status` failure.
    std::uint32_t status() const { return status_; }
    // Whether the server had answered any request of the failed operation: a session that ended
    // before that may have ended before the operation reached the server at all.
    bool answered() const { return answered_; }
    // For a `status` failure: the path the server's answer is about, as far as the request tells
    // it: a folder listed, the folder an item was to be made, removed or renamed in, a file read.
    const std::string& place() const { return place_; }

private:
    Kind kind_;
    std::uint32_t status_;
    bool answered_;
    Ending ending_;
    std::string place_;
};

// Shared by the sessions that are channels of one connection: when the connection last carried
// any byte, how many of its channels wait for the server (for its version or an answer), how many
// have writes in flight and how many wait for their start, and since when several wait with
// writes or a start among them. A server answers a write, and starts a channel beside working
// ones, within moments: a server that does neither while it sends nothing at all is stalled,
// where one that works through slower requests need not be.
class SFTPConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;
    explicit SFTPConnectionWatch(std::chrono::milliseconds stallAfter) : stallAfter_(stallAfter) {}

    void noteHeard(Clock::time_point now) { lastHeard_.store(now.time_since_epoch().count()); }
    void startsAwaiting(Clock::time_point now);
    void stopsAwaiting() { awaiting_.fetch_sub(1); }
    void startsWriting(Clock::time_point now);
    void stopsWriting() { writing_.fetch_sub(1); }
    // A channel waits for the server's version.
    void startsOpening(Clock::time_point now);
    void stopsOpening() { opening_.fetch_sub(1); }
    // When the connection counts as stalled should nothing come on it before: never (nullopt)
    // unless something was heard on it, several of its channels wait for the server, and writes
    // are in flight or a channel waits for its start.
    std::optional<Clock::time_point> stallsAt() const;
    std::chrono::milliseconds stallAfter() const { return stallAfter_; }

private:
    void noteSince(Clock::time_point now);

    const std::chrono::milliseconds stallAfter_;
    std::atomic<Clock::rep> lastHeard_{0};
    std::atomic<Clock::rep> since_{0};
    std::atomic<int> awaiting_{0};
    std::atomic<int> writing_{0};
    std::atomic<int> opening_{0};
};

class SFTPClient {
public:
    // Sends the opening request at once; the server's version arrives on the client's thread.
    // `answerTimeout` (zero: none) is how long the session waits for a whole packet from the
    // server while it expects something of it, before it ends with Ending::noAnswer;
    // `startTimeout` (zero: the answer time-out) how long it waits for the server's version; and
    // `requestDeadline` (zero: requestDeadlineFactor times the answer time-out) how long any one
    // request may go unanswered once it left for the server. `watch`, when given, is shared with
    // the other channels of the same connection.
    explicit SFTPClient(std::unique_ptr<SFTPTransport> transport,
                        std::chrono::milliseconds answerTimeout = std::chrono::milliseconds::zero(),
                        std::chrono::milliseconds startTimeout = std::chrono::milliseconds::zero(),
                        std::shared_ptr<SFTPConnectionWatch> watch = nullptr,
                        std::chrono::milliseconds requestDeadline = std::chrono::milliseconds::zero());
    // A request waits behind what the transport holds for the server (the ssh channel's window,
    // the network's buffers): on a slow link that takes far longer than one answer.
    static constexpr int requestDeadlineFactor = 5;
    // Requests still waiting fail; the stream is closed before the transport goes.
    ~SFTPClient();
    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    // Waits for the server's version. Throws SFTPFailure (sessionEnded) when the session ended
    // first or the server speaks an older version, and VaelProcessError::cancelled on a stop.
    void awaitReady(std::stop_token stop = {});
    // Whether the version has arrived (and the session has not ended since).
    bool isReady() const;
    // False once the session has ended.
    bool isOpen() const;
    // Whether the version ever arrived, even on a session that has ended since.
    bool hasStarted() const;
    // How long the version took to arrive after the client was made; nullopt before it has.
    std::optional<std::chrono::milliseconds> startTime() const;
    // Whether the server's version names `extension`; false before it has arrived.
    bool offers(std::string_view extension) const;
    // Ends the session now with `reason` (Ending::closed): every waiting request fails, and so
    // does every later one; the stream is given up.
    void abandon(const std::string& reason);

    // The operations. Each blocks its caller until done and throws SFTPFailure: `status` with a
    // sentence naming the operation, the path and the server's reason, or `sessionEnded`. A stop
    // request throws VaelProcessError::cancelled once the requests already sent are settled
    // (a file being written loses its temporary name first).

    std::string realPath(const std::string& path, std::stop_token stop = {});
    // The attributes of what `path` names (with `followLinks`, of what a symbolic link there
    // points to), or nullopt when the server answers that there is no such file.
    std::optional<sftp::Attributes> attributes(const std::string& path, bool followLinks, std::stop_token stop = {});
    void makeDirectory(const std::string& path, std::uint32_t permissions, std::stop_token stop = {});
    void removeFile(const std::string& path, std::stop_token stop = {});
    void removeDirectory(const std::string& path, std::stop_token stop = {});
    // A file at `to` is replaced atomically where the server offers posix-rename; otherwise the
    // protocol's rename fails when `to` exists, and with `always` the file in the way is then
    // removed and the rename made again (a folder in the way is never removed).
    enum class Replacing { whereAtomic, always };
    void rename(const std::string& from, const std::string& to, Replacing replacing, std::stop_token stop = {});
    // The entries of a folder as the server lists them, without "." and "..", and without names
    // no entry of one folder can have (sftp::isEntryName: a "/" or a NUL in it). A listing of
    // more than `maxNames` names or `maxBytes` bytes of names fails (a `status` failure of its
    // own), however long the server goes on.
    static constexpr std::size_t maxListingNames = 1'000'000;
    static constexpr std::size_t maxListingBytes = 128 * 1024 * 1024;
    std::vector<sftp::NameEntry> readDirectory(const std::string& path, std::stop_token stop = {},
                                               std::size_t maxNames = maxListingNames,
                                               std::size_t maxBytes = maxListingBytes);

    // Writes the pieces `nextPiece` gives (each valid until the next call; an empty one ends the
    // file) to a new file beside `path` under a temporary name (`temporary`, or a fresh name
    // beside it when empty), created with `permissions`,
    // sets `finalAttributes` on it (where the server refuses, the file keeps what it has), and
    // only when every write succeeded renames it over `path`. Writes of up to writeBytes each
    // are in flight at once, within writeWindow. On any failure the temporary file is removed.
    void writeFile(const std::string& path, const std::function<ByteView()>& nextPiece, std::uint32_t permissions,
                   const std::optional<sftp::Attributes>& finalAttributes, std::stop_token stop = {},
                   const std::string& temporary = {});
    // The same for bytes at hand, with every step after the open sent by the client's thread as
    // soon as the answer it waits for arrives: the caller wakes once, when the file is in place.
    void writeFile(const std::string& path, ByteView data, std::uint32_t permissions, std::stop_token stop = {},
                   const std::string& temporary = {});
    // Writes several such files at once, each as above, and returns once every one is in place or
    // has failed: the caller wakes once for all of them. Throws the failure of the first one (in
    // their order) that failed, whose index is then in `failedIndex`.
    struct FileBytes {
        std::string path;
        ByteView data;
        std::string temporary;  // empty: a fresh name
    };
    void writeFiles(std::span<const FileBytes> files, std::uint32_t permissions, std::size_t& failedIndex,
                    std::stop_token stop = {});
    // Reads the whole file into `sink`, which gets pieces at their offsets (in any order, and
    // possibly past the end before the end is known: the caller keeps what lies below the
    // returned size). Its attributes with `size` set to the bytes read, or nullopt once the file
    // holds more than `maxBytes` (then reading stops).
    std::optional<sftp::Attributes> readFile(const std::string& path, std::uint64_t maxBytes,
                                             const std::function<void(std::uint64_t, std::string_view)>& sink,
                                             std::stop_token stop = {});

    // The name a file of `path` is written under until it is renamed into place: `path`,
    // ".part-" and a new UUID. One left behind by a killed writer stays under it.
    static std::string temporaryPathFor(const std::string& path);
    static bool isTemporaryName(std::string_view name);

    static constexpr std::uint32_t writeBytes = 32 * 1024;
    static constexpr std::size_t writeWindow = 64;
    static constexpr std::uint32_t readBytes = 32 * 1024;
    static constexpr std::size_t readWindow = 64;

    class Exchange;

private:
    struct ExchangeState;
    struct BytesWrite;
    using Continuation = std::function<void(const sftp::Reply&)>;
    struct Pending {
        std::shared_ptr<ExchangeState> exchange;
        std::size_t index = 0;
        std::uint32_t replyTypes = 0;
        std::uint32_t maxDataBytes = 0;
        bool isWrite = false;
        Continuation then;
    };

    std::size_t send(const std::shared_ptr<ExchangeState>& exchange, const sftp::Request& request, Continuation then);
    // `atomicAttempt`: the answer to a posix-rename already sent for this rename.
    void rename(Exchange& exchange, const std::string& from, const std::string& to, Replacing replacing,
                std::stop_token stop, const sftp::Reply* atomicAttempt = nullptr);
    // Removes the temporary file of a write that failed, closing its handle first when it is
    // open (waiting for the open's answer when it has not come).
    void abandonWrite(Exchange& exchange, std::size_t opening, std::optional<std::string> handle,
                      const std::string& temporary);
    void run();
    // The server's version first, then replies; throws sftp::ProtocolError.
    void handlePacket(std::span<const std::uint8_t> packet, bool& haveVersion);
    // Ends the session with `reason`: every waiting request fails, and so does every later one.
    void endSession(std::unique_lock<std::mutex>& lock, const std::string& reason,
                    SFTPFailure::Ending ending = SFTPFailure::Ending::closed);
    static void failExchange(ExchangeState& exchange, const std::string& reason, SFTPFailure::Ending ending);
    void wake();
    void noteWriteAnswered();

    std::unique_ptr<SFTPTransport> transport_;
    const std::chrono::milliseconds answerTimeout_;
    const std::chrono::milliseconds startTimeout_;
    const std::chrono::milliseconds requestDeadline_;
    const std::shared_ptr<SFTPConnectionWatch> watch_;
    bool abandoning_ = false;
    int wakeFd_ = -1;

    const std::chrono::steady_clock::time_point createdAt_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::condition_variable_any readyChanged_;
    std::optional<sftp::Version> version_;
    std::optional<std::chrono::milliseconds> startTime_;
    std::optional<std::string> ended_;  // why the session ended
    SFTPFailure::Ending ending_ = SFTPFailure::Ending::closed;
    std::unordered_map<std::uint32_t, Pending> pending_;
    // Exchanges whose continuation failed after its reply left pending_: they fail with the session.
    std::vector<std::shared_ptr<ExchangeState>> interrupted_;
    std::size_t writesInFlight_ = 0;
    std::uint32_t nextId_ = 1;
    std::string outgoing_;            // bytes for the server the client's thread has not taken yet
    // Every byte ever queued for the server, and each request by the count at its last byte, until
    // the client's thread has written that far and the request's deadline starts.
    std::uint64_t queuedBytes_ = 0;
    std::deque<std::pair<std::uint32_t, std::uint64_t>> queuedRequests_;
    bool threadWantsWrite_ = true;    // the client's thread will write without being woken
    bool wakePending_ = false;
    bool stopping_ = false;
    std::thread::id ioThread_;

    std::thread thread_;  // last: started once the state above is ready
};

// Requests of one caller. Each goes out as it is added; the replies are kept by index until the
// exchange goes. An exchange dropped with requests in flight is fine: their replies are
// discarded when they come. One thread uses an exchange at a time.
class SFTPClient::Exchange {
public:
    explicit Exchange(SFTPClient& client);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // The index of the request's reply. Throws SFTPFailure (sessionEnded) when the session has
    // ended. `then`, when given, runs on the client's thread as soon as the reply arrives and
    // before `await` can see it; it may send more requests on this exchange (and so keep it
    // unanswered) but must never wait.
    std::size_t send(const sftp::Request& request, Continuation then = {});
    // No continuation of this exchange runs once this returns (one running has finished).
    void stopContinuations();
    // Waits for that reply. Throws SFTPFailure (sessionEnded) when the session ends first, and
    // VaelProcessError::cancelled on a stop.
    const sftp::Reply& await(std::size_t index, std::stop_token stop = {});
    // Waits until at most `count` requests are unanswered.
    void awaitUnanswered(std::size_t count, std::stop_token stop = {});
    std::size_t unanswered() const;
    // The reply at `index` when it has come, else null; valid while the exchange lives.
    const sftp::Reply* replyIfAnswered(std::size_t index) const;

private:
    SFTPClient& client_;
    std::shared_ptr<ExchangeState> state_;
};

}  // namespace vael
