#include "VaelBeamCore/SFTP/SFTPClient.hpp"

#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace vael {

namespace {

std::string statusText(std::uint32_t code) {
    switch (code) {
    case sftp::Status::ok: return "Success";
    case sftp::Status::eof: return "End of file";
    case sftp::Status::noSuchFile: return "No such file";
    case sftp::Status::permissionDenied: return "Permission denied";
    case sftp::Status::failure: return "Failure";
    case sftp::Status::badMessage: return "Bad message";
    case sftp::Status::noConnection: return "No connection";
    case sftp::Status::connectionLost: return "Connection lost";
    case sftp::Status::opUnsupported: return "Operation unsupported";
    default: return "Error " + std::to_string(code);
    }
}

// The server's own words, made fit for a message: valid UTF-8, one line, and bounded.
std::string serverReason(const sftp::Reply& reply) {
    std::string text = text::validUtf8(reply.message);
    for (char& c : text) {
        if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
    }
    constexpr std::size_t limit = 300;
    if (text.size() > limit) text = text::validUtf8(text.substr(0, limit));
    text = text::trimmed(text);
    return text.empty() ? statusText(reply.status) : text;
}

// The folder an item is made, removed or renamed in: what the server's permissions are about.
std::string folderOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

// Throws the failure a reply that is not the hoped-for one stands for: its status, or (for a
// success where a value was due) a failure. `place` is what the answer is about (`path` when
// empty).
[[noreturn]] void fail(const sftp::Reply& reply, std::string_view action, std::string_view path,
                       std::string_view place = {}) {
    const bool isStatus = reply.type == sftp::PacketType::status;
    const std::uint32_t code = isStatus && reply.status != sftp::Status::ok ? reply.status : sftp::Status::failure;
    const std::string reason = isStatus && reply.status != sftp::Status::ok ? serverReason(reply) : statusText(code);
    throw SFTPFailure(SFTPFailure::Kind::status, code,
                      std::string(action) + " " + text::validUtf8(path) + ": " + reason, true,
                      SFTPFailure::Ending::closed, std::string(place.empty() ? path : place));
}

void requireOK(const sftp::Reply& reply, std::string_view action, std::string_view path, std::string_view place = {}) {
    if (!reply.isOK()) fail(reply, action, path, place);
}

bool isStatus(const sftp::Reply& reply, std::uint32_t code) {
    return reply.type == sftp::PacketType::status && reply.status == code;
}

}  // namespace

struct SFTPClient::ExchangeState {
    struct Slot {
        bool answered = false;
        sftp::Reply reply;
    };
    std::condition_variable_any changed;
    // Guarded by the client's mutex. A deque, so a reply handed out stays where it is while
    // later requests are added.
    std::deque<Slot> slots;
    std::size_t unanswered = 0;
    bool anyAnswered = false;
    bool abandoned = false;              // the exchange is gone: replies are dropped
    bool continuationsStopped = false;
    bool continuationRunning = false;
    // What the exchange's one waiting caller waits for, so that only a reply that may end its
    // wait wakes it (the others would cost a context switch each).
    static constexpr std::size_t none = std::size_t(-1);
    std::size_t awaitedSlot = none;
    std::size_t awaitedUnanswered = none;
    bool awaitingContinuation = false;
    std::optional<std::string> failure;  // the session ended with requests of this exchange waiting
    SFTPFailure::Ending ending = SFTPFailure::Ending::closed;

    SFTPFailure ended() const {
        return SFTPFailure(SFTPFailure::Kind::sessionEnded, 0, *failure, anyAnswered, ending);
    }
};

void SFTPConnectionWatch::noteSince(Clock::time_point now) {
    // Silence counts from when the connection became busy so, not from a quiet spell before.
    const Clock::rep value = now.time_since_epoch().count();
    Clock::rep seen = since_.load();
    while (seen < value && !since_.compare_exchange_weak(seen, value)) {
    }
}

void SFTPConnectionWatch::startsAwaiting(Clock::time_point now) {
    if (awaiting_.fetch_add(1) + 1 == 2) noteSince(now);
}

void SFTPConnectionWatch::startsWriting(Clock::time_point now) {
    if (writing_.fetch_add(1) == 0) noteSince(now);
}

void SFTPConnectionWatch::startsOpening(Clock::time_point now) {
    if (opening_.fetch_add(1) == 0) noteSince(now);
}

std::optional<SFTPConnectionWatch::Clock::time_point> SFTPConnectionWatch::stallsAt() const {
    const Clock::rep heard = lastHeard_.load();
    if (heard == 0 || awaiting_.load() < 2 || (writing_.load() < 1 && opening_.load() < 1)) return std::nullopt;
    return Clock::time_point(Clock::duration(std::max(heard, since_.load()))) + stallAfter_;
}

