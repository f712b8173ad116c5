/*
 * Builds an HTTP/1.1 reply as one string, head and body together, and hands it to the connection.
 * The JSON path turns its value into text and goes through raw, which sends at a fresh pace; busy
 * builds its reply the same way but sends without waiting. Both end in finish, which moves the
 * connection away, so a caller must not use it after replying.
 */
#include "VaelBeamCore/LAN/LANReplies.hpp"

#include "VaelBeamCore/LAN/LANRequestReader.hpp"

#include <string>

namespace vael {
namespace {

// Seconds a peer refused for want of a worker is asked to wait before it tries again.
constexpr int busyRetrySeconds = 5;

std::string reply(std::string_view status, std::string_view contentType, std::string_view body,
                  std::string_view extraHeaders) {
    std::string out = "HTTP/1.1 ";
    out.append(status).append("\r\nContent-Type: ").append(contentType);
    // The length counts bytes, not characters: a body of "é" in UTF-8 gives 2.
    out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
    out.append("\r\nCache-Control: no-store\r\nConnection: close\r\n")
        .append(LANReplies::protectiveHeaders)
        .append(extraHeaders)
        .append("\r\n")
        .append(body);
    return out;
}

// Compact output. Invalid UTF-8 in a string becomes the replacement character, where the library's
// default handler would throw in the middle of answering.
std::string jsonText(const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

constexpr std::string_view jsonType = "application/json; charset=utf-8";

}  // namespace

void LANReplies::raw(std::string_view status, std::string_view contentType, std::string_view body,
                     LANConnection& connection, std::string_view extraHeaders) const {
    auto replyPace = pace();
    connection.sendAll(reply(status, contentType, body, extraHeaders), replyPace);
    finish(connection);
}

void LANReplies::json(std::string_view status, const Json& body, LANConnection& connection,
                      std::string_view extraHeaders) const {
    raw(status, jsonType, jsonText(body), connection, extraHeaders);
}

void LANReplies::busy(LANConnection& connection) const {
    const auto retry = std::to_string(busyRetrySeconds);
    // The wait is given twice, in the body for a client that reads the JSON and in the header for
    // one that knows only HTTP.
    connection.sendWithoutWaiting(reply("503 Service Unavailable", jsonType,
                                        jsonText({{"error", "Too busy; try again shortly"}, {"retryAfter", busyRetrySeconds}}),
                                        "Retry-After: " + retry + "\r\n"));
    finish(connection);
}

void LANReplies::finish(LANConnection& connection) const { reader_.linger(std::move(connection)); }

}  // namespace vael
