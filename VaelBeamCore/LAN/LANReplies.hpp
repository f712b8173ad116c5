#pragma once
// How the LAN service answers: one reply per connection, "Connection: close", then a lingering
// close through the request reader. Every reply says it is not to be framed or sniffed and sends
// no referrer onwards; every send keeps to the service's minimum rate, so a peer that reads
// slowly cannot hold a worker either.

#include "VaelBeamCore/LAN/LANConnection.hpp"
#include "VaelKit/Core/Json.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vael {

class LANRequestReader;

class LANReplies {
public:
    // The head lines every reply carries, each ending in CR LF.
    static constexpr std::string_view protectiveHeaders =
        "X-Content-Type-Options: nosniff\r\n"
        "X-Frame-Options: DENY\r\n"
        "Content-Security-Policy: frame-ancestors 'none'\r\n"
        "Referrer-Policy: no-referrer\r\n";

    LANReplies(LANRequestReader& reader, std::int64_t minimumBytesPerSecond, std::chrono::milliseconds window)
        : reader_(reader), minimumBytesPerSecond_(minimumBytesPerSecond), window_(window) {}

    // A fresh measure of the minimum rate, for one reply or one body.
    LANPace pace() const { return LANPace(minimumBytesPerSecond_, window_); }

    // The whole reply, then the lingering close. `extraHeaders` are whole lines, each ending in
    // CR LF.
    void raw(std::string_view status, std::string_view contentType, std::string_view body, LANConnection& connection,
             std::string_view extraHeaders = {}) const;
    void json(std::string_view status, const Json& body, LANConnection& connection,
              std::string_view extraHeaders = {}) const;
    // "503 Service Unavailable" with a Retry-After, handed to the kernel without waiting, for
    // threads that must never wait on a peer.
    void busy(LANConnection& connection) const;
    // Ends an answered connection.
    void finish(LANConnection& connection) const;

private:
    LANRequestReader& reader_;
    const std::int64_t minimumBytesPerSecond_;
    const std::chrono::milliseconds window_;
};

}  // namespace vael
