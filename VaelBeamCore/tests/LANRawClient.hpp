#pragma once
// A raw TCP peer for the LAN service's tests: it sends exactly the bytes a test gives (malformed
// heads included) and reads the reply until the server closes, so framing, limits and closing
// behaviour are seen as a peer sees them.

#include "Platform/FileSystem.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vael::test {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;

    std::string header(const std::string& lowerCaseName) const {
        const auto it = headers.find(lowerCaseName);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline HttpReply parseHttpReply(const std::string& raw) {
    HttpReply reply;
    reply.raw = raw;
    const auto headEnd = raw.find("\r\n\r\n");
    if (raw.size() < 12 || headEnd == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    std::size_t at = raw.find("\r\n") + 2;
    while (at < headEnd) {
        const auto end = raw.find("\r\n", at);
        const auto line = raw.substr(at, end - at);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = line.substr(colon + 2);
        at = end + 2;
    }
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

class RawConnection {
public:
    // From `source`, one of the many loopback addresses, so one test can be several peers. An
    // IPv6 source may be any address of a prefix routed to this machine, and reaches "::1".
    explicit RawConnection(std::uint16_t port, const std::string& source = "127.0.0.1") {
        const bool v6 = source.find(':') != std::string::npos;
        sockaddr_storage local{}, server{};
        void* localAddress = nullptr;
        if (v6) {
            auto& from = reinterpret_cast<sockaddr_in6&>(local);
            auto& to = reinterpret_cast<sockaddr_in6&>(server);
            from.sin6_family = to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            to.sin6_addr = in6addr_loopback;
            localAddress = &from.sin6_addr;
        } else {
            auto& from = reinterpret_cast<sockaddr_in&>(local);
            auto& to = reinterpret_cast<sockaddr_in&>(server);
            from.sin_family = to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            localAddress = &from.sin_addr;
        }
        const socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        fd_ = platform::UniqueFd(::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ::setsockopt(fd_.get(), IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
        if (::inet_pton(local.ss_family, source.c_str(), localAddress) != 1 ||
            ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), length) != 0)
            throw std::runtime_error("cannot bind to " + source);
        if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&server), length) != 0)
            throw std::runtime_error("connect failed: " + std::to_string(errno));
        // A server that never answers fails the test instead of hanging it.
        const timeval patience{60, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }

    // False when the server has reset the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void finishSending() { ::shutdown(fd_.get(), SHUT_WR); }

    // Everything until the server closes (or resets, or stays silent for a minute; `reset` tells).
    std::string readAll() {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            reset_ = n < 0;
            return out;
        }
    }
    // Reads at least `count` bytes (fewer when the server closes first).
    std::string readSome(std::size_t count) {
        std::string out;
        char buffer[65536];
        while (out.size() < count) {
            const ssize_t n = ::recv(fd_.get(), buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Whether the server closes the connection, without a reply, within `limit`.
    bool closedUnansweredWithin(std::chrono::milliseconds limit) {
        pollfd wanted{fd_.get(), POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(limit.count())) != 1) return false;
        char byte = 0;
        return ::recv(fd_.get(), &byte, 1, 0) <= 0;
    }
    // Whether the server has sent something, or closed, within `limit`.
    bool readableWithin(std::chrono::milliseconds limit) {
        pollfd wanted{fd_.get(), POLLIN, 0};
        return ::poll(&wanted, 1, static_cast<int>(limit.count())) == 1;
    }
    HttpReply reply() { return parseHttpReply(readAll()); }
    bool reset() const { return reset_; }
    void close() { fd_.reset(); }

private:
    platform::UniqueFd fd_;
    bool reset_ = false;
};

// One request, its whole reply.
inline HttpReply exchange(std::uint16_t port, std::string_view request, const std::string& source = "127.0.0.1") {
    RawConnection connection(port, source);
    connection.send(request);
    return connection.reply();
}

}  // namespace vael::test
