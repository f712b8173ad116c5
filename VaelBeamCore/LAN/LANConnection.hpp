#pragma once
// One accepted TCP connection of the LAN service: non-blocking socket I/O with time limits, so a
// silent or trickling peer cannot hold a worker, and an abort descriptor that ends every wait at
// once when the service goes away. Sends never raise SIGPIPE.

#include "Platform/FileSystem.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vael {

// A minimum average rate over every window, for bytes in either direction: a peer that trickles
// is given up once a window ends short of its share.
class LANPace {
public:
    LANPace(std::int64_t bytesPerSecond, std::chrono::milliseconds window);

    std::chrono::steady_clock::time_point deadline() const { return windowEnd_; }
    // Counts what moved; false once a window has ended with less than its share.
    bool keepsUp(std::size_t moved);

private:
    const std::chrono::milliseconds window_;
    const std::int64_t share_;
    std::chrono::steady_clock::time_point windowEnd_;
    std::int64_t windowBytes_ = 0;
};

// One transfer as its workers' lane sees it: the bytes its connection has moved either way, and
// a way for another thread to end it, which makes every wait of the connection give up at once.
class LANTransferMeter {
public:
    LANTransferMeter();

    std::int64_t moved() const { return moved_; }
    void count(std::size_t bytes) { moved_ += static_cast<std::int64_t>(bytes); }
    // Idempotent; safe from any thread.
    void end();
    bool ended() const { return ended_; }
    // Readable once ended.
    int descriptor() const { return fd_.get(); }

private:
    platform::UniqueFd fd_;
    std::atomic<std::int64_t> moved_{0};
    std::atomic<bool> ended_{false};
};

class LANConnection {
public:
    // `abortFd` is polled beside the socket: once readable, every wait gives up. `slot` lives as
    // long as the socket stays open (the connection's place in the service's counts).
    LANConnection(platform::UniqueFd socket, int abortFd, std::string peerAddress, std::shared_ptr<void> slot = {});

    // `ended`: the meter was ended, to give the worker to another transfer.
    enum class Status { data, peerFinished, timedOut, failed, aborted, ended };
    struct Received {
        Status status;
        std::size_t count = 0;
    };
    // Waits until `deadline` for bytes, then reads at most `capacity` of them.
    Received receive(std::uint8_t* into, std::size_t capacity, std::chrono::steady_clock::time_point deadline);

    // Sends everything, failing once the peer takes the bytes slower than `pace` allows. False
    // when the bytes could not all be handed to the kernel.
    bool sendAll(std::string_view bytes, LANPace& pace);
    // Hands the kernel what it takes at once, never waiting; false when that was not everything.
    bool sendWithoutWaiting(std::string_view bytes);

    // What is left once the reply is out: the socket, shut for sending, and its slot; the
    // connection holds nothing afterwards.
    struct Answered {
        platform::UniqueFd socket;
        std::shared_ptr<void> slot;
    };
    Answered answered();

    const std::string& peerAddress() const { return peerAddress_; }

    // From now on the connection counts what it moves in `meter` and gives up once it is ended.
    void meterWith(std::shared_ptr<LANTransferMeter> meter) { meter_ = std::move(meter); }
    // Neither answered nor sent anything yet: a reply can still be the whole of what the peer gets.
    bool isUnanswered() const { return socket_ && !sentAny_; }

private:
    // Waits for `events` on the socket; the status to report when it does not come.
    Status wait(short events, std::chrono::steady_clock::time_point deadline);

    platform::UniqueFd socket_;
    int abortFd_;
    std::string peerAddress_;
    std::shared_ptr<void> slot_;
    std::shared_ptr<LANTransferMeter> meter_;
    bool sentAny_ = false;
};

}  // namespace vael