SFTPClient::SFTPClient(std::unique_ptr<SFTPTransport> transport, std::chrono::milliseconds answerTimeout,
                       std::chrono::milliseconds startTimeout, std::shared_ptr<SFTPConnectionWatch> watch,
                       std::chrono::milliseconds requestDeadline)
    : transport_(std::move(transport)),
      answerTimeout_(answerTimeout),
      startTimeout_(startTimeout > std::chrono::milliseconds::zero() &&
                            (answerTimeout <= std::chrono::milliseconds::zero() || startTimeout < answerTimeout)
                        ? startTimeout
                        : answerTimeout),
      requestDeadline_(requestDeadline > std::chrono::milliseconds::zero() ? requestDeadline
                                                                            : answerTimeout * requestDeadlineFactor),
      watch_(std::move(watch)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // The opening request goes first, before any caller can queue one.
    outgoing_ = sftp::encodeInit();
    queuedBytes_ = outgoing_.size();
    thread_ = std::thread([this] { run(); });
}

SFTPClient::~SFTPClient() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake();
    }
    thread_.join();
    {
        std::unique_lock lock(mutex_);
        if (!ended_) endSession(lock, "The SFTP session was closed.");
    }
    transport_.reset();
    ::close(wakeFd_);
}

void SFTPClient::wake() {
    if (wakePending_) return;
    wakePending_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeFd_, &one, sizeof one);
}

void SFTPClient::awaitReady(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    readyChanged_.wait(lock, stop, [&] { return version_ || ended_; });
    if (ended_) throw SFTPFailure(SFTPFailure::Kind::sessionEnded, 0, *ended_, false, ending_);
    if (!version_) throw VaelProcessError::cancelled();
}

bool SFTPClient::isReady() const {
    std::lock_guard lock(mutex_);
    return version_ && !ended_;
}

bool SFTPClient::hasStarted() const {
    std::lock_guard lock(mutex_);
    return version_.has_value();
}

std::optional<std::chrono::milliseconds> SFTPClient::startTime() const {
    std::lock_guard lock(mutex_);
    return startTime_;
}

bool SFTPClient::isOpen() const {
    std::lock_guard lock(mutex_);
    return !ended_;
}

void SFTPClient::abandon(const std::string& reason) {
    std::unique_lock lock(mutex_);
    endSession(lock, reason);
    // The stream itself is given up by the client's thread, which alone touches it.
    abandoning_ = true;
    wake();
}

bool SFTPClient::offers(std::string_view extension) const {
    std::lock_guard lock(mutex_);
    return version_ && version_->offers(extension);
}

std::size_t SFTPClient::send(const std::shared_ptr<ExchangeState>& exchange, const sftp::Request& request,
                             Continuation then) {
    std::unique_lock lock(mutex_);
    if (ended_) throw SFTPFailure(SFTPFailure::Kind::sessionEnded, 0, *ended_, exchange->anyAnswered, ending_);
    std::uint32_t id = nextId_++;
    while (pending_.contains(id)) id = nextId_++;
    const std::size_t before = outgoing_.size();
    request.appendPacket(outgoing_, id);
    queuedBytes_ += outgoing_.size() - before;
    queuedRequests_.emplace_back(id, queuedBytes_);
    const std::size_t index = exchange->slots.size();
    exchange->slots.emplace_back();
    ++exchange->unanswered;
    const bool isWrite = request.type == sftp::PacketType::write;
    if (isWrite && writesInFlight_++ == 0 && watch_) watch_->startsWriting(std::chrono::steady_clock::now());
    pending_.emplace(id, Pending{exchange, index, request.replyTypes, request.maxDataBytes, isWrite, std::move(then)});
    // The client's own thread (sending from a continuation) takes the bytes before it next waits.
    if (!threadWantsWrite_ && std::this_thread::get_id() != ioThread_) wake();
    return index;
}

void SFTPClient::noteWriteAnswered() {
    if (--writesInFlight_ == 0 && watch_) watch_->stopsWriting();
}

void SFTPClient::endSession(std::unique_lock<std::mutex>&, const std::string& reason, SFTPFailure::Ending ending) {
    if (ended_) return;
    ended_ = reason;
    ending_ = ending;
    outgoing_.clear();
    queuedRequests_.clear();
    if (writesInFlight_ > 0 && watch_) watch_->stopsWriting();
    writesInFlight_ = 0;
    std::unordered_set<ExchangeState*> waiting;
    for (auto& [id, pending] : pending_)
        if (waiting.insert(pending.exchange.get()).second) failExchange(*pending.exchange, reason, ending);
    for (const auto& exchange : interrupted_)
        if (waiting.insert(exchange.get()).second) failExchange(*exchange, reason, ending);
    pending_.clear();
    interrupted_.clear();
    readyChanged_.notify_all();
}

void SFTPClient::failExchange(ExchangeState& exchange, const std::string& reason, SFTPFailure::Ending ending) {
    exchange.failure = reason;
    exchange.ending = ending;
    exchange.changed.notify_all();
}

