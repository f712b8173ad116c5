#pragma once
// A test's own HTTP server on 127.0.0.1 (or another loopback address) and a free port, which
// records every request and answers as the test's routes say. Header-only: only the tests that
// include it pull the HTTP library in.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vael::test {

class LoopbackHttpServer {
public:
    struct Seen {
        std::string method;
        std::string target;
        httplib::Headers headers;
        std::string body;
    };

    explicit LoopbackHttpServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
        // Recorded before routing, and completed with its body once the route has run, before
        // the answer is written: a request is whole on record by the time its client has the
        // answer. (The library hands over header values percent-decoded; the target stays as sent.)
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.method, req.target, req.headers, ""});
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
                if (it->method == req.method && it->target == req.target) {
                    it->body = req.body;
                    break;
                }
            }
        });
        // A client keeping its connection for a next request holds a server thread until the
        // connection has been idle this long, and stopping the server waits for that thread.
        server_.set_keep_alive_timeout(1);
        port_ = server_.bind_to_any_port(host_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket listens from the bind on; the wait only keeps stop() from coming before
        // the accept loop, which would then never end.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    virtual ~LoopbackHttpServer() { stopServing(); }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& server() { return server_; }
    int port() const { return port_; }
    std::string endpoint() const { return "http://" + host_ + ":" + std::to_string(port_); }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

protected:
    // Stops serving and waits for the requests being answered. A server whose routes use members
    // of its own class calls this from its destructor, before those members go.
    void stopServing() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }

private:
    std::string host_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// An answer far longer than any client should keep, for a client that must stop reading it: 64 KiB
// pieces for as long as the client takes them, chunked or under a Content-Length of a terabyte,
// counted into `sent` when given. It ends after 256 MiB all the same, so that a client without a
// bound fails its test instead of reading until memory runs out.
inline void answerFarTooLong(httplib::Response& res, bool announced = false, std::atomic<std::size_t>* sent = nullptr) {
    static const std::string piece(65536, 'x');
    constexpr std::size_t most = std::size_t(256) << 20;
    const auto write = [sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::size_t size = std::min(length, piece.size());
        if (!sink.write(piece.data(), size)) return false;
        if (sent) *sent = offset + size;
        return true;
    };
    if (announced) {
        res.set_content_provider(std::size_t(1) << 40, "application/json",
                                 [write](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return offset < most && write(offset, length, sink);
                                 });
    } else {
        res.set_chunked_content_provider("application/json", [write](std::size_t offset, httplib::DataSink& sink) {
            if (offset < most) return write(offset, piece.size(), sink);
            sink.done();
            return true;
        });
    }
}

}  // namespace vael::test
