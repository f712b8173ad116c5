/*
 * Reads and writes the LAN sharing records as JSON, builds a peer's base URL and hashes a peer.
 * Each reader checks for an object, fills a local record field by field and moves it into the
 * caller's only at the end, so a failed read changes nothing there. Writers and readers must use
 * the same keys, since the readers treat each one as required. Stored hashes, sizes and flags are
 * carried as they are, without being recomputed or compared.
 */
#include "VaelBeamCore/Records/LANRecords.hpp"

#include "VaelBeamCore/Records/JsonFields.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace vael {
namespace {

// Characters a URL may hold unescaped: unreserved, reserved and "%".
bool isURLCharacter(char c) {
    static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
    // Explicit ranges keep the test to ASCII whatever the locale, so the bytes of a non-ASCII host
    // name are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kAllowed.find(c) != std::string_view::npos;
}

// Reads a wide integer first so that the range can be tested before narrowing: 70000 fails here
// instead of wrapping to 4464. Both 0 and 65535 pass.
std::uint16_t requiredPort(const Json& j, std::string_view key) {
    const auto value = json::required<std::uint64_t>(j, key);
    if (value > 0xFFFF) json::fail(key, "number out of the 16-bit port range");
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::string> LANPeerInfo::baseURL() const {
    // One disallowed character, such as a space, is enough for nullopt; nothing is escaped to
    // rescue the host.
    if (host.empty() || !std::all_of(host.begin(), host.end(), isURLCharacter)) return std::nullopt;
    if (host.find(':') == std::string::npos) return fmt::format("http://{}:{}", host, port);
    // An IPv6 literal goes in brackets, a zone's "%" escaped, or the port could not be told apart.
    std::string literal;
    // Every "%" is escaped, so the stored host must hold the zone in raw form: "%25eth0" would
    // come out as "%2525eth0".
    for (char c : host) literal += c == '%' ? std::string("%25") : std::string(1, c);
    return fmt::format("http://[{}]:{}", literal, port);
}

void to_json(Json& j, const LANPeerInfo& p) {
    j = Json{{"id", p.id},
             {"deviceName", p.deviceName},
             {"platform", p.platform},
             {"host", p.host},
             {"port", p.port},
             {"fingerprint", p.fingerprint},
             {"requiresPIN", p.requiresPIN},
             {"isManual", p.isManual}};
}

// The id is any string here, unlike the Uuid of a clipboard message or received file, and the port
// goes through requiredPort for its range check.
void from_json(const Json& j, LANPeerInfo& peer) {
    json::object(j, "LANPeerInfo");
    LANPeerInfo p;
    p.id = json::required<std::string>(j, "id");
    p.deviceName = json::required<std::string>(j, "deviceName");
    p.platform = json::required<std::string>(j, "platform");
    p.host = json::required<std::string>(j, "host");
    p.port = requiredPort(j, "port");
    p.fingerprint = json::required<std::string>(j, "fingerprint");
    p.requiresPIN = json::required<bool>(j, "requiresPIN");
    p.isManual = json::required<bool>(j, "isManual");
    peer = std::move(p);
}

// The Uuid and the date have no direct JSON form in this list, so they are converted explicitly;
// from_json below asks for them by type.
void to_json(Json& j, const LANClipboardMessage& m) {
    j = Json{{"id", m.id.string()},
             {"senderName", m.senderName},
             {"text", m.text},
             {"sha256Hex", m.sha256Hex},
             {"receivedAt", json::date(m.receivedAt)},
             {"isOutgoing", m.isOutgoing}};
}

void from_json(const Json& j, LANClipboardMessage& message) {
    json::object(j, "LANClipboardMessage");
    LANClipboardMessage m;
    m.id = json::required<Uuid>(j, "id");
    m.senderName = json::required<std::string>(j, "senderName");
    m.text = json::required<std::string>(j, "text");
    m.sha256Hex = json::required<std::string>(j, "sha256Hex");
    m.receivedAt = json::required<Date>(j, "receivedAt");
    m.isOutgoing = json::required<bool>(j, "isOutgoing");
    message = std::move(m);
}

void to_json(Json& j, const LANReceivedFileItem& i) {
    j = Json{{"id", i.id.string()},
             {"fileName", i.fileName},
             {"savedPath", i.savedPath},
             {"sizeBytes", i.sizeBytes},
             {"senderName", i.senderName},
             {"sha256Hex", i.sha256Hex},
             {"verifiedMatch", i.verifiedMatch},
             {"receivedAt", json::date(i.receivedAt)}};
}

// verifiedMatch is the stored outcome and is not derived again from sha256Hex on reading.
// sizeBytes is signed, and no range is imposed on it here.
void from_json(const Json& j, LANReceivedFileItem& item) {
    json::object(j, "LANReceivedFileItem");
    LANReceivedFileItem i;
    i.id = json::required<Uuid>(j, "id");
    i.fileName = json::required<std::string>(j, "fileName");
    i.savedPath = json::required<std::string>(j, "savedPath");
    i.sizeBytes = json::required<std::int64_t>(j, "sizeBytes");
    i.senderName = json::required<std::string>(j, "senderName");
    i.sha256Hex = json::required<std::string>(j, "sha256Hex");
    i.verifiedMatch = json::required<bool>(j, "verifiedMatch");
    i.receivedAt = json::required<Date>(j, "receivedAt");
    item = std::move(i);
}

// The id goes out as the plain string it is, with no Uuid conversion, and is read back the same
// way.
void to_json(Json& j, const LANSharedFileItem& i) {
    j = Json{{"id", i.id},
             {"fileName", i.fileName},
             {"filePath", i.filePath},
             {"sizeBytes", i.sizeBytes},
             {"sha256Hex", i.sha256Hex}};
}

void from_json(const Json& j, LANSharedFileItem& item) {
    json::object(j, "LANSharedFileItem");
    LANSharedFileItem i;
    i.id = json::required<std::string>(j, "id");
    i.fileName = json::required<std::string>(j, "fileName");
    i.filePath = json::required<std::string>(j, "filePath");
    i.sizeBytes = json::required<std::int64_t>(j, "sizeBytes");
    i.sha256Hex = json::required<std::string>(j, "sha256Hex");
    item = std::move(i);
}

}  // namespace vael

// Covers each field of the defaulted equality, so equal peers hash alike and a peer whose host or
// port changes will normally land elsewhere. A peer used as a key in a hashed container must
// therefore not be altered in place.
std::size_t std::hash<vael::LANPeerInfo>::operator()(const vael::LANPeerInfo& p) const noexcept {
    const std::hash<std::string> s;
    std::size_t h = s(p.id);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    for (const std::string* f : {&p.deviceName, &p.platform, &p.host, &p.fingerprint}) mix(s(*f));
    mix(p.port);
    // The two flags use separate pairs of constants, so a false flag still contributes and the two
    // do not feed in the same values.
    mix(p.requiresPIN ? 0x51 : 0x52);
    mix(p.isManual ? 0x61 : 0x62);
    return h;
}