void SFTPClient::handlePacket(std::span<const std::uint8_t> packet, bool& haveVersion) {
    if (!haveVersion) {
        sftp::Version version = sftp::decodeVersion(packet);
        if (version.version < 3)
            throw sftp::ProtocolError("the server speaks SFTP version " + std::to_string(version.version) +
                                      ", and version 3 is needed");
        std::lock_guard lock(mutex_);
        transport_->forgetMessages();
        version_ = std::move(version);
        startTime_ =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - createdAt_);
        haveVersion = true;
        readyChanged_.notify_all();
        return;
    }
    sftp::Reply reply = sftp::decodeReply(packet);
    Pending pending;
    bool continues = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(reply.id);
        if (found == pending_.end())
            throw sftp::ProtocolError("the server answered a request that is not waiting (id " +
                                      std::to_string(reply.id) + ")");
        // Checked while the request still waits, so the session's end reaches its caller.
        if (!(found->second.replyTypes & sftp::replyBit(reply.type)))
            throw sftp::ProtocolError("the server answered with a reply of the wrong type (" +
                                      std::to_string(unsigned(reply.type)) + ")");
        if (reply.type == sftp::PacketType::data && reply.bytes.size() > found->second.maxDataBytes)
            throw sftp::ProtocolError("the server sent more data than was asked for");
        pending = std::move(found->second);
        pending_.erase(found);
        if (pending.isWrite) noteWriteAnswered();
        continues = pending.then && !pending.exchange->continuationsStopped;
        if (continues) pending.exchange->continuationRunning = true;
    }
    // Outside the lock, since it sends; before the reply counts as answered, so whatever it
    // sends keeps the exchange unanswered without a gap.
    if (continues) {
        try {
            pending.then(reply);
        } catch (...) {
            // The reply's request no longer waits, so the session's end would pass its exchange
            // by: a caller waiting for that reply learns of the end here, or when the session
            // ends for this failure.
            std::lock_guard lock(mutex_);
            pending.exchange->continuationRunning = false;
            if (ended_) failExchange(*pending.exchange, *ended_, ending_);
            else interrupted_.push_back(pending.exchange);
            pending.exchange->changed.notify_all();
            throw;
        }
    }
    std::lock_guard lock(mutex_);
    ExchangeState& exchange = *pending.exchange;
    if (continues) exchange.continuationRunning = false;
    --exchange.unanswered;
    exchange.anyAnswered = true;
    if (!exchange.abandoned) {
        auto& slot = exchange.slots[pending.index];
        slot.answered = true;
        slot.reply = std::move(reply);
    }
    if (exchange.awaitedSlot == pending.index ||
        (exchange.awaitedUnanswered != ExchangeState::none && exchange.unanswered <= exchange.awaitedUnanswered) ||
        (continues && exchange.awaitingContinuation))
        exchange.changed.notify_all();
}

void SFTPClient::run() {
    // A server that went away must not end this process with SIGPIPE: the signal stays blocked on
    // this thread, the only one that writes to the stream, and the write reports EPIPE instead.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    {
        std::lock_guard lock(mutex_);
        ioThread_ = std::this_thread::get_id();
    }

    sftp::PacketReader reader;
    std::string sending;
    std::size_t sent = 0;
    std::uint64_t written = 0;  // every byte written to the stream
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::optional<std::string> endReason;
    SFTPFailure::Ending ending = SFTPFailure::Ending::closed;
    bool haveVersion = false;
    using Clock = std::chrono::steady_clock;
    // The wait for an answer counts from the last whole packet, or from the moment the session
    // began to expect something when it expected nothing before: bytes that finish no packet do
    // not restart it.
    Clock::time_point lastPacket = Clock::now();
    bool heardSincePacket = false;
    bool wasExpecting = false;
    Clock::time_point lastWrite = Clock::now();
    // Requests that left for the server, oldest first, with when they did; answered ones go as
    // they reach the front.
    std::deque<std::pair<std::uint32_t, Clock::time_point>> inFlight;
    // Each time-out ends the session only once a wait up to it found nothing: a client that was
    // itself kept from running past it reads what came meanwhile first.
    bool waitedOut = false;
    enum class Cause { noPacket, overdue, stall };
    // Whether the watch counts this channel as waiting for the server, and as waiting for its
    // start; it stops counting it when the session ends, however it ends.
    struct Awaiting {
        SFTPConnectionWatch* watch;
        bool noted = false;
        bool notedOpening = false;
        void set(bool now, bool opening, Clock::time_point at) {
            if (!watch) return;
            if (now != noted) {
                noted = now;
                if (now) watch->startsAwaiting(at);
                else watch->stopsAwaiting();
            }
            if (opening != notedOpening) {
                notedOpening = opening;
                if (opening) watch->startsOpening(at);
                else watch->stopsOpening();
            }
        }
        ~Awaiting() { set(false, false, {}); }
    } awaiting{watch_.get()};

    while (!endReason) {
        bool wantWrite;
        bool expecting;
        bool waiting;
        std::optional<Clock::time_point> oldestSent;
        {
            std::unique_lock lock(mutex_);
            if (stopping_) return;
            if (abandoning_) {
                lock.unlock();
                transport_->abandon();
                return;
            }
            if (sent == sending.size()) {
                sending.clear();
                sent = 0;
                sending.swap(outgoing_);
            }
            wantWrite = sent < sending.size();
            threadWantsWrite_ = wantWrite;
            expecting = !haveVersion || !pending_.empty() || wantWrite;
            waiting = !haveVersion || !pending_.empty();
            for (; !queuedRequests_.empty() && queuedRequests_.front().second <= written; queuedRequests_.pop_front())
                inFlight.emplace_back(queuedRequests_.front().first, lastWrite);
            while (!inFlight.empty() && !pending_.contains(inFlight.front().first)) inFlight.pop_front();
            if (!inFlight.empty()) oldestSent = inFlight.front().second;
        }
        const Clock::time_point now = Clock::now();
        awaiting.set(waiting, !haveVersion, now);
        if (expecting && !wasExpecting) {
            lastPacket = now;
            heardSincePacket = false;
        }
        wasExpecting = expecting;
        std::optional<std::pair<Clock::time_point, Cause>> due;
        const auto consider = [&](Clock::time_point at, Cause cause) {
            if (!due || at < due->first) due = {at, cause};
        };
        const std::chrono::milliseconds limit = haveVersion ? answerTimeout_ : startTimeout_;
        if (expecting && limit > std::chrono::milliseconds::zero()) consider(lastPacket + limit, Cause::noPacket);
        if (oldestSent && requestDeadline_ > std::chrono::milliseconds::zero())
            consider(*oldestSent + requestDeadline_, Cause::overdue);
        if (waiting && watch_)
            if (const auto stallsAt = watch_->stallsAt()) consider(*stallsAt, Cause::stall);
        if (waitedOut && due && now >= due->first) {
            const auto seconds = [](std::chrono::milliseconds span) {
                return std::chrono::ceil<std::chrono::seconds>(span).count();
            };
            switch (due->second) {
            case Cause::noPacket:
                endReason = heardSincePacket ? fmt::format("No whole answer for {} s.", seconds(limit))
                                             : fmt::format("No answer for {} s.", seconds(limit));
                ending = SFTPFailure::Ending::noAnswer;
                break;
            case Cause::overdue:
                endReason = fmt::format("A request went unanswered for {} s.", seconds(requestDeadline_));
                ending = SFTPFailure::Ending::noAnswer;
                break;
            case Cause::stall:
                endReason = fmt::format(
                    "The connection stalled: nothing came on any of its channels for {} s while several waited, "
                    "some on a write or on their start.",
                    seconds(watch_->stallAfter()));
                ending = SFTPFailure::Ending::stalled;
                break;
            }
            transport_->abandon();
            break;
        }
        int pollTimeout = -1;
        if (due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due->first - now);
            pollTimeout = int(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
        }

        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        fds[count++] = {wakeFd_, POLLIN, 0};
        const int readIndex = int(count);
        fds[count++] = {transport_->fromServerFd(), POLLIN, 0};
        int writeIndex = -1, messagesIndex = -1;
        if (wantWrite) {
            writeIndex = int(count);
            fds[count++] = {transport_->toServerFd(), POLLOUT, 0};
        }
        if (transport_->messagesFd() >= 0) {
            messagesIndex = int(count);
            fds[count++] = {transport_->messagesFd(), POLLIN, 0};
        }
        const int ready = ::poll(fds.data(), count, pollTimeout);
        waitedOut = ready == 0;
        if (ready < 0) {
            if (errno == EINTR) continue;
            endReason = std::string("poll: ") + std::generic_category().message(errno);
            break;
        }
        if (fds[0].revents) {
            std::uint64_t value = 0;
            [[maybe_unused]] const auto ignored = ::read(wakeFd_, &value, sizeof value);
            std::lock_guard lock(mutex_);
            wakePending_ = false;
        }
        if (messagesIndex >= 0 && fds[std::size_t(messagesIndex)].revents) transport_->drainMessages();
        if (writeIndex >= 0 && fds[std::size_t(writeIndex)].revents) {
            const ssize_t n = ::write(transport_->toServerFd(), sending.data() + sent, sending.size() - sent);
            if (n > 0) {
                sent += std::size_t(n);
                written += std::uint64_t(n);
                lastWrite = Clock::now();
            } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                // The server stopped reading: what it has not read gets no answer, so the session
                // ends here rather than leave those requests waiting.
                endReason = transport_->endReason();
                break;
            }
        }
        if (fds[std::size_t(readIndex)].revents) {
            const ssize_t n = ::read(transport_->fromServerFd(), buffer.data(), buffer.size());
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                endReason = transport_->endReason();
                break;
            }
            if (n > 0) {
                const Clock::time_point heard = Clock::now();
                if (watch_) watch_->noteHeard(heard);
                heardSincePacket = true;
                try {
                    reader.append(buffer.data(), std::size_t(n));
                    while (const auto packet = reader.next()) {
                        handlePacket(*packet, haveVersion);
                        lastPacket = heard;
                        heardSincePacket = reader.buffered() > 0;
                    }
                } catch (const sftp::ProtocolError& e) {
                    endReason = std::string("The SFTP server broke the protocol: ") + e.what() + ".";
                    ending = SFTPFailure::Ending::protocolBroken;
                } catch (const std::exception& e) {
                    endReason = std::string("The SFTP session failed: ") + e.what();
                }
            }
        }
    }
    std::unique_lock lock(mutex_);
    endSession(lock, endReason->empty() ? "The SFTP server closed the connection." : *endReason, ending);
}

SFTPClient::Exchange::Exchange(SFTPClient& client) : client_(client), state_(std::make_shared<ExchangeState>()) {}

SFTPClient::Exchange::~Exchange() {
    stopContinuations();
    std::lock_guard lock(client_.mutex_);
    state_->abandoned = true;
    state_->slots.clear();
}

void SFTPClient::Exchange::stopContinuations() {
    std::unique_lock lock(client_.mutex_);
    state_->continuationsStopped = true;
    state_->awaitingContinuation = true;
    state_->changed.wait(lock, [&] { return !state_->continuationRunning; });
    state_->awaitingContinuation = false;
}

std::size_t SFTPClient::Exchange::send(const sftp::Request& request, Continuation then) {
    return client_.send(state_, request, std::move(then));
}

const sftp::Reply* SFTPClient::Exchange::replyIfAnswered(std::size_t index) const {
    std::lock_guard lock(client_.mutex_);
    const auto& slot = state_->slots.at(index);
    return slot.answered ? &slot.reply : nullptr;
}

const sftp::Reply& SFTPClient::Exchange::await(std::size_t index, std::stop_token stop) {
    std::unique_lock lock(client_.mutex_);
    auto& slot = state_->slots.at(index);
    state_->awaitedSlot = index;
    state_->changed.wait(lock, stop, [&] { return slot.answered || state_->failure; });
    state_->awaitedSlot = ExchangeState::none;
    if (slot.answered) return slot.reply;
    if (state_->failure) throw state_->ended();
    throw VaelProcessError::cancelled();
}

void SFTPClient::Exchange::awaitUnanswered(std::size_t count, std::stop_token stop) {
    std::unique_lock lock(client_.mutex_);
    state_->awaitedUnanswered = count;
    state_->changed.wait(lock, stop, [&] { return state_->unanswered <= count || state_->failure; });
    state_->awaitedUnanswered = ExchangeState::none;
    if (state_->unanswered <= count) return;
    if (state_->failure) throw state_->ended();
    throw VaelProcessError::cancelled();
}

std::size_t SFTPClient::Exchange::unanswered() const {
    std::lock_guard lock(client_.mutex_);
    return state_->unanswered;
}

}  // namespace vael

namespace vael {

namespace {

// Continuations refer to the frame of the operation that sent them: leaving it, however, stops
// them first.
struct ContinuationsStop {
    SFTPClient::Exchange& exchange;
    ~ContinuationsStop() { exchange.stopContinuations(); }
};

// Closes a handle without waiting: nothing the caller does next depends on the answer, and the
// server runs requests on one handle in order, so the close follows what was sent before it.
void closeWithoutWaiting(SFTPClient::Exchange& exchange, const std::string& handle) {
    try {
        exchange.send(sftp::close(handle));
    } catch (const SFTPFailure&) {
        // The session has ended, and the handle with it.
    }
}

}  // namespace

std::string SFTPClient::realPath(const std::string& path, std::stop_token stop) {
    Exchange exchange(*this);
    const sftp::Reply& reply = exchange.await(exchange.send(sftp::realpath(path)), stop);
    if (reply.type != sftp::PacketType::name || reply.names.size() != 1) fail(reply, "Cannot resolve", path);
    return reply.names.front().name;
}

std::optional<sftp::Attributes> SFTPClient::attributes(const std::string& path, bool followLinks,
                                                      std::stop_token stop) {
    Exchange exchange(*this);
    const sftp::Reply& reply =
        exchange.await(exchange.send(followLinks ? sftp::stat(path) : sftp::lstat(path)), stop);
    if (reply.type == sftp::PacketType::attrs) return reply.attributes;
    if (isStatus(reply, sftp::Status::noSuchFile)) return std::nullopt;
    fail(reply, "Cannot look up", path, folderOf(path));
}

void SFTPClient::makeDirectory(const std::string& path, std::uint32_t permissions, std::stop_token stop) {
    Exchange exchange(*this);
    sftp::Attributes attributes;
    attributes.permissions = permissions;
    requireOK(exchange.await(exchange.send(sftp::mkdir(path, attributes)), stop), "Cannot create folder", path,
              folderOf(path));
}

void SFTPClient::removeFile(const std::string& path, std::stop_token stop) {
    Exchange exchange(*this);
    requireOK(exchange.await(exchange.send(sftp::remove(path)), stop), "Cannot remove", path, folderOf(path));
}

void SFTPClient::removeDirectory(const std::string& path, std::stop_token stop) {
    Exchange exchange(*this);
    requireOK(exchange.await(exchange.send(sftp::rmdir(path)), stop), "Cannot remove folder", path, folderOf(path));
}

void SFTPClient::rename(const std::string& from, const std::string& to, Replacing replacing, std::stop_token stop) {
    Exchange exchange(*this);
    rename(exchange, from, to, replacing, stop);
}

void SFTPClient::rename(Exchange& exchange, const std::string& from, const std::string& to, Replacing replacing,
                        std::stop_token stop, const sftp::Reply* atomicAttempt) {
    const std::string what = from + " to " + to;
    if (!atomicAttempt && offers(sftp::posixRenameExtension))
        atomicAttempt = &exchange.await(exchange.send(sftp::posixRename(from, to)), stop);
    if (atomicAttempt) {
        if (atomicAttempt->isOK()) return;
        // A server may name the extension and still refuse it (OpenSSH's sftp-server with the
        // request denied answers "permission denied"); the protocol's rename is tried then, and
        // where the refusal was the file system's it fails the same way.
        if (!isStatus(*atomicAttempt, sftp::Status::opUnsupported) &&
            !isStatus(*atomicAttempt, sftp::Status::permissionDenied))
            fail(*atomicAttempt, "Cannot rename", what, folderOf(to));
    }
    const sftp::Reply& renamed = exchange.await(exchange.send(sftp::rename(from, to)), stop);
    if (renamed.isOK()) return;
    if (replacing != Replacing::always) fail(renamed, "Cannot rename", what, folderOf(to));
    // The protocol's rename never replaces: the file in the way is removed and the rename made
    // again, both sent at once. A folder in the way fails the removal, and so the second rename.
    // Not stopped half-way: that could leave neither file under `to`.
    const std::size_t removal = exchange.send(sftp::remove(to));
    const std::size_t again = exchange.send(sftp::rename(from, to));
    const sftp::Reply& removed = exchange.await(removal);
    const sftp::Reply& second = exchange.await(again);
    if (second.isOK()) return;
    fail(removed.isOK() ? second : renamed, "Cannot rename", what, folderOf(to));
}

void SFTPClient::abandonWrite(Exchange& exchange, std::size_t opening, std::optional<std::string> handle,
                              const std::string& temporary) {
    // These requests follow the ones already sent on the same handle, so the file is complete or
    // abandoned by the time it goes.
    try {
        exchange.stopContinuations();
        if (!handle && exchange.replyIfAnswered(opening) == nullptr) {
            const sftp::Reply& opened = exchange.await(opening);
            if (opened.type == sftp::PacketType::handle) handle = opened.bytes;
        }
        if (handle) exchange.send(sftp::close(*handle));
        exchange.await(exchange.send(sftp::remove(temporary)));
    } catch (const SFTPFailure&) {
        // The session ended; the original failure is the one to report.
    }
}

std::vector<sftp::NameEntry> SFTPClient::readDirectory(const std::string& path, std::stop_token stop,
                                                       std::size_t maxNames, std::size_t maxBytes) {
    Exchange exchange(*this);
    const sftp::Reply& opened = exchange.await(exchange.send(sftp::opendir(path)), stop);
    if (opened.type != sftp::PacketType::handle) fail(opened, "Cannot list", path);
    const std::string handle = opened.bytes;
    std::vector<sftp::NameEntry> entries;
    std::size_t names = 0;
    std::size_t bytes = 0;
    try {
        // Two reads ahead: a folder that fits one reply is read in one round trip, its end
        // arriving with it.
        std::deque<std::size_t> reads{exchange.send(sftp::readdir(handle)), exchange.send(sftp::readdir(handle))};
        for (;;) {
            const sftp::Reply& reply = exchange.await(reads.front(), stop);
            reads.pop_front();
            if (isStatus(reply, sftp::Status::eof)) break;
            if (reply.type != sftp::PacketType::name) fail(reply, "Cannot list", path);
            // A server decides how long a listing goes on; one that never ends it must not take
            // all memory.
            names += reply.names.size();
            for (const auto& entry : reply.names) bytes += entry.name.size() + entry.longName.size() + 32;
            if (names > maxNames || bytes > maxBytes)
                throw SFTPFailure(SFTPFailure::Kind::status, sftp::Status::failure,
                                  fmt::format("Cannot list {}: the server sent more than {} names or {} of names, "
                                              "more than a folder listed here may hold",
                                              text::validUtf8(path), maxNames,
                                              maxBytes % (1 << 20) == 0 ? fmt::format("{} MiB", maxBytes >> 20)
                                                                        : fmt::format("{} bytes", maxBytes)));
            for (const auto& entry : reply.names)
                if (sftp::isEntryName(entry.name)) entries.push_back(entry);
            reads.push_back(exchange.send(sftp::readdir(handle)));
        }
    } catch (...) {
        closeWithoutWaiting(exchange, handle);
        throw;
    }
    closeWithoutWaiting(exchange, handle);
    return entries;
}

std::string SFTPClient::temporaryPathFor(const std::string& path) { return path + ".part-" + Uuid::random().string(); }

bool SFTPClient::isTemporaryName(std::string_view name) {
    constexpr std::string_view marker = ".part-";
    constexpr std::size_t uuidLength = 36;
    if (name.size() <= marker.size() + uuidLength) return false;
    const std::string_view suffix = name.substr(name.size() - uuidLength);
    return name.substr(name.size() - uuidLength - marker.size(), marker.size()) == marker &&
           Uuid::parse(suffix).has_value();
}

void SFTPClient::writeFile(const std::string& path, const std::function<ByteView()>& nextPiece,
                           std::uint32_t permissions, const std::optional<sftp::Attributes>& finalAttributes,
                           std::stop_token stop, const std::string& temporaryWanted) {
    const std::string temporary = temporaryWanted.empty() ? temporaryPathFor(path) : temporaryWanted;
    Exchange exchange(*this);
    sftp::Attributes created;
    created.permissions = permissions;
    const std::size_t opening = exchange.send(
        sftp::open(temporary, sftp::OpenFlag::write | sftp::OpenFlag::create | sftp::OpenFlag::exclusive, created));
    std::optional<std::string> handle;
    try {
        const sftp::Reply& opened = exchange.await(opening, stop);
        if (opened.type != sftp::PacketType::handle) fail(opened, "Cannot create", temporary, folderOf(path));
        handle = opened.bytes;

        // Writes go out within the window; the answers are checked as they come, so a failure
        // stops the sending early, and all of them before the close, so the failed write is the
        // one reported.
        std::vector<std::size_t> writes;
        std::size_t checked = 0;
        auto check = [&](bool wait) {
            while (checked < writes.size()) {
                const sftp::Reply* reply = wait ? &exchange.await(writes[checked], stop)
                                                : exchange.replyIfAnswered(writes[checked]);
                if (!reply) return;
                requireOK(*reply, "Cannot write", path);
                ++checked;
            }
        };
        std::uint64_t offset = 0;
        for (ByteView piece = nextPiece(); !piece.empty(); piece = nextPiece()) {
            for (std::size_t at = 0; at < piece.size(); at += writeBytes) {
                if (stop.stop_requested()) throw VaelProcessError::cancelled();
                if (exchange.unanswered() >= writeWindow) exchange.awaitUnanswered(writeWindow - 1, stop);
                check(false);
                const ByteView part = piece.subspan(at, std::min<std::size_t>(writeBytes, piece.size() - at));
                writes.push_back(exchange.send(sftp::write(*handle, offset, part)));
                offset += part.size();
            }
        }
        // Times and mode are a courtesy some servers refuse; the content is what must arrive.
        if (finalAttributes) exchange.send(sftp::fsetstat(*handle, *finalAttributes));
        const std::size_t closing = exchange.send(sftp::close(*handle));
        // Closed for good: the server may hand the same handle to another file next, which a
        // second close would then close.
        handle.reset();
        check(true);
        const sftp::Reply& closed = exchange.await(closing, stop);
        // A server may report a write it deferred only when the file is closed.
        requireOK(closed, "Cannot write", path);
        rename(exchange, temporary, path, Replacing::always, stop);
    } catch (...) {
        abandonWrite(exchange, opening, handle, temporary);
        throw;
    }
}

// One file of bytes at hand on its way: every step after the open is sent by the client's thread
// as soon as the answer it waits for arrives, so its caller wakes once, when the file is in place.
// Its continuations use its members: it never moves, and they stop before the members go.
struct SFTPClient::BytesWrite {
    BytesWrite(SFTPClient& client, const std::string& path, ByteView data, std::uint32_t permissions,
               const std::string& temporaryWanted)
        : client(client),
          path(path),
          temporary(temporaryWanted.empty() ? temporaryPathFor(path) : temporaryWanted),
          data(data),
          atomicRename(client.offers(sftp::posixRenameExtension)),
          exchange(client) {
        sftp::Attributes created;
        created.permissions = permissions;
        opening = exchange.send(
            sftp::open(temporary, sftp::OpenFlag::write | sftp::OpenFlag::create | sftp::OpenFlag::exclusive, created),
            [this](const sftp::Reply& reply) {
                if (reply.type != sftp::PacketType::handle) return;
                handle = reply.bytes;
                advance();
            });
    }
    ~BytesWrite() { exchange.stopContinuations(); }
    BytesWrite(const BytesWrite&) = delete;
    BytesWrite& operator=(const BytesWrite&) = delete;

    // Waits until the file is in place under its name; on any failure its temporary file is
    // removed and the failure thrown.
    void finish(std::stop_token stop) {
        try {
            exchange.awaitUnanswered(0, stop);
            const sftp::Reply& open = exchange.await(opening);
            if (open.type != sftp::PacketType::handle) fail(open, "Cannot create", temporary, folderOf(path));
            if (failure) fail(*failure, "Cannot write", path);
            client.rename(exchange, temporary, path, Replacing::always, stop,
                          renaming ? &exchange.await(*renaming) : nullptr);
        } catch (...) {
            exchange.stopContinuations();
            const bool handleOpen = !handle.empty() && !closeSent;
            client.abandonWrite(exchange, opening, handleOpen ? std::optional(handle) : std::nullopt, temporary);
            throw;
        }
    }

private:
    void noteFailure(const sftp::Reply& reply) {
        if (!reply.isOK() && !failure) failure = reply;
    }

    void advance() {
        // After a failed write nothing more is written; the close follows what is in flight.
        while (!failure && writesInFlight < writeWindow && next < data.size()) {
            const std::size_t length = std::min<std::size_t>(writeBytes, data.size() - next);
            exchange.send(sftp::write(handle, next, data.subspan(next, length)), [this](const sftp::Reply& reply) {
                --writesInFlight;
                noteFailure(reply);
                advance();
            });
            next += length;
            ++writesInFlight;
        }
        if (!closeSent && (failure || next == data.size())) {
            exchange.send(sftp::close(handle), [this](const sftp::Reply& reply) {
                closeAnswered = true;
                noteFailure(reply);
                advance();
            });
            closeSent = true;
        }
        // The rename waits for every answer: the server would run it after a failed write too.
        if (atomicRename && closeAnswered && writesInFlight == 0 && !failure && !renaming)
            renaming = exchange.send(sftp::posixRename(temporary, path));
    }

    SFTPClient& client;
    const std::string path;
    const std::string temporary;
    const ByteView data;
    const bool atomicRename;
    Exchange exchange;
    std::size_t opening = 0;
    // Kept by the continuations on the client's thread, and read by `finish` only once they have
    // all run.
    std::string handle;
    std::uint64_t next = 0;  // offset of the next write to send
    std::size_t writesInFlight = 0;
    bool closeSent = false;
    bool closeAnswered = false;
    std::optional<sftp::Reply> failure;  // the first failed write, or a failed close
    std::optional<std::size_t> renaming;
};

void SFTPClient::writeFile(const std::string& path, ByteView data, std::uint32_t permissions, std::stop_token stop,
                           const std::string& temporary) {
    BytesWrite(*this, path, data, permissions, temporary).finish(stop);
}

void SFTPClient::writeFiles(std::span<const FileBytes> files, std::uint32_t permissions, std::size_t& failedIndex,
                            std::stop_token stop) {
    std::vector<std::unique_ptr<BytesWrite>> writes;
    writes.reserve(files.size());
    std::exception_ptr failure;
    const auto noteFailure = [&](std::size_t index) {
        if (failure && index >= failedIndex) return;
        failure = std::current_exception();
        failedIndex = index;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            writes.push_back(
                std::make_unique<BytesWrite>(*this, files[i].path, files[i].data, permissions, files[i].temporary));
        } catch (...) {
            noteFailure(i);
            break;
        }
    }
    // Each one started ends in place or without its temporary file, whatever the others did.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        try {
            writes[i]->finish(stop);
        } catch (...) {
            noteFailure(i);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

std::optional<sftp::Attributes> SFTPClient::readFile(const std::string& path, std::uint64_t maxBytes,
                                                     const std::function<void(std::uint64_t, std::string_view)>& sink,
                                                     std::stop_token stop) {
    struct Range {
        std::uint64_t offset;
        std::uint32_t length;
        std::size_t index;
    };
    std::string handle;
    std::deque<Range> reads;
    std::deque<std::pair<std::uint64_t, std::uint32_t>> gaps;  // parts a short reply left out
    // Data at or past `limit` proves the file too large, so nothing is asked beyond it.
    const std::uint64_t limit = maxBytes == std::numeric_limits<std::uint64_t>::max() ? maxBytes : maxBytes + 1;
    std::optional<std::uint64_t> end;  // known once the size or an end of file has been seen
    std::uint64_t next = 0;
    std::size_t statIndex = 0;

    Exchange exchange(*this);
    auto issue = [&](std::size_t window) {
        const std::uint64_t bound = std::min(limit, end.value_or(limit));
        while (reads.size() < window) {
            std::uint64_t offset;
            std::uint64_t length;
            if (!gaps.empty()) {
                std::tie(offset, length) = gaps.front();
                gaps.pop_front();
                if (offset >= bound) continue;
                length = std::min(length, bound - offset);
            } else if (next < bound) {
                offset = next;
                length = std::min<std::uint64_t>(readBytes, bound - next);
                next += length;
            } else {
                break;
            }
            reads.push_back({offset, std::uint32_t(length), exchange.send(sftp::read(handle, offset, std::uint32_t(length)))});
        }
    };
    // Sent by the client's thread as the handle arrives: the size, and a few reads before it is
    // known, so a small file takes one round trip after the open. What it sets is read here only
    // once the open's answer is seen, which is after it ran.
    const std::size_t opening = exchange.send(sftp::open(path, sftp::OpenFlag::read, {}), [&](const sftp::Reply& reply) {
        if (reply.type != sftp::PacketType::handle) return;
        handle = reply.bytes;
        statIndex = exchange.send(sftp::fstat(handle));
        issue(8);
    });
    const ContinuationsStop continuationsStop{exchange};
    const sftp::Reply& opened = exchange.await(opening, stop);
    if (opened.type != sftp::PacketType::handle) fail(opened, "Cannot open", path);
    try {
        sftp::Attributes attributes;
        if (const sftp::Reply& stat = exchange.await(statIndex, stop); stat.type == sftp::PacketType::attrs) {
            attributes = stat.attributes;
            if (attributes.size) {
                if (*attributes.size > maxBytes) {
                    closeWithoutWaiting(exchange, handle);
                    return std::nullopt;
                }
                end = *attributes.size;
            }
        }
        for (;;) {
            issue(readWindow);
            if (reads.empty()) break;
            const Range range = reads.front();
            reads.pop_front();
            const sftp::Reply& reply = exchange.await(range.index, stop);
            if (reply.type == sftp::PacketType::data && !reply.bytes.empty()) {
                sink(range.offset, reply.bytes);
                if (reply.bytes.size() < range.length)
                    gaps.emplace_back(range.offset + reply.bytes.size(), std::uint32_t(range.length - reply.bytes.size()));
            } else if (reply.type == sftp::PacketType::data || isStatus(reply, sftp::Status::eof)) {
                end = std::min(end.value_or(range.offset), range.offset);
            } else {
                fail(reply, "Cannot read", path);
            }
        }
        closeWithoutWaiting(exchange, handle);
        // Without an end, every byte up to the limit came: more than `maxBytes`.
        if (!end || *end > maxBytes) return std::nullopt;
        attributes.size = *end;
        return attributes;
    } catch (...) {
        closeWithoutWaiting(exchange, handle);
        throw;
    }
}

}  // namespace vael
